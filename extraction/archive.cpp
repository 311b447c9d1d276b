/*
 * Extracts a demo archive member by member into the current directory. ExtractArchive finds the
 * archive's start and layout once, then loops: seek to the next header, parse it, work out where
 * the following one lies, check method and name, ask about overwriting, and hand the data to
 * ExtractMember. ArchiveWalk carries the open file, offsets and current header between these
 * steps. The helpers share one file position, so their order matters: a header reader must leave
 * it at the member's data, where expansion starts. A missing header ends the walk quietly, while a
 * refused member ends the program.
 */
#include "extraction/archive.h"

#include <algorithm>
#include <cstdint>

#include "extraction/expand.h"
#include "installer/screens.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace {

constexpr std::size_t kArcHeaderSize = 29;
constexpr std::size_t kArcNameField = 13;
constexpr std::size_t kZipHeaderSize = 30;
constexpr std::uint8_t kArcMarker = 0x1A;
constexpr std::uint8_t kZipSignature[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr std::uint32_t kLastOffset = 0xFFFFFFFFu;

std::uint16_t Get16(const std::uint8_t* bytes) {
  // Low byte first, built from single bytes so the field may lie at an odd offset: 4D 5A gives
  // 0x5A4D.
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* bytes) {
  // The high half is widened before the shift; a 16-bit value would be promoted to signed int, and
  // shifting a set top bit there could overflow.
  return static_cast<std::uint32_t>(Get16(bytes)) | (static_cast<std::uint32_t>(Get16(bytes + 2)) << 16);
}

// Reads up to count bytes and returns how many came; a failing read ends
// the program with the run time's report.
std::uint32_t ReadSome(dos::File file, void* buffer, std::uint32_t count) {
  std::uint32_t got = 0;
  runtime::CheckIo(dos::ReadFile(file, buffer, count, got));
  return got;
}

std::uint32_t Position(dos::File file) {
  std::uint32_t position = 0;
  runtime::CheckIo(dos::FilePosition(file, position));
  return position;
}

// Reads and drops count bytes; false when the file ends before them.
bool SkipBytes(dos::File file, std::uint32_t count) {
  // Reading instead of seeking is what reveals a file that ends too early. A count of 600 takes
  // reads of 256, 256 and 88 bytes.
  std::uint8_t scratch[256];
  while (count > 0) {
    const std::uint32_t want = std::min<std::uint32_t>(count, sizeof scratch);
    if (ReadSome(file, scratch, want) < want) return false;
    count -= want;
  }
  return true;
}

// The archive and the walk over its members.
struct ArchiveWalk {
  dos::File Archive;
  bool ZipLayout = false;
  std::uint32_t ArchiveStart = 0;
  // Absolute file offset, fixed before the current member is expanded, so the walk doesn't depend
  // on how much of the data the expander consumed.
  std::uint32_t NextHeader = 0;
  MemberHeader Header;
  std::uint32_t ExpandedSize = 0;
  bool AtEnd = false;
};

// The buffers go back to the heap however the extraction ends.
struct HeldBuffers {
  ExtractionBuffers Buffers;
  HeldBuffers() = default;
  // A copy would release the same buffers a second time from its own destructor.
  HeldBuffers(const HeldBuffers&) = delete;
  HeldBuffers& operator=(const HeldBuffers&) = delete;
  ~HeldBuffers() { ReleaseExtractionBuffers(Buffers); }
};

// prefix + name. (The name is bounded here in so many words: g++ cannot see
// that an 80-character text never holds more and warns about the copy.)
ShortText WithName(std::string_view prefix, const MemberName& name) {
  ShortText message(prefix);
  message += std::string_view(name.Chars, std::min<std::size_t>(name.Length, sizeof name.Chars));
  return message;
}

[[noreturn]] void StopExtraction(ArchiveWalk& walk, const ShortText& message) {
  dos::CloseFile(walk.Archive);
  ShowStatus(message, 0);
  runtime::EndProgram(0);
}

// Creates, expands, checks and stamps one member.
void ExtractMember(ArchiveWalk& walk, const ExtractionBuffers& buffers) {
  const MemberHeader& header = walk.Header;
  dos::File member;
  if (dos::CreateFile(header.Name, member) != dos::kOk) {
    StopExtraction(walk, WithName("Could not create ", header.Name));
  }
  ShowStatus(WithName("Expanding ", header.Name) + " - ", 0);
  const std::uint32_t checksum = ExpandMember(buffers, walk.Archive, member, header.CompressedSize, header.Method,
                                              walk.ZipLayout, walk.ExpandedSize);
  // For the ARC layout the stored value has a zero high half, so the checksum from ExpandMember
  // must have one too. On a mismatch the member is closed but keeps its contents, gets no stamp,
  // and no later member is extracted.
  if (checksum != header.Crc) {
    dos::CloseFile(walk.Archive);
    dos::CloseFile(member);
    ShowStatus(" warning - CRC mismatch!", 0);
    runtime::EndProgram(0);
  }
  // Stamping works on the open handle, so it has to come before the close.
  StampMemberTime(member, header);
  runtime::CheckIo(dos::CloseFile(member));
}

}  // namespace

