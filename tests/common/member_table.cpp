/*
 * Cuts an archive held in memory into its members, beside helpers for whole files and two bitwise
 * CRCs. ZIP and ARC reading share one loop that takes a header, copies its data range and moves on
 * to where the next header must start; the layout flag and the first offset are what differ. The
 * members own copies of their data, so the archive may go afterwards.
 */
#include "tests/common/member_table.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "extraction/member_headers.h"

namespace testing_support {
namespace {

std::vector<ArchiveMember> ReadMembers(const std::vector<std::uint8_t>& archive, bool zipLayout, std::size_t at) {
  const ArchiveReader read = MemoryReader(archive.data(), archive.size());
  std::vector<ArchiveMember> members;
  MemberEntry entry;
  while (ReadMemberHeader(read, zipLayout, at, entry) == HeaderRead::Member) {
    const std::uint64_t end = NextHeaderOffset(entry);
    // Tested before the iterators below are formed, as one past the archive's end would be
    // undefined. A member cut short is dropped whole; those before it are kept.
    if (end > archive.size()) break;
    ArchiveMember m;
    m.Name = entry.StoredName;
    m.Method = entry.Header.Method;
    m.Crc = entry.Header.Crc;
    m.CompressedSize = entry.Header.CompressedSize;
    m.ExpandedSize = entry.ExpandedSize;
    m.Date = entry.Header.Date;
    m.Time = entry.Header.Time;
    m.Data.assign(archive.begin() + static_cast<std::ptrdiff_t>(entry.DataOffset),
                  archive.begin() + static_cast<std::ptrdiff_t>(end));
    members.push_back(std::move(m));
    at = end;
  }
  return members;
}

}  // namespace

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<ArchiveMember> ReadZipMembers(const std::vector<std::uint8_t>& archive) {
  return ReadMembers(archive, true, 0);
}

std::vector<ArchiveMember> ReadArcMembers(const std::vector<std::uint8_t>& archive, std::size_t start) {
  return ReadMembers(archive, false, start);
}

std::optional<std::string> CorpusFile(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(DEPLOYR_CORPUS_DIR) / name;
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return path.string();
}

std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
    // enters without a branch: 1 becomes 0xEDB88320, 2 becomes just 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// Starts at zero and has no final inversion, so leading zero bytes leave no trace. The byte 0x80
// shifts down to 1 in seven steps, and the eighth gives 0xA001.
std::uint16_t Crc16(const std::vector<std::uint8_t>& bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ b);
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc >> 1) ^ (0xA001u & (0u - (crc & 1u))));
  }
  return crc;
}

}  // namespace testing_support
