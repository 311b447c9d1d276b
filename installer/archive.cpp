#include "installer/archive.h"

#include <algorithm>
#include <cstdint>

#include "installer/expand.h"
#include "installer/screens.h"
#include "platform/console/console.h"
#include "platform/dos/runtime.h"
#include "support/exit_codes.h"

namespace {

constexpr std::uint32_t kLastOffset = 0xFFFFFFFFu;

constexpr std::string_view kCannotCreate = "Could not create ";
constexpr std::string_view kCannotExpand = "This program cannot expand ";

// Reads up to count bytes and returns how many came; a failing read ends
// the program with the run time's report.
std::uint32_t ReadSome(dos::File file, void* buffer, std::size_t count) {
  std::uint32_t got = 0;
  runtime::CheckIo(dos::ReadFile(file, buffer, static_cast<std::uint32_t>(count), got));
  return got;
}

std::uint32_t Position(dos::File file) {
  std::uint32_t position = 0;
  runtime::CheckIo(dos::FilePosition(file, position));
  return position;
}

// Offsets stay 32-bit; one that reaches past the last can only come from a
// damaged header, and is held at the last rather than wrapped back.
std::uint32_t FileOffset(std::uint64_t offset) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, kLastOffset));
}

// The header at the current position, read by the core; on success the
// position is at the member's compressed data.
bool ReadHeaderHere(dos::File file, bool zipLayout, MemberHeader& header, std::uint32_t& expandedSize) {
  const ArchiveReader read = [file](std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
    runtime::CheckIo(dos::SeekFile(file, FileOffset(offset)));
    return static_cast<std::size_t>(ReadSome(file, bytes, count));
  };
  MemberEntry entry;
  if (ReadMemberHeader(read, zipLayout, Position(file), entry) != HeaderRead::Member) return false;
  header = entry.Header;
  expandedSize = entry.ExpandedSize;
  runtime::CheckIo(dos::SeekFile(file, FileOffset(entry.DataOffset)));
  return true;
}

// The archive and the walk over its members.
struct ArchiveWalk {
  dos::File Archive;
  bool ZipLayout = false;
  std::uint32_t ArchiveStart = 0;
  std::uint32_t NextHeader = 0;
  MemberHeader Header;
  std::uint32_t ExpandedSize = 0;
};

// The buffers go back to the heap however the extraction ends.
struct HeldBuffers {
  ExtractionBuffers Buffers;
  HeldBuffers() = default;
  HeldBuffers(const HeldBuffers&) = delete;
  HeldBuffers& operator=(const HeldBuffers&) = delete;
  ~HeldBuffers() { ReleaseExtractionBuffers(Buffers); }
};

// Where the first member header is, and the layout: from the first bytes of
// the file, which must hold at least the four of the layout test.
void FindStart(ArchiveWalk& walk) {
  std::uint8_t first[kExecutableHeaderSize];
  runtime::CheckIo(dos::SeekFile(walk.Archive, 0));
  const std::uint32_t got = ReadSome(walk.Archive, first, sizeof first);
  if (got < kLayoutSignatureSize) runtime::RunError(runtime::kReadPastEnd);
  std::uint32_t size = 0;
  runtime::CheckIo(dos::FileSize(walk.Archive, size));
  const ArchiveStart start = FindArchiveStart(first, got, size);
  walk.ArchiveStart = start.Offset;
  walk.ZipLayout = start.ZipLayout;
}

// prefix + name. (The name is bounded here in so many words: g++ cannot see
// that an 80-character text never holds more and warns about the copy.)
ShortText WithName(std::string_view prefix, const MemberName& name) {
  ShortText message(prefix);
  message += std::string_view(name.Chars, std::min<std::size_t>(name.Length, sizeof name.Chars));
  return message;
}

[[noreturn]] void StopExtraction(ArchiveWalk& walk, const ShortText& message) {
  dos::CloseFile(walk.Archive);
  ShowStatus(message, kRow20);
  runtime::EndProgram(kExitNormal);
}

