// Reading archive files for the tests, the fuzz seeds and the benchmarks:
// the members of an ARC- or ZIP-layout archive as byte ranges, walked by
// the extraction core's header reader, for feeding decoders directly; the
// corpus's files; and CRCs computed bit by bit, apart from the project's
// own tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ArchiveMember {
  std::string Name;          // as stored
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

// The members of an archive in memory from its first header at `start`, up
// to the first place without a member header, or a member whose data runs
// past the end.
std::vector<ArchiveMember> ReadZipMembers(const std::vector<std::uint8_t>& archive);
std::vector<ArchiveMember> ReadArcMembers(const std::vector<std::uint8_t>& archive, std::size_t start = 0);

// Path of a corpus archive, or nothing when the corpus is absent.
std::optional<std::string> CorpusFile(const std::string& name);

std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes);
std::uint16_t Crc16(const std::vector<std::uint8_t>& bytes);

}  // namespace testing_support
