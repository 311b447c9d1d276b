#include "tools/arctester/archive_index.h"

#include <cinttypes>
#include <cstring>

namespace arctester {
namespace {

std::uint16_t Get16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(Get16(bytes)) | (static_cast<std::uint32_t>(Get16(bytes + 2)) << 16);
}

// Reads up to `count` bytes at `offset`; the number read.
std::size_t ReadAt(std::FILE* file, std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
  return std::fread(bytes, 1, count, file);
}

bool HasSignature(const std::uint8_t* bytes, std::uint8_t third, std::uint8_t fourth) {
  return bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == third && bytes[3] == fourth;
}

// One step of the ARC walk at `at`: a member, or the reason the walk ends.
bool ReadArcMember(std::FILE* file, const ArchiveIndex& index, std::uint64_t at, MemberEntry& entry, WalkEnd& end) {
  std::uint8_t header[kArcHeaderSize];
  const std::size_t got = ReadAt(file, at, header, sizeof header);
  if (got >= 2 && header[0] == 0x1A && header[1] == 0) {
    end = WalkEnd::EndMarker;
    return false;
  }
  if (got == 0 && at == index.FileSize) {
    end = WalkEnd::EndOfFile;
    return false;
  }
  if (got == 0 || header[0] != 0x1A) {
    end = WalkEnd::NoHeader;
    return false;
  }
  if (got < sizeof header) {
    end = WalkEnd::TruncatedHeader;
    return false;
  }
  entry.HeaderOffset = at;
  entry.DataOffset = at + sizeof header;
  entry.Header.Method = header[1];
  const void* zero = std::memchr(header + 2, 0, 13);
  const std::size_t nameLength = zero == nullptr ? 13 : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - (header + 2));
  entry.NameUnterminated = zero == nullptr;
  entry.Header.Name.assign(reinterpret_cast<const char*>(header + 2), nameLength);
  entry.Header.CompressedSize = Get32(header + 15);
  entry.Header.Date = Get16(header + 19);
  entry.Header.Time = Get16(header + 21);
  entry.Header.Crc = Get16(header + 23);
  entry.ExpandedSize = Get32(header + 25);
  return true;
}

// One step of the ZIP walk at `at`.
bool ReadZipMember(std::FILE* file, const ArchiveIndex& index, std::uint64_t at, MemberEntry& entry, WalkEnd& end) {
  std::uint8_t header[kZipHeaderSize];
  const std::size_t got = ReadAt(file, at, header, sizeof header);
  if (got == 0 && at == index.FileSize) {
    end = WalkEnd::EndOfFile;
    return false;
  }
  if (got >= 4 && (HasSignature(header, 1, 2) || HasSignature(header, 5, 6) || HasSignature(header, 6, 6))) {
    end = WalkEnd::CentralDirectory;
    return false;
  }
  if (got < 4 || !HasSignature(header, 3, 4)) {
    end = WalkEnd::NoHeader;
    return false;
  }
  if (got < sizeof header) {
    end = WalkEnd::TruncatedHeader;
    return false;
  }
  const std::size_t nameLength = Get16(header + 26);
  const std::size_t extraLength = Get16(header + 28);
  std::string name(nameLength, '\0');
  if (nameLength > 0 && ReadAt(file, at + sizeof header, reinterpret_cast<std::uint8_t*>(name.data()), nameLength) < nameLength) {
    end = WalkEnd::TruncatedHeader;
    return false;
  }
  entry.HeaderOffset = at;
  entry.DataOffset = at + sizeof header + nameLength + extraLength;
  entry.ZipFlags = Get16(header + 6);
  entry.ZipMethod = Get16(header + 8);
  entry.Header.Method = static_cast<std::uint16_t>(entry.ZipMethod + 100 + ((entry.ZipFlags & 6u) >> 1));
  entry.Header.Name = std::move(name);
  entry.Header.Time = Get16(header + 10);
  entry.Header.Date = Get16(header + 12);
  entry.Header.Crc = Get32(header + 14);
  entry.Header.CompressedSize = Get32(header + 18);
  entry.ExpandedSize = Get32(header + 22);
  return true;
}

}  // namespace

std::uint32_t ExecutableImageSize(std::uint16_t lastPageBytes, std::uint16_t pages) {
  if (lastPageBytes != 0) pages = static_cast<std::uint16_t>(pages - 1);
  return (static_cast<std::uint32_t>(pages) * 512u) | lastPageBytes;
}

bool ReadArchiveIndex(std::FILE* file, ArchiveIndex& index, std::string& error) {
  index = ArchiveIndex{};
  if (::fseeko(file, 0, SEEK_END) != 0) {
    error = "cannot seek in the file";
    return false;
  }
  index.FileSize = static_cast<std::uint64_t>(::ftello(file));
  std::uint8_t start[6] = {};
  const std::size_t got = ReadAt(file, 0, start, sizeof start);
  if (got >= 2 && start[0] == 'M' && start[1] == 'Z') {
    if (got < 6) {
      error = "the file begins with an executable header that is cut off before its page counts";
      return false;
    }
    index.BehindImage = true;
    index.ArchiveStart = ExecutableImageSize(Get16(start + 2), Get16(start + 4));
  }
  if (got < 4) {
    error = "the file holds only " + std::to_string(got) + " bytes, too few to be an archive";
    return false;
  }
  index.ZipLayout = HasSignature(start, 3, 4);

  std::uint64_t at = index.ArchiveStart;
  for (;;) {
    MemberEntry entry;
    WalkEnd end = WalkEnd::EndOfFile;
    const bool read = index.ZipLayout ? ReadZipMember(file, index, at, entry, end) : ReadArcMember(file, index, at, entry, end);
    if (!read) {
      index.End = end;
      index.EndOffset = at;
      return true;
    }
    const std::uint64_t next = entry.DataOffset + entry.Header.CompressedSize;
    entry.Truncated = next > index.FileSize;
    index.Members.push_back(std::move(entry));
    if (index.Members.back().Truncated) {
      index.End = WalkEnd::TruncatedData;
      index.EndOffset = index.FileSize;
      return true;
    }
    at = next;
  }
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
      return "truncated: the last member's data runs past the end of the file (" + std::to_string(index.FileSize) +
             " bytes)";
  }
  return "";
}

bool IsAcceptedMethod(std::uint16_t method, bool zipLayout) {
  if (zipLayout) return method == 101 || (method >= 106 && method <= 109);
  return method == 2 || method == 10 || method == 11;
}

std::string FormatDosDate(std::uint16_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu);
  return text;
}

std::string FormatDosTime(std::uint16_t time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", (time >> 11) & 0x1Fu, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
  return text;
}

}  // namespace arctester
