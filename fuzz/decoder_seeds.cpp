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

// The target of each method's streams and the bytes before a stream:
// methods 10 and 101 in mode 0, method 11 in control 0, methods 106-109
// with their variant (the method - 106) and division seed 0.
struct StreamTarget {
  std::uint16_t Method;
  const Target& Of;
  Bytes Prefix;
};
const StreamTarget kStreamTargets[] = {
    {10, kMethod10, {0}},     {101, kMethod101, {0}},   {11, kMethod11, {0}},     {106, kImplode, {0, 0}},
    {107, kImplode, {1, 0}}, {108, kImplode, {2, 0}}, {109, kImplode, {3, 0}},
};

// A stream of `method` for its target; nothing for a method without one.
void SaveStream(const fs::path& out, std::uint16_t method, const std::string& name, const Bytes& stream) {
  for (const StreamTarget& t : kStreamTargets) {
    if (t.Method == method) Save(out / t.Of.Name, name, t.Prefix, stream, t.Of.LongestStream);
  }
}

void FromPlainFile(const fs::path& out, const fs::path& file) {
  const Bytes data = ReadFile(file);
  const std::string name = file.filename().string();
  for (const StreamTarget& t : kStreamTargets) {
    SaveStream(out, t.Method, name + "." + std::to_string(t.Method), diskbuilder::PackWith(t.Method, data));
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
