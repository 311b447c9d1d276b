#include "bench/common/bench_inputs.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace bench {

namespace {

std::uint32_t Little(const Bytes& bytes, std::size_t at, unsigned width) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

Bytes Slice(const Bytes& bytes, std::size_t start, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
               bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
}

constexpr std::size_t kArcHeader = 29;  // marker, method, name[13], packed size, date, time, CRC, size
constexpr std::size_t kZipLocalHeader = 30;
constexpr std::uint32_t kZipLocalSignature = 0x04034B50;

// The generator of GeneratedMixedData: a linear congruential sequence.
struct Lcg {
  std::uint32_t State;
  std::uint32_t Next() {
    State = State * 1664525u + 1013904223u;
    return State >> 8;
  }
};

}  // namespace

Bytes ReadCorpusFile(const std::string& name) {
  std::ifstream file(std::string(DEPLOYR_CORPUS_DIR) + "/" + name, std::ios::binary);
  if (!file) return {};
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string MakeTempDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

std::vector<ArcMember> ArcMembers(const Bytes& archive) {
  std::vector<ArcMember> members;
  std::size_t at = 0;
  while (at + kArcHeader <= archive.size() && archive[at] == 0x1A && archive[at + 1] != 0) {
    const std::uint32_t size = Little(archive, at + 15, 4);
    const std::size_t start = at + kArcHeader;
    if (size > archive.size() - start) break;
    members.push_back({archive[at + 1], Slice(archive, start, size)});
    at = start + size;
  }
  return members;
}

std::vector<ZipMember> ZipMembers(const Bytes& archive) {
  std::vector<ZipMember> members;
  std::size_t at = 0;
  while (at + kZipLocalHeader <= archive.size() && Little(archive, at, 4) == kZipLocalSignature) {
    const unsigned flags = Little(archive, at + 6, 2);
    const std::uint32_t size = Little(archive, at + 18, 4);
    const unsigned nameLength = Little(archive, at + 26, 2);
    const unsigned extraLength = Little(archive, at + 28, 2);
    const std::size_t data = at + kZipLocalHeader + nameLength + extraLength;
    if (data > archive.size() || size > archive.size() - data) break;
    ZipMember m;
    m.Name.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + kZipLocalHeader),
                  archive.begin() + static_cast<std::ptrdiff_t>(at + kZipLocalHeader + nameLength));
    m.Method = 100 + Little(archive, at + 8, 2) + ((flags & 6) >> 1);
    m.Crc = Little(archive, at + 14, 4);
    m.ExpandedSize = Little(archive, at + 22, 4);
    m.Data = Slice(archive, data, size);
    members.push_back(std::move(m));
    at = data + size;
  }
  return members;
}

Bytes Repeated(const Bytes& pieces, std::size_t size) {
  Bytes repeated;
  if (pieces.empty()) return repeated;
  repeated.reserve(size);
  while (repeated.size() < size) {
    const std::size_t n = std::min(pieces.size(), size - repeated.size());
    repeated.insert(repeated.end(), pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return repeated;
}

Bytes CorpusMixedInput(std::size_t size) {
  Bytes stored;
  for (const ArcMember& m : ArcMembers(ReadCorpusFile("STORED.ARC"))) {
    if (m.Method == 2) stored.insert(stored.end(), m.Data.begin(), m.Data.end());
  }
  return Repeated(stored, size);
}

Bytes MixedInput(std::size_t size) {
  Bytes input = CorpusMixedInput(size);
  if (input.empty()) input = GeneratedMixedData(size, 1);
  return input;
}

Bytes GeneratedMixedData(std::size_t count, std::uint32_t seed) {
  static const char* const kWords[] = {"the",  "demo",  "installer", "disk",   "press", "any",  "key",
                                       "to",   "start", "program",   "screen", "of",    "and",  "a",
                                       "DOS",  "run",   "from",      "floppy", "hard",  "menu", "1994"};
  Lcg random{seed};
  Bytes bytes;
  bytes.reserve(count + 4096);
  while (bytes.size() < count) {
    switch (random.Next() % 5) {
      case 0:
        for (int i = 0; i < 200; ++i) {
          const std::string word = kWords[random.Next() % std::size(kWords)];
          bytes.insert(bytes.end(), word.begin(), word.end());
          bytes.push_back(i % 12 == 11 ? '\n' : ' ');
        }
        break;
      case 1:
        for (std::uint32_t i = 0, start = random.Next() & 0xFFFF; i < 256; ++i) {
          bytes.push_back(static_cast<std::uint8_t>(start + i * 4));
          bytes.push_back(static_cast<std::uint8_t>((start + i * 4) >> 8));
        }
        break;
      case 2:
        for (int i = 0; i < 40; ++i) {
          bytes.insert(bytes.end(), 1 + random.Next() % 40, i % 3 == 0 ? 0x90 : static_cast<std::uint8_t>(i));
        }
        break;
      case 3:
        bytes.insert(bytes.end(), 64 + random.Next() % 512, 0);
        break;
      default:
        for (int i = 0; i < 1024; ++i) bytes.push_back(static_cast<std::uint8_t>(random.Next()));
        break;
    }
  }
  bytes.resize(count);
  return bytes;
}

void CountBytesProcessed(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void CountMegabytesPerSecond(benchmark::State& state, std::size_t bytes) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void CountRatio(benchmark::State& state, std::size_t packed, std::size_t original) {
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(original);
}

void CountSizes(benchmark::State& state, std::size_t expanded, std::size_t compressed) {
  state.counters["expanded"] = static_cast<double>(expanded);
  state.counters["compressed"] = static_cast<double>(compressed);
}

}  // namespace bench
