/*
 * Turns raw archive bytes into member entries. FindArchiveStart decides from the first bytes of a
 * file where the first header stands and which layout applies. ReadMemberHeader then reads one
 * header of that layout through the caller's reader, and NextHeaderOffset gives the offset for the
 * following read, so a caller walks an archive by alternating the two. Nothing is remembered
 * between calls: the layout flag, the offset and the entry all travel through the caller.
 */
#include "extraction/member_headers.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::uint8_t kArcMarker = 0x1A;

// Signatures of the ZIP format: "PK" and two bytes.
constexpr std::uint8_t kZipLocalHeader[2] = {0x03, 0x04};
constexpr std::uint8_t kZipCentralDirectory[3][2] = {{0x01, 0x02}, {0x05, 0x06}, {0x06, 0x06}};

// Builds the value from single bytes, low byte first, so neither the pointer's alignment nor the
// host's byte order matters: 34 12 gives 0x1234.
std::uint16_t Get16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(Get16(bytes)) | (static_cast<std::uint32_t>(Get16(bytes + 2)) << 16);
}

bool HasZipSignature(const std::uint8_t* bytes, const std::uint8_t (&last)[2]) {
  return bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == last[0] && bytes[3] == last[1];
}

HeaderRead ReadArcHeader(const ArchiveReader& read, std::uint64_t offset, MemberEntry& entry) {
  std::uint8_t bytes[kArcHeaderSize];
  const std::size_t got = read(offset, bytes, sizeof bytes);
  if (got == 0) return HeaderRead::EndOfFile;
  if (bytes[0] != kArcMarker) return HeaderRead::NoHeader;
  // The end marker is only two bytes long, so it is tested before the length; otherwise an archive
  // ending in 1A 00 would count as a truncated header. A lone 1A at the end of the file does count
  // as one.
  if (got >= 2 && bytes[1] == 0) return HeaderRead::EndMarker;
  if (got < sizeof bytes) return HeaderRead::TruncatedHeader;

  const auto* field = reinterpret_cast<const char*>(bytes + 2);
  // Without a zero byte the search stops at the field's end, which is how NameUnterminated is told
  // below.
  const char* end = std::find(field, field + kArcNameField, '\0');
  entry = MemberEntry{};
  entry.StoredName.assign(field, end);
  entry.NameUnterminated = end == field + kArcNameField;
  entry.Header.Method = bytes[1];
  entry.Header.Name.Assign(entry.StoredName);
  entry.Header.CompressedSize = Get32(bytes + 15);
  entry.Header.Date = Get16(bytes + 19);
  entry.Header.Time = Get16(bytes + 21);
  entry.Header.Crc = Get16(bytes + 23);
  entry.ExpandedSize = Get32(bytes + 25);
  entry.HeaderOffset = offset;
  entry.DataOffset = offset + kArcHeaderSize;
  return HeaderRead::Member;
}

HeaderRead ReadZipHeader(const ArchiveReader& read, std::uint64_t offset, MemberEntry& entry) {
  std::uint8_t bytes[kZipHeaderSize];
  const std::size_t got = read(offset, bytes, sizeof bytes);
  if (got == 0) return HeaderRead::EndOfFile;
  if (got < kLayoutSignatureSize) return HeaderRead::NoHeader;
  // These need four bytes only and come before the length test, because an end record can be
  // shorter than the 30 bytes of a local header.
  for (const auto& signature : kZipCentralDirectory) {
    if (HasZipSignature(bytes, signature)) return HeaderRead::CentralDirectory;
  }
  if (!HasZipSignature(bytes, kZipLocalHeader)) return HeaderRead::NoHeader;
  if (got < sizeof bytes) return HeaderRead::TruncatedHeader;

  const std::uint16_t nameLength = Get16(bytes + 26);
  const std::uint16_t extraLength = Get16(bytes + 28);
  std::string name(nameLength, '\0');
  if (nameLength > 0 &&
      read(offset + kZipHeaderSize, reinterpret_cast<std::uint8_t*>(name.data()), nameLength) < nameLength) {
    return HeaderRead::TruncatedHeader;
  }
  // Cleared only once the name has been read too, so a failed read leaves the caller's entry as it
  // was and a good one keeps nothing of the previous member.
  entry = MemberEntry{};
  entry.StoredName = std::move(name);
  entry.ZipFlags = Get16(bytes + 6);
  entry.ZipMethod = Get16(bytes + 8);
  entry.Header.Method = ZipMethodNumber(entry.ZipMethod, entry.ZipFlags);
  entry.Header.Name.Assign(entry.StoredName);
  entry.Header.Time = Get16(bytes + 10);
  entry.Header.Date = Get16(bytes + 12);
  entry.Header.Crc = Get32(bytes + 14);
  entry.Header.CompressedSize = Get32(bytes + 18);
  entry.ExpandedSize = Get32(bytes + 22);
  entry.HeaderOffset = offset;
  // Uses the name's full length, not the cut one: a header at 0 with an 8-byte name and no extra
  // field puts the data at 38.
  entry.DataOffset = offset + kZipHeaderSize + nameLength + extraLength;
  return HeaderRead::Member;
}

}  // namespace