bool IsExecutable(dos::File file) {
  const std::uint32_t start = Position(file);
  std::uint8_t bytes[2];
  // The count is tested first because the two bytes are not both set after a short read.
  const bool executable = ReadSome(file, bytes, 2) == 2 && Get16(bytes) == 0x5A4D;
  runtime::CheckIo(dos::SeekFile(file, start));
  return executable;
}

std::uint32_t ExecutableImageSize(dos::File file) {
  std::uint8_t header[6];
  if (ReadSome(file, header, sizeof header) < sizeof header) {
    // Too short for the page counts: the image is the whole file.
    std::uint32_t size = 0;
    runtime::CheckIo(dos::FileSize(file, size));
    return size;
  }
  const std::uint16_t lastPageBytes = Get16(header + 2);
  // The page count includes a partly filled last page. With 3 pages and 100 bytes in the last, the
  // size is 2 x 512 OR 100 = 1124; with 3 pages and a zero remainder it is 1536.
  std::uint16_t pages = Get16(header + 4);
  if (lastPageBytes != 0) pages = static_cast<std::uint16_t>(pages - 1);  // 16-bit, as the header's field
  return (static_cast<std::uint32_t>(pages) * 512u) | lastPageBytes;
}

bool IsZipArchive(dos::File file) {
  runtime::CheckIo(dos::SeekFile(file, 0));
  std::uint8_t signature[4];
  if (ReadSome(file, signature, sizeof signature) < sizeof signature) runtime::RunError(runtime::kReadPastEnd);
  return std::equal(signature, signature + 4, kZipSignature);
}

bool ReadArcHeader(dos::File file, MemberHeader& header, std::uint32_t& expandedSize) {
  std::uint8_t bytes[kArcHeaderSize];
  if (ReadSome(file, bytes, sizeof bytes) < sizeof bytes) return false;
  // A zero method byte after the marker closes the archive; a wrong marker is treated as the end
  // as well, without a message.
  if (bytes[0] != kArcMarker || bytes[1] == 0) return false;
  header.Method = bytes[1];
  const char* field = reinterpret_cast<const char*>(bytes + 2);
  header.Name.Assign(std::string_view(field, std::find(field, field + kArcNameField, '\0') - field));
  header.CompressedSize = Get32(bytes + 15);
  // Date comes before time here; the ZIP header stores them the other way round.
  header.Date = Get16(bytes + 19);
  header.Time = Get16(bytes + 21);
  header.Crc = Get16(bytes + 23);
  expandedSize = Get32(bytes + 25);
  return true;
}

bool ReadZipHeader(dos::File file, MemberHeader& header, std::uint32_t& expandedSize) {
  std::uint8_t bytes[kZipHeaderSize];
  if (ReadSome(file, bytes, sizeof bytes) < sizeof bytes) return false;
  // The central directory that follows the last ZIP member has another signature, so this test
  // also ends the walk.
  if (!std::equal(bytes, bytes + 4, kZipSignature)) return false;
  const std::uint16_t nameLength = Get16(bytes + 26);
  const std::uint16_t extraLength = Get16(bytes + 28);

  char name[sizeof(MemberName::Chars)];
  // For a 300-byte name, 80 bytes are kept and 220 skipped, leaving the position at the extra
  // field.
  const std::uint32_t kept = std::min<std::uint32_t>(nameLength, sizeof name);
  if (ReadSome(file, name, kept) < kept) return false;
  if (!SkipBytes(file, nameLength - kept)) return false;
  header.Name.Assign(std::string_view(name, kept));

  const std::uint16_t flags = Get16(bytes + 6);
  // Flag bits 1 and 2 become an offset of 0 to 3: method 6 with flags 4 gives 6 + 100 + 2 = 108.
  header.Method = static_cast<std::uint16_t>(Get16(bytes + 8) + 100 + ((flags & 6) >> 1));
  header.Time = Get16(bytes + 10);
  header.Date = Get16(bytes + 12);
  header.Crc = Get32(bytes + 14);
  header.CompressedSize = Get32(bytes + 18);
  expandedSize = Get32(bytes + 22);
  // Passing over the extra field puts the position at the compressed data, which ExtractArchive
  // relies on when it computes the next header's offset.
  runtime::CheckIo(dos::SeekFile(file, Position(file) + extraLength));
  return true;
}

