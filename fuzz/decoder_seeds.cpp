// Writes seeds for the decoder fuzz targets into DIRECTORY/<target>/ from
// real inputs: files of plain data (the sample demo's members), each packed
// by the project's own packers and also given plain to the targets'
// encoder modes, and demo archives (the corpus's real archives), whose
// members' streams are taken as their archivers wrote them (cut to the
// length a target takes).
//
//   decoder_seeds DIRECTORY FILE...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/arctester/archive_index.h"
#include "tools/diskbuilder/disk_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What each target takes: its name, the longest stream, and the bytes that
// come before a stream (a mode or a variant) and before plain data.
struct Target {
  const char* Name;
  std::size_t LongestStream;
  std::size_t LongestPlain;
};
constexpr Target kMethod10{"method10_fuzz", 16384, 200000};
constexpr Target kMethod101{"method101_fuzz", 8192, 100000};
constexpr Target kMethod11{"method11_fuzz", 1 << 20, 1 << 20};
constexpr Target kImplode{"implode_fuzz", 65534, 0};

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(const fs::path& directory, const std::string& name, const Bytes& prefix, const Bytes& body,
          std::size_t longest) {
  fs::create_directories(directory);
  std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
  out.write(reinterpret_cast<const char*>(body.data()),
            static_cast<std::streamsize>(std::min(body.size(), longest)));
}

// A stream of `method` for its target: method 10 and 101 in mode 0, method
// 11 in control 0, methods 106-109 with their variant and division seed 0.
void SaveStream(const fs::path& out, std::uint16_t method, const std::string& name, const Bytes& stream) {
  if (method == 10) Save(out / kMethod10.Name, name, {0}, stream, kMethod10.LongestStream);
  if (method == 101) Save(out / kMethod101.Name, name, {0}, stream, kMethod101.LongestStream);
  if (method == 11) Save(out / kMethod11.Name, name, {0}, stream, kMethod11.LongestStream);
  if (method >= 106 && method <= 109) {
    Save(out / kImplode.Name, name, {static_cast<std::uint8_t>(method - 106), 0}, stream, kImplode.LongestStream);
  }
}

void FromPlainFile(const fs::path& out, const fs::path& file) {
  const Bytes data = ReadFile(file);
  const std::string name = file.filename().string();
  for (const std::uint16_t method : {10, 101, 11, 106, 107, 108, 109}) {
    SaveStream(out, method, name + "." + std::to_string(method), diskbuilder::PackWith(method, data));
  }
  // The encoder modes: method 10's mode 7 and 6, method 101's 6, method 11's 2 and 3.
  Save(out / kMethod10.Name, name + ".plain", {7}, data, kMethod10.LongestPlain);
  Save(out / kMethod10.Name, name + ".damaged", {6}, data, kMethod10.LongestPlain);
  Save(out / kMethod101.Name, name + ".plain", {6}, data, kMethod101.LongestPlain);
  Save(out / kMethod11.Name, name + ".plain", {2}, data, kMethod11.LongestPlain);
  Save(out / kMethod11.Name, name + ".damaged", {3}, data, kMethod11.LongestPlain);
}

// False when the file is no archive with members.
bool FromArchive(const fs::path& out, const fs::path& file) {
  const Bytes data = ReadFile(file);
  std::FILE* stream = ::fmemopen(const_cast<std::uint8_t*>(data.data()), data.size(), "rb");
  if (stream == nullptr) return false;
  arctester::ArchiveIndex index;
  std::string error;
  const bool read = arctester::ReadArchiveIndex(stream, index, error) && !index.Members.empty();
  std::fclose(stream);
  if (!read) return false;
  for (std::size_t i = 0; i < index.Members.size(); ++i) {
    const MemberEntry& member = index.Members[i];
    const std::uint64_t start = std::min<std::uint64_t>(member.DataOffset, data.size());
    const std::uint64_t end = std::min<std::uint64_t>(start + member.Header.CompressedSize, data.size());
    const Bytes packed(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(end));
    SaveStream(out, member.Header.Method, file.filename().string() + "." + std::to_string(i), packed);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY FILE...\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  for (int i = 2; i < argc; ++i) {
    if (!FromArchive(out, argv[i])) FromPlainFile(out, argv[i]);
  }
  return 0;
}
