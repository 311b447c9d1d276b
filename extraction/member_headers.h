// The demo archive's headers read from bytes: where the archive begins (it
// may sit behind an executable image), which of the two member header
// layouts it uses, one member header of either layout, and the number a
// ZIP header's method and flags give (which methods each layout accepts is
// the method table's, methods.h).
//
// Nothing here opens a file, touches the console or ends the program: the
// caller hands in the bytes, or a function that reads bytes at an offset,
// and decides what a missing header means to it. The installer's walk, the
// archive tester, the tests, the benchmarks and the fuzz targets all read
// headers through these functions.
//
// Points the format leaves open, as they are settled here:
// - A ZIP name longer than 80 characters is cut at 80 (the width of
//   MemberHeader::Name), as every narrower text field is; all of its bytes
//   are still read, so the member's data is found where it belongs.
// - An ARC name field without a zero byte gives a name of all 13 bytes.
// - A file that starts with "MZ" but is shorter than the six bytes of the
//   executable header's page counts has no archive behind its image: the
//   archive starts at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "extraction/methods.h"
#include "support/short_text.h"

using MemberName = BoundedText<80>;

// What either header layout says about a member.
struct MemberHeader {
  std::uint16_t Method = 0;  // ARC method byte; ZIP method + 100 + ((flags AND 6) SHR 1)
  MemberName Name;
  std::uint32_t CompressedSize = 0;
  std::uint16_t Date = 0;  // DOS packed date
  std::uint16_t Time = 0;  // DOS packed time
  std::uint32_t Crc = 0;   // CRC-32, or the ARC layout's CRC-16 with a zero high half
};

inline constexpr std::size_t kArcHeaderSize = 29;
inline constexpr std::size_t kArcNameField = 13;
inline constexpr std::size_t kZipHeaderSize = 30;
inline constexpr std::size_t kExecutableHeaderSize = 6;  // "MZ", the last-page count, the page count
inline constexpr std::size_t kLayoutSignatureSize = 4;   // what the layout test reads

// ---------------------------------------------------------------- methods

// The installer's number for a ZIP method and its general purpose flags:
// the method + 100 + ((flags AND 6) SHR 1).
std::uint16_t ZipMethodNumber(std::uint16_t zipMethod, std::uint16_t flags);

// ---------------------------------------------------------------- names

// The name stays inside the directory it is created in: a name with a
// drive, a "\" or "/" (and so any absolute path or ".." component), or a
// name that is "." or "..", is refused as a file that cannot be created.
bool SafeMemberName(const MemberName& name);

// ---------------------------------------------------------------- the archive's start

// "MZ" in the first two of `count` bytes.
bool IsExecutable(const std::uint8_t* bytes, std::size_t count);
// The length of the executable image whose six header bytes are given:
// page count x 512 OR the last-page count, a page fewer when the last page
// is not full.
std::uint32_t ExecutableImageSize(const std::uint8_t* header);
// The ZIP local header signature in the first four of `count` bytes.
bool IsZipArchive(const std::uint8_t* bytes, std::size_t count);

struct ArchiveStart {
  std::uint32_t Offset = 0;     // where the first member header is read
  bool BehindImage = false;     // the file begins with "MZ" (and is then always read in the ARC layout)
  bool ImageHeaderCut = false;  // ... and ends before the page counts: Offset is the end of the file
  bool ZipLayout = false;
};
// From the file's first `count` bytes (up to kExecutableHeaderSize) and its
// size. Fewer than kLayoutSignatureSize bytes cannot be told apart; the
// caller decides what such a file is.
ArchiveStart FindArchiveStart(const std::uint8_t* first, std::size_t count, std::uint32_t fileSize);

// ---------------------------------------------------------------- member headers

// Reads up to `count` bytes at `offset` into `bytes` and returns how many
// came: fewer only at the end of the file.
using ArchiveReader = std::function<std::size_t(std::uint64_t offset, std::uint8_t* bytes, std::size_t count)>;
// A reader over bytes in memory, which must outlive it.
ArchiveReader MemoryReader(const std::uint8_t* bytes, std::size_t size);

// What stands at the place where a member header is looked for.
enum class HeaderRead {
  Member,            // a member header, read whole
  EndMarker,         // ARC layout: the end marker 1A 00
  CentralDirectory,  // ZIP layout: a central directory or end record signature
  EndOfFile,         // nothing: the file ends there
  NoHeader,          // bytes that are no member header
  TruncatedHeader,   // a header (or a ZIP name) cut off by the end of the file
};

// One member header and where its parts lie.
struct MemberEntry {
  MemberHeader Header;             // the name cut to 80 characters
  std::uint32_t ExpandedSize = 0;  // the size the decoded member should have
  std::string StoredName;          // every byte of the name as the header holds it
  bool NameUnterminated = false;   // ARC layout: no zero byte in the 13-byte name field
  std::uint16_t ZipMethod = 0;     // ZIP layout: the stored method and general purpose flags
  std::uint16_t ZipFlags = 0;
  std::uint64_t HeaderOffset = 0;
  std::uint64_t DataOffset = 0;  // the first compressed byte (ZIP: behind the name and the extra field)
};

// Reads the header at `offset`; `entry` is filled only for HeaderRead::Member.
HeaderRead ReadMemberHeader(const ArchiveReader& read, bool zipLayout, std::uint64_t offset, MemberEntry& entry);
// Where the next header is looked for: behind the member's compressed data.
std::uint64_t NextHeaderOffset(const MemberEntry& entry);
