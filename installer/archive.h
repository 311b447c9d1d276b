// The installer's walk over the demo archive on a DOS drive: where its data
// begins (possibly behind an executable image), which of the two member
// header layouts it uses, and its members, each created in the current
// directory, expanded by the driver (expand.h), checked against its CRC and
// given its date and time, with the installer's lines on row 20 and its
// exit codes. The headers are read by the extraction core
// (extraction/member_headers.h), which also says how the points that the
// format leaves open are settled; the core itself shows and ends nothing.
//
// How the installer settles the rest:
// - A file that starts with "MZ" but is shorter than the six bytes of the
//   executable header's page counts has no archive behind its image: the
//   walk ends at once, without a message. (A file under four bytes still
//   ends with the run time's report 100 from the signature read, as every
//   archive that short does.)
// - A member name is used only when it names a file in the current
//   directory (SafeMemberName): any other name is refused as a file that
//   cannot be created ("Could not create " + name, exit code 0); the
//   members before it stay extracted. An ARC name of 13 characters, like
//   every name, is then cut to 8.3 by DOS.
// - A member that decodes past its expanded size ends as damaged: the file
//   keeps the bytes up to that size, and " warning - CRC mismatch!" ends
//   the program (exit code 0).
#pragma once

#include <cstdint>

#include "extraction/member_headers.h"
#include "platform/dos/dos.h"
#include "support/short_text.h"

// Extracts every member of the archive at path into the current directory.
// Returns when the walk has reached the archive's end; every failure shows
// its message on row 20 and ends the program (exit code 0, or 2 when memory
// is short).
void ExtractArchive(const ShortText& path);

// Read one member header at the current position; false when there is no
// further member. On success the position is at the member's compressed data.
bool ReadArcHeader(dos::File file, MemberHeader& header, std::uint32_t& expandedSize);
bool ReadZipHeader(dos::File file, MemberHeader& header, std::uint32_t& expandedSize);

// True when no file of that name exists, or when the user answers "Y" to
// the question on row 20; false for "N".
bool ConfirmOverwrite(const ShortText& name);

// Gives the member file the header's date and time.
void StampMemberTime(dos::File member, const MemberHeader& header);
