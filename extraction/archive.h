// The demo archive: where its data begins (possibly behind an executable
// image), which of the two member header layouts it uses, and the walk over
// its members, each created in the current directory, expanded by the
// extraction driver, checked against its CRC and given its date and time.
//
// Points the format leaves open, as this installer settles them:
// - A ZIP name longer than 80 characters is cut at 80 (the width of
//   MemberHeader::Name), as every narrower text field is; all of its bytes
//   are still read, so the member's data is found where it belongs.
// - An ARC name field without a zero byte gives a name of all 13 bytes;
//   whether such a name can be created is up to the file system's naming
//   rules, as for any name.
// - A file that starts with "MZ" but is shorter than the six bytes of the
//   executable header's page counts has no archive behind its image: the
//   archive start is the end of the file and the walk ends at once, without
//   a message. (A file under four bytes still ends with the run time's
//   report 100 from the signature read, as every archive that short does.)
// - A member name is used only when it names a file in the current
//   directory: a name with a drive, a "\" or "/" (and so any absolute path
//   or ".." component) or a name that is "." or ".." is refused as a file
//   that cannot be created ("Could not create " + name, exit code 0); the
//   members before it stay extracted.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "support/short_text.h"

using MemberName = BoundedText<80>;

// What either header reader fills.
struct MemberHeader {
  std::uint16_t Method = 0;  // ARC method byte; ZIP method + 100 + ((flags AND 6) SHR 1)
  MemberName Name;
  std::uint32_t CompressedSize = 0;
  std::uint16_t Date = 0;  // DOS packed date
  std::uint16_t Time = 0;  // DOS packed time
  std::uint32_t Crc = 0;   // CRC-32, or the ARC layout's CRC-16 with a zero high half
};

// Extracts every member of the archive at path into the current directory.
// Returns when the walk has reached the archive's end; every failure shows
// its message on row 20 and ends the program (exit code 0, or 2 when memory
// is short).
void ExtractArchive(const ShortText& path);

// "MZ" at the current position (which is kept).
bool IsExecutable(dos::File file);
// The length of the executable image whose header starts at the current
// position: page count x 512 OR the last-page count, a page fewer when the
// last page is not full.
std::uint32_t ExecutableImageSize(dos::File file);
// The file starts with a ZIP local header signature. A file under four bytes
// ends the program with the run time's report 100.
bool IsZipArchive(dos::File file);

// Read one member header at the current position; false when there is no
// further member. On success the position is at the member's compressed data.
bool ReadArcHeader(dos::File file, MemberHeader& header, std::uint32_t& expandedSize);
bool ReadZipHeader(dos::File file, MemberHeader& header, std::uint32_t& expandedSize);

// The methods the walk hands to the driver: 2, 10, 11 (ARC layout); 101 and
// 106-109 (ZIP layout); only those the driver has a decoder for.
bool MethodAccepted(std::uint16_t method, bool zipLayout);
// The name stays inside the current directory (see the notes above).
bool SafeMemberName(const MemberName& name);

// True when no file of that name exists, or when the user answers "Y" to
// the question on row 20; false for "N".
bool ConfirmOverwrite(const ShortText& name);

// Gives the member file the header's date and time.
void StampMemberTime(dos::File member, const MemberHeader& header);