bool MethodAccepted(std::uint16_t method, bool zipLayout) {
  const bool layoutMethod =
      zipLayout ? method == 101 || (method >= 106 && method <= 109) : method == 2 || method == 10 || method == 11;
  return layoutMethod && MethodHasDecoder(method);
}

bool SafeMemberName(const MemberName& name) {
  const std::string_view text = name.View();
  if (text == "." || text == "..") return false;
  // The colon is refused too, since "C:FILE" names another drive without any slash. Two dots
  // inside a longer name, as in "A..B", are accepted.
  return text.find_first_of(":\\/") == std::string_view::npos;
}

bool ConfirmOverwrite(const ShortText& name) {
  dos::File existing;
  // Any failure to open counts as no existing file; if the name is unusable, the later create
  // reports it.
  if (dos::OpenFile(name, dos::Access::Read, existing) != dos::kOk) return true;
  dos::CloseFile(existing);
  ShowStatus(name + " exists.  Overwrite it [Y/N]:", 0);
  char answer = 0;
  while (answer != 'Y' && answer != 'N') {
    const std::uint8_t key = console::ReadKey();
    if (key == 0) {
      console::ReadKey();  // an extended key: its scan code is not a letter typed
      continue;
    }
    // Lower case is folded, so "y" (121 - 97 + 65 = 89) becomes "Y". Other keys leave the loop
    // waiting.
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
    ShowStatus(ShortText("could not open ") + path, 0);
    runtime::EndProgram(0);
  }
  HeldBuffers held;
  AllocateExtractionBuffers(held.Buffers);

  walk.ArchiveStart = 0;
  // IsExecutable restores the position to the file's start, where ExecutableImageSize expects the
  // header.
  if (IsExecutable(walk.Archive)) walk.ArchiveStart = ExecutableImageSize(walk.Archive);
  // The signature is looked for at offset 0, not at ArchiveStart, so an archive behind an
  // executable image is walked with the ARC layout. The check moves the position, hence the seek
  // at the top of the loop.
  walk.ZipLayout = IsZipArchive(walk.Archive);

  walk.NextHeader = walk.ArchiveStart;
  do {
    runtime::CheckIo(dos::SeekFile(walk.Archive, walk.NextHeader));
    const bool found = walk.ZipLayout ? ReadZipHeader(walk.Archive, walk.Header, walk.ExpandedSize)
                                      : ReadArcHeader(walk.Archive, walk.Header, walk.ExpandedSize);
    walk.AtEnd = !found;
    const bool accepted = MethodAccepted(walk.Header.Method, walk.ZipLayout);
    // Offsets stay 32-bit; a size that reaches past the last one can only
    // mean a damaged header, and the walk ends there rather than wrap back.
    const std::uint64_t next = static_cast<std::uint64_t>(Position(walk.Archive)) + walk.Header.CompressedSize;
    walk.NextHeader = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, kLastOffset));
    if (walk.AtEnd) break;

    if (!accepted) StopExtraction(walk, WithName("This program cannot expand ", walk.Header.Name));
    // Checked before ConfirmOverwrite, so a refused name is never used to open a file.
    if (!SafeMemberName(walk.Header.Name)) StopExtraction(walk, WithName("Could not create ", walk.Header.Name));
    if (ConfirmOverwrite(walk.Header.Name)) ExtractMember(walk, held.Buffers);
    // A member not confirmed is passed over: the next header is at NextHeader.
  } while (!walk.AtEnd);

  dos::CloseFile(walk.Archive);
  // The destructor of held releases again on return, so ReleaseExtractionBuffers has to accept
  // buffers already given back.
  ReleaseExtractionBuffers(held.Buffers);
}
