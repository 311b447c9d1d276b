// Builds the sample demo's archive from its source files: one stored member
// (method 2, ARC layout) per file, named by the file's name in upper case,
// with the CRC-16 of its bytes and one fixed date and time, so that the
// archive is the same on every build.
//
//   sample_archive OUTPUT FILE...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extraction/checksums.h"
#include "tools/archive_writer.h"

namespace {

// 1994-03-15, 10:30:00 in DOS's packed forms.
constexpr std::uint16_t kMemberDate = ((1994 - 1980) << 9) | (3 << 5) | 15;
constexpr std::uint16_t kMemberTime = (10 << 11) | (30 << 5) | 0;

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string UpperName(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT FILE...\n", argv[0]);
    return 2;
  }
  std::vector<PackedMember> members;
  for (int i = 2; i < argc; ++i) {
    PackedMember member;
    member.Name = UpperName(argv[i]);
    if (!ReadWhole(argv[i], member.Packed)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
    if (member.Name.size() > 12) {
      std::fprintf(stderr, "%s: %s is no DOS name\n", argv[0], member.Name.c_str());
      return 1;
    }
    member.Method = 2;
    member.Crc = Crc16Arc(0, member.Packed.data(), member.Packed.size());
    member.ExpandedSize = static_cast<std::uint32_t>(member.Packed.size());
    member.Date = kMemberDate;
    member.Time = kMemberTime;
    members.push_back(std::move(member));
  }
  const std::vector<std::uint8_t> archive = WriteArcArchive(members);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
