// Host-side reading of a demo archive's member headers, exactly as the
// installer walks them and through the same core (member_headers.h): the
// archive may sit behind an "MZ" executable image (it then begins at the
// image size that the executable header gives, and is always read in the
// ARC layout); a plain file that begins with the ZIP local header signature
// is read in the ZIP layout; the walk goes from header to header by the
// compressed sizes and ends at the first place that holds no member header.
// Beyond what the installer needs, the reader says why the walk ended, so
// that a damaged or truncated archive can be reported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extraction/member_headers.h"

namespace arctester {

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
  bool BehindImage = false;        // the file begins with "MZ"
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

// The member's compressed data runs past the end of the file.
bool DataTruncated(const ArchiveIndex& index, const MemberEntry& member);

// The walk ended where an archive ends: the ARC end marker or the ZIP central
// directory. (The installer also ends quietly at the end of the file, but an
// archive that stops there may have lost members to a truncation.)
bool EndsCleanly(const ArchiveIndex& index);
// A sentence on how the walk ended, e.g. "no member header at offset 1234".
std::string DescribeEnd(const ArchiveIndex& index);

// The archive file read at an offset, for the core's header reader.
ArchiveReader FileReader(std::FILE* file);

// "1993-07-14" and "13:05:42" for DOS packed values (fields as stored, even
// when they are out of range).
std::string FormatDosDate(std::uint16_t date);
std::string FormatDosTime(std::uint16_t time);

// A count with its noun in the right number: "1 member", "2 members".
std::string CountText(std::uint64_t count, const std::string& noun);

}  // namespace arctester
