/*
 * Lists the members of an archive by walking from header to header, without unpacking their data.
 * ReadArchiveIndex first finds where the archive starts and which layout it has, then follows the
 * members until it meets something else or data that runs past the file. It fails only when the
 * walk cannot begin; damage met later still returns true, with the members found so far. Callers
 * therefore have to look at EndsCleanly or DescribeEnd as well.
 */
#include "tools/arctester/archive_index.h"

#include <sys/types.h>

namespace arctester {
namespace {

// The end of the walk that a header read names (for anything but a member).
WalkEnd EndOfWalk(HeaderRead read) {
  switch (read) {
    case HeaderRead::EndMarker:
      return WalkEnd::EndMarker;
    case HeaderRead::CentralDirectory:
      return WalkEnd::CentralDirectory;
    case HeaderRead::NoHeader:
      return WalkEnd::NoHeader;
    case HeaderRead::TruncatedHeader:
      return WalkEnd::TruncatedHeader;
    case HeaderRead::EndOfFile:
    case HeaderRead::Member:
      break;
  }
  return WalkEnd::EndOfFile;
}

}  // namespace

// The reader keeps the bare pointer, so the file must stay open as long as the reader is used.
// Every call seeks first, so reads may come in any order; a short count means the end of the file
// or an error, and a failed seek gives 0.
ArchiveReader FileReader(std::FILE* file) {
  return [file](std::uint64_t offset, std::uint8_t* bytes, std::size_t count) -> std::size_t {
    if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    return std::fread(bytes, 1, count, file);
  };
}

bool ReadArchiveIndex(std::FILE* file, ArchiveIndex& index, std::string& error) {
  index = ArchiveIndex{};
  if (::fseeko(file, 0, SEEK_END) != 0) {
    error = "cannot seek in the file";
    return false;
  }
  index.FileSize = static_cast<std::uint64_t>(::ftello(file));
  const ArchiveReader read = FileReader(file);
  std::uint8_t first[kExecutableHeaderSize] = {};
  const std::size_t got = read(0, first, sizeof first);
  const ArchiveStart start = FindArchiveStart(first, got, static_cast<std::uint32_t>(index.FileSize));
  // Checked before the length, so that a short file with an executable header gets this more exact
  // message.
  if (start.ImageHeaderCut) {
    error = "the file begins with an executable header that is cut off before its page counts";
    return false;
  }
  if (got < kLayoutSignatureSize) {
    error = "the file holds only " + CountText(got, "byte") + ", too few to be an archive";
    return false;
  }
  index.BehindImage = start.BehindImage;
  index.ArchiveStart = start.Offset;
  index.ZipLayout = start.ZipLayout;

  std::uint64_t at = index.ArchiveStart;
  for (;;) {
    MemberEntry entry;
    const HeaderRead found = ReadMemberHeader(read, index.ZipLayout, at, entry);
    if (found != HeaderRead::Member) {
      index.End = EndOfWalk(found);
      index.EndOffset = at;
      return true;
    }
    // Stored before the check, so a member whose data is cut off is still listed, as the last one.
    // The entry has been moved from, hence back() below.
    index.Members.push_back(std::move(entry));
    if (DataTruncated(index, index.Members.back())) {
      index.End = WalkEnd::TruncatedData;
      index.EndOffset = index.FileSize;
      return true;
    }
    at = NextHeaderOffset(index.Members.back());
  }
}

// Data that ends exactly with the file is whole: an end at 100 in a file of 100 bytes passes, 101
// does not.
bool DataTruncated(const ArchiveIndex& index, const MemberEntry& member) {
  return NextHeaderOffset(member) > index.FileSize;
}

bool EndsCleanly(const ArchiveIndex& index) {
  return index.End == WalkEnd::EndMarker || index.End == WalkEnd::CentralDirectory;
}

std::string DescribeEnd(const ArchiveIndex& index) {
  const std::string at = " at offset " + std::to_string(index.EndOffset);
  switch (index.End) {
    case WalkEnd::EndMarker:
      return "end marker" + at;
    case WalkEnd::CentralDirectory:
      return "central directory" + at;
    case WalkEnd::EndOfFile:
      return std::string("truncated: the file ends") + at + (index.ZipLayout ? " without a central directory" : " without an end marker");
    case WalkEnd::NoHeader:
      return "damaged: no member header" + at + " and nothing after it is read";
    case WalkEnd::TruncatedHeader:
      return "truncated: a member header is cut off" + at;
    case WalkEnd::TruncatedData:
      // EndOffset is the file size in this case, so the text gives the size instead of an offset.
      return "truncated: the last member's data runs past the end of the file (" + std::to_string(index.FileSize) +
             " bytes)";
  }
  return "";
}

// 0x1C6F gives 1994-03-15. Nothing is validated: 0 gives 1980-00-00.
std::string FormatDosDate(std::uint16_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu);
  return text;
}

// The seconds are stored halved, so 0x6DAF gives 13:45:30, and damaged values can show up to
// 31:63:62, which still fits the buffer.
std::string FormatDosTime(std::uint16_t time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", (time >> 11) & 0x1Fu, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
  return text;
}

// Only adds an s, for any count but 1: "0 bytes", "1 byte".
std::string CountText(std::uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace arctester
