// Host-side reading of a demo archive's member headers, exactly as the
// installer walks them: the archive may sit behind an "MZ" executable image
// (it then begins at the image size that the executable header gives, and is
// always read in the ARC layout); a plain file that begins with the ZIP local
// header signature is read in the ZIP layout; the walk goes from header to
// header by the compressed sizes and ends at the first place that holds no
// member header. Beyond what the installer needs, the reader says why the
// walk ended, so that a damaged or truncated archive can be reported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace arctester {

inline constexpr std::size_t kArcHeaderSize = 29;
inline constexpr std::size_t kZipHeaderSize = 30;
inline constexpr std::size_t kInstallerNameWidth = 80;  // the installer keeps at most 80 name characters

// The record that both header readers fill, fields as the installer has them.
struct MemberHeader {
  std::uint16_t Method = 0;  // ARC method byte, or ZIP method + 100 + ((flags AND 6) SHR 1)
  std::string Name;          // as stored (ARC: the bytes before the first zero, at most 13)
  std::uint32_t CompressedSize = 0;
  std::uint16_t Date = 0;  // DOS packed date
  std::uint16_t Time = 0;  // DOS packed time
  std::uint32_t Crc = 0;   // CRC-16 with a zero high half (ARC layout) or CRC-32 (ZIP layout)
};

struct MemberEntry {
  MemberHeader Header;
  std::uint32_t ExpandedSize = 0;
  std::uint64_t HeaderOffset = 0;  // file offset of the member's header
  std::uint64_t DataOffset = 0;    // file offset of its compressed data
  std::uint16_t ZipMethod = 0;     // ZIP layout: the stored method and flags
  std::uint16_t ZipFlags = 0;
  bool NameUnterminated = false;  // ARC layout: no zero byte in the 13-byte name field
  bool Truncated = false;         // the compressed data runs past the end of the file
};

// Why the walk ended.
enum class WalkEnd {
  EndMarker,         // ARC layout: the end marker 1A 00
  CentralDirectory,  // ZIP layout: a central directory or end record signature
  EndOfFile,         // exactly at the end of the file, without an end marker or central directory
  NoHeader,          // bytes that are no member header
  TruncatedHeader,   // a header cut off by the end of the file
  TruncatedData,     // the last member's data runs past the end of the file
};

struct ArchiveIndex {
  std::uint64_t FileSize = 0;
  bool BehindImage = false;       // the file begins with "MZ"
  std::uint64_t ArchiveStart = 0;  // the image size, or 0
  bool ZipLayout = false;
  std::vector<MemberEntry> Members;
  WalkEnd End = WalkEnd::EndOfFile;
  std::uint64_t EndOffset = 0;  // where the walk ended
};

// Reads the headers of the open file. False, with the reason in `error`, when
// the file cannot be read as an archive at all (shorter than the four bytes
// of the layout test, or an executable header shorter than six bytes).
bool ReadArchiveIndex(std::FILE* file, ArchiveIndex& index, std::string& error);

// The walk ended where an archive ends: the ARC end marker or the ZIP central
// directory. (The installer also ends quietly at the end of the file, but an
// archive that stops there may have lost members to a truncation.)
bool EndsCleanly(const ArchiveIndex& index);
// A sentence on how the walk ended, e.g. "no member header at offset 1234".
std::string DescribeEnd(const ArchiveIndex& index);

// The methods that the installer accepts in a layout: 2, 10 and 11 (ARC);
// 101 and 106-109 (ZIP).
bool IsAcceptedMethod(std::uint16_t method, bool zipLayout);

// The image size that an executable header gives: pages of 512 bytes, the
// last one holding the last-page count when that is not 0.
std::uint32_t ExecutableImageSize(std::uint16_t lastPageBytes, std::uint16_t pages);

// "1993-07-14" and "13:05:42" for DOS packed values (fields as stored, even
// when they are out of range).
std::string FormatDosDate(std::uint16_t date);
std::string FormatDosTime(std::uint16_t time);

}  // namespace arctester
