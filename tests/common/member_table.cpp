#include "tests/common/member_table.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {
namespace {

std::uint32_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return Get16(b, at) | (Get16(b, at + 2) << 16);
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

std::vector<ArchiveMember> ReadZipMembers(const std::vector<std::uint8_t>& a) {
  std::vector<ArchiveMember> members;
  std::size_t at = 0;
  while (at + 30 <= a.size() && Get32(a, at) == 0x04034B50u) {
    ArchiveMember m;
    const std::uint32_t flags = Get16(a, at + 6);
    m.Method = static_cast<std::uint16_t>(100 + Get16(a, at + 8) + ((flags & 6u) >> 1));
    m.Time = static_cast<std::uint16_t>(Get16(a, at + 10));
    m.Date = static_cast<std::uint16_t>(Get16(a, at + 12));
    m.Crc = Get32(a, at + 14);
    m.CompressedSize = Get32(a, at + 18);
    m.ExpandedSize = Get32(a, at + 22);
    const std::size_t nameLength = Get16(a, at + 26);
    const std::size_t extraLength = Get16(a, at + 28);
    const std::size_t data = at + 30 + nameLength + extraLength;
    if (data + m.CompressedSize > a.size()) break;
    m.Name.assign(a.begin() + static_cast<long>(at + 30), a.begin() + static_cast<long>(at + 30 + nameLength));
    m.Data.assign(a.begin() + static_cast<long>(data), a.begin() + static_cast<long>(data + m.CompressedSize));
    members.push_back(std::move(m));
    at = data + members.back().CompressedSize;
  }
  return members;
}

std::vector<ArchiveMember> ReadArcMembers(const std::vector<std::uint8_t>& a, std::size_t at) {
  std::vector<ArchiveMember> members;
  while (at + 29 <= a.size() && a[at] == 0x1A && a[at + 1] != 0) {
    ArchiveMember m;
    m.Method = a[at + 1];
    for (std::size_t i = 0; i < 13 && a[at + 2 + i] != 0; ++i) m.Name.push_back(static_cast<char>(a[at + 2 + i]));
    m.CompressedSize = Get32(a, at + 15);
    m.Date = static_cast<std::uint16_t>(Get16(a, at + 19));
    m.Time = static_cast<std::uint16_t>(Get16(a, at + 21));
    m.Crc = Get16(a, at + 23);
    m.ExpandedSize = Get32(a, at + 25);
    const std::size_t data = at + 29;
    if (data + m.CompressedSize > a.size()) break;
    m.Data.assign(a.begin() + static_cast<long>(data), a.begin() + static_cast<long>(data + m.CompressedSize));
    members.push_back(std::move(m));
    at = data + members.back().CompressedSize;
  }
  return members;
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
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::uint16_t Crc16(const std::vector<std::uint8_t>& bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ b);
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc >> 1) ^ (0xA001u & (0u - (crc & 1u))));
  }
  return crc;
}

}  // namespace testing_support