// Creates, expands, checks and stamps one member.
void ExtractMember(ArchiveWalk& walk, const ExtractionBuffers& buffers) {
  const MemberHeader& header = walk.Header;
  dos::File member;
  if (dos::CreateFile(header.Name, member) != dos::kOk) StopExtraction(walk, WithName(kCannotCreate, header.Name));
  ShowStatus(WithName("Expanding ", header.Name) + " - ", kRow20);
  const MemberOutcome outcome = ExpandMember(buffers, walk.Archive, member, header.CompressedSize, header.Method,
                                             walk.ZipLayout, walk.ExpandedSize);
  // A member that went on past its expanded size is damaged whatever its
  // checksum says (the CRC-16 of zeros is 0).
  if (outcome.End == MemberEnd::PastExpandedSize || outcome.Checksum != header.Crc) {
    dos::CloseFile(member);
    StopExtraction(walk, " warning - CRC mismatch!");
  }
  StampMemberTime(member, header);
  runtime::CheckIo(dos::CloseFile(member));
}

}  // namespace

bool ReadArcHeader(dos::File file, MemberHeader& header, std::uint32_t& expandedSize) {
  return ReadHeaderHere(file, false, header, expandedSize);
}

bool ReadZipHeader(dos::File file, MemberHeader& header, std::uint32_t& expandedSize) {
  return ReadHeaderHere(file, true, header, expandedSize);
}

bool ConfirmOverwrite(const ShortText& name) {
  dos::File existing;
  if (dos::OpenFile(name, dos::Access::Read, existing) != dos::kOk) return true;
  dos::CloseFile(existing);
  ShowStatus(name + " exists.  Overwrite it [Y/N]:", kRow20);
  char answer = 0;
  while (answer != 'Y' && answer != 'N') {
    const std::uint8_t key = console::ReadKey();
    if (key == 0) {
      console::ReadKey();  // an extended key: its scan code is not a letter typed
      continue;
    }
    answer = static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
  }
  console::WriteLine(std::string_view(&answer, 1));
  return answer == 'Y';
}

void StampMemberTime(dos::File member, const MemberHeader& header) {
  runtime::CheckIo(dos::SetFileDateTime(member, header.Date, header.Time));
}

void ExtractArchive(const ShortText& path) {
  ArchiveWalk walk;
  if (dos::OpenFile(path, dos::Access::Read, walk.Archive) != dos::kOk) {
    ShowStatus(ShortText("could not open ") + path, kRow20);
    runtime::EndProgram(kExitNormal);
  }
  HeldBuffers held;
  AllocateExtractionBuffers(held.Buffers);
  FindStart(walk);

  walk.NextHeader = walk.ArchiveStart;
  for (;;) {
    runtime::CheckIo(dos::SeekFile(walk.Archive, walk.NextHeader));
    const bool found = walk.ZipLayout ? ReadZipHeader(walk.Archive, walk.Header, walk.ExpandedSize)
                                      : ReadArcHeader(walk.Archive, walk.Header, walk.ExpandedSize);
    if (!found) break;  // the end of the walk, whatever ended it
    walk.NextHeader = FileOffset(static_cast<std::uint64_t>(Position(walk.Archive)) + walk.Header.CompressedSize);

    if (!MethodAccepted(walk.Header.Method, walk.ZipLayout)) StopExtraction(walk, WithName(kCannotExpand, walk.Header.Name));
    if (!SafeMemberName(walk.Header.Name)) StopExtraction(walk, WithName(kCannotCreate, walk.Header.Name));
    if (ConfirmOverwrite(walk.Header.Name)) ExtractMember(walk, held.Buffers);
    // A member not confirmed is passed over: the next header is at NextHeader.
  }

  dos::CloseFile(walk.Archive);
  ReleaseExtractionBuffers(held.Buffers);
}
