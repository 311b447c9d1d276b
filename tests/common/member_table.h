// Test-side reading of archive files: the members of an ARC- or ZIP-layout
// archive as byte ranges, for feeding decoders directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ArchiveMember {
  std::string Name;
  std::uint16_t Method = 0;  // ARC method byte, or 100 + ZIP method + ((flags & 6) >> 1)
  std::uint32_t Crc = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t ExpandedSize = 0;
  std::uint16_t Date = 0;
  std::uint16_t Time = 0;
  std::vector<std::uint8_t> Data;  // the compressed bytes
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Walks the local headers of a ZIP-layout archive or the headers of an ARC-layout one.
std::vector<ArchiveMember> ReadZipMembers(const std::vector<std::uint8_t>& archive);
std::vector<ArchiveMember> ReadArcMembers(const std::vector<std::uint8_t>& archive, std::size_t start = 0);

// Path of a corpus archive, or nothing when the corpus is absent.
std::optional<std::string> CorpusFile(const std::string& name);

std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes);
std::uint16_t Crc16(const std::vector<std::uint8_t>& bytes);

}  // namespace testing_support
