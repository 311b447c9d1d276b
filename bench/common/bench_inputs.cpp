#include "bench/common/bench_inputs.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "extraction/member_headers.h"
#include "tests/common/decode_harness.h"

namespace bench {

namespace {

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
  const auto path = testing_support::CorpusFile(name);
  return path ? testing_support::ReadFileBytes(*path) : Bytes{};
}

std::string MakeTempDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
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
  for (const ArchiveMember& m : testing_support::ReadArcMembers(ReadCorpusFile("STORED.ARC"))) {
    if (m.Method == kStoredMethod) stored.insert(stored.end(), m.Data.begin(), m.Data.end());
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

Bytes DecodeAll(std::uint16_t method, const Bytes& stream) {
  return testing_support::DecodeThroughCore(method, stream).Output;
}

void TimeDriverDecoding(benchmark::State& state, std::uint16_t method, const Bytes& stream, std::size_t expanded,
                        void (*prepare)(DecoderWorkspace&)) {
  const auto blocks = std::make_unique<HostBlocks>();
  const MemberCoding member{method, static_cast<std::uint32_t>(stream.size()), 0xFFFFFFFFu, MemberChecksum::None};
  std::uint32_t check = 0;
  for (auto _ : state) {
    if (prepare != nullptr) {
      prepare(blocks->Workspace);
    } else {
      PrepareMethod(method, blocks->Workspace);
    }
    const MemberOutcome outcome =
        DecodeMember(member, blocks->View(), MemorySource(stream.data(), stream.size()), LastByteSum{check});
    if (outcome.Written != expanded) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(check);
  }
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