// Flag bits 1 and 2 become a share of 0 to 3: method 6 with flags 4 gives 6 + 100 + 2 = 108.
std::uint16_t ZipMethodNumber(std::uint16_t zipMethod, std::uint16_t flags) {
  return static_cast<std::uint16_t>(zipMethod + 100 + ((flags & 6) >> 1));
}

// With separators and the colon refused anywhere in the name, only the two bare directory names
// need a test of their own.
bool SafeMemberName(const MemberName& name) {
  const std::string_view text = name.View();
  if (text == "." || text == "..") return false;
  return text.find_first_of(":\\/") == std::string_view::npos;
}

bool IsExecutable(const std::uint8_t* bytes, std::size_t count) {
  return count >= 2 && Get16(bytes) == 0x5A4D;
}

// With a last-page count of 100 and 3 pages the result is 2 x 512 + 100 = 1124; with 0 it is 3 x
// 512 = 1536. The OR equals an addition while the last-page count is below 512. A page count of 0
// with a nonzero last page wraps to 65535 pages.
std::uint32_t ExecutableImageSize(const std::uint8_t* header) {
  const std::uint16_t lastPageBytes = Get16(header + 2);
  std::uint16_t pages = Get16(header + 4);
  if (lastPageBytes != 0) pages = static_cast<std::uint16_t>(pages - 1);  // 16-bit, as the header's field
  return (static_cast<std::uint32_t>(pages) * 512u) | lastPageBytes;
}

bool IsZipArchive(const std::uint8_t* bytes, std::size_t count) {
  return count >= kLayoutSignatureSize && HasZipSignature(bytes, kZipLocalHeader);
}

ArchiveStart FindArchiveStart(const std::uint8_t* first, std::size_t count, std::uint32_t fileSize) {
  ArchiveStart start;
  if (IsExecutable(first, count)) {
    start.BehindImage = true;
    start.ImageHeaderCut = count < kExecutableHeaderSize;
    // The cut test comes first because ExecutableImageSize reads all six bytes. The computed
    // offset is not compared with fileSize.
    start.Offset = start.ImageHeaderCut ? fileSize : ExecutableImageSize(first);
  }
  start.ZipLayout = IsZipArchive(first, count);
  return start;
}

ArchiveReader MemoryReader(const std::uint8_t* bytes, std::size_t size) {
  return [bytes, size](std::uint64_t offset, std::uint8_t* into, std::size_t count) -> std::size_t {
    // Must precede the subtraction below, which would wrap for an offset beyond the end.
    if (offset >= size) return 0;
    const std::size_t got = std::min<std::uint64_t>(count, size - offset);
    std::memcpy(into, bytes + offset, got);
    return got;
  };
}

HeaderRead ReadMemberHeader(const ArchiveReader& read, bool zipLayout, std::uint64_t offset, MemberEntry& entry) {
  return zipLayout ? ReadZipHeader(read, offset, entry) : ReadArcHeader(read, offset, entry);
}

// The sum is 64 bits wide, so a large compressed size carries past 4 GB instead of wrapping back
// into the archive. Even an empty member moves the walk on by at least its header.
std::uint64_t NextHeaderOffset(const MemberEntry& entry) { return entry.DataOffset + entry.Header.CompressedSize; }
