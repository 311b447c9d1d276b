// Every decoder and both checksums in one run, on two inputs, beside zlib:
// the corpus's 2,426,368-byte TEST.EXE (taken out of SHRUNK.ZIP through the
// extraction core and checked against its CRC) and 32 MB of real text and
// binaries (bench::RealMixedInput: which files, in which order). Without the
// corpus every benchmark here skips.
//
// Decode/INPUT/METHOD: for every method of the methods table, its encoder
// (its row of the encoders' table) packs the input once, and the run times
// the tester's whole member decoding, the extraction core's block loop:
// 32768-byte input blocks, 32768 bytes of room per call, and the member's
// checksum (CRC-16 for the ARC-layout methods, CRC-32 for the ZIP-layout
// ones). Every pass must give the input's size and checksum.
// Inflate/INPUT: zlib's level-6 stream of the input inflated through the
// same blocks (zlib format, so with its Adler-32). Crc16Arc/INPUT,
// Crc32Zip/INPUT and Crc32Zlib/INPUT: the checksums over the input in
// 32768-byte blocks. Pack/INPUT/METHOD: the disk builder's packing of the
// whole input with the LZW encoders (methods 10 and 101; every pass must give
// the stream made once before the timing), beside Deflate6/INPUT: zlib's
// level-6 deflate of the input in the same run.
//
// Counters: "MB/s" = 10^6 bytes of the input (decoded output) per second;
// "packed" = packed bytes and "ratio" = packed / original (smaller is better).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench/common/bench_inputs.h"
#include "bench/common/zlib_reference.h"
#include "extraction/checksums.h"
#include "extraction/member_decoding.h"
#include "extraction/member_headers.h"
#include "extraction/methods.h"
#include "tests/common/decode_harness.h"
#include "tools/encoders/encoders.h"

namespace {

using bench::Bytes;

// TEST.EXE of SHRUNK.ZIP (method 101), decoded and checked; empty when unavailable.
const Bytes& TestExe() {
  static const Bytes data = [] {
    for (const bench::ArchiveMember& m : testing_support::ReadZipMembers(bench::ReadCorpusFile("SHRUNK.ZIP"))) {
      if (m.Name != "TEST.EXE") continue;
      const testing_support::CoreRun run =
          testing_support::DecodeThroughCore(m.Method, m.Data, m.ExpandedSize, MemberChecksum::Crc32Zip);
      if (run.Outcome.End == MemberEnd::Finished && run.Outcome.Checksum == m.Crc && run.Output.size() == m.ExpandedSize) {
        return run.Output;
      }
    }
    return Bytes{};
  }();
  return data;
}

const Bytes& Mixed() {
  static const Bytes data = bench::RealMixedInput(bench::kLargeInput);
  return data;
}

struct Input {
  const char* Name;
  const Bytes& (*Data)();
};

const Input kInputs[] = {{"TestExe", TestExe}, {"Mixed32MB", Mixed}};

// The input's bytes, or a skip when they are unavailable.
const Bytes* DataOrSkip(benchmark::State& state, const Input& input) {
  const Bytes& data = input.Data();
  if (data.empty()) {
    state.SkipWithError("corpus absent (STORED.ARC, SHRUNK.ZIP)");
    return nullptr;
  }
  return &data;
}

// The input packed by `method` (0: zlib's deflate at level 6), made once:
// the library calls a benchmark's function more than once.
const Bytes& Packed(const Input& input, std::uint16_t method) {
  static std::map<std::pair<const Input*, std::uint16_t>, Bytes> packed;
  const auto key = std::make_pair(&input, method);
  auto found = packed.find(key);
  if (found == packed.end()) {
    const Bytes& data = input.Data();
    found = packed.emplace(key, method == 0 ? bench::Deflate6(data) : encoders::PackWith(method, data)).first;
  }
  return found->second;
}

void CountPacked(benchmark::State& state, std::size_t packed, std::size_t original) {
  state.counters["packed"] = static_cast<double>(packed);
  bench::CountRatio(state, packed, original);
}

void TimeDecoder(benchmark::State& state, const Input& input, std::uint16_t method) {
  const Bytes* data = DataOrSkip(state, input);
  if (data == nullptr) return;
  const Bytes& packed = Packed(input, method);
  const bool zip = FindMethod(method)->ZipLayout;
  const std::uint32_t crc = zip ? Crc32Zip(0xFFFFFFFFu, data->data(), data->size()) ^ 0xFFFFFFFFu
                                : Crc16Arc(0, data->data(), data->size());
  const MemberCoding member{method, static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(data->size()),
                            LayoutChecksum(zip)};
  const auto blocks = std::make_unique<HostBlocks>();
  for (auto _ : state) {
    PrepareMethod(method, blocks->Workspace);
    const MemberOutcome outcome = DecodeMember(member, blocks->View(), MemorySource(packed.data(), packed.size()),
                                               [](const std::uint8_t*, std::size_t) { return true; });
    if (outcome.End != MemberEnd::Finished || outcome.Checksum != crc || outcome.Written != data->size()) {
      state.SkipWithError("the packed member does not decode back");
      return;
    }
    benchmark::DoNotOptimize(outcome.Checksum);
  }
  bench::CountMegabytesPerSecond(state, data->size());
  CountPacked(state, packed.size(), data->size());
}

void TimeInflate(benchmark::State& state, const Input& input) {
  const Bytes* data = DataOrSkip(state, input);
  if (data == nullptr) return;
  const Bytes& deflated = Packed(input, 0);
  bench::TimeZlibInflate(state, deflated, data->size());
  bench::CountMegabytesPerSecond(state, data->size());
  CountPacked(state, deflated.size(), data->size());
}

void TimePacking(benchmark::State& state, const Input& input, std::uint16_t method) {
  const Bytes* data = DataOrSkip(state, input);
  if (data == nullptr) return;
  const Bytes& expected = Packed(input, method);
  for (auto _ : state) {
    const Bytes packed = encoders::PackWith(method, *data);
    if (packed != expected) {
      state.SkipWithError("the packing differs from one pass to the next");
      return;
    }
    benchmark::DoNotOptimize(packed.data());
  }
  bench::CountMegabytesPerSecond(state, data->size());
  CountPacked(state, expected.size(), data->size());
}

void TimeDeflate(benchmark::State& state, const Input& input) {
  const Bytes* data = DataOrSkip(state, input);
  if (data == nullptr) return;
  std::size_t size = 0;
  for (auto _ : state) {
    const Bytes deflated = bench::Deflate6(*data);
    if (deflated.empty()) {
      state.SkipWithError("zlib could not deflate the input");
      return;
    }
    size = deflated.size();
    benchmark::DoNotOptimize(deflated.data());
  }
  bench::CountMegabytesPerSecond(state, data->size());
  CountPacked(state, size, data->size());
}

// `step(crc, bytes, count)` over the input in the driver's blocks, from `initial`.
template <typename Step>
void TimeChecksum(benchmark::State& state, const Input& input, std::uint32_t initial, Step step) {
  const Bytes* data = DataOrSkip(state, input);
  if (data == nullptr) return;
  for (auto _ : state) {
    std::uint32_t crc = initial;
    for (std::size_t at = 0; at < data->size(); at += kBlockSize) {
      crc = step(crc, data->data() + at, std::min(kBlockSize, data->size() - at));
    }
    benchmark::DoNotOptimize(crc);
  }
  bench::CountMegabytesPerSecond(state, data->size());
}

std::uint32_t ZlibCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

const bool kRegistered = [] {
  for (const Input& input : kInputs) {
    const std::string name = input.Name;
    for (const MethodRow& row : Methods()) {
      const std::uint16_t method = row.Number;
      benchmark::RegisterBenchmark(("Decode/" + name + "/" + std::to_string(method)).c_str(),
                                   [&input, method](benchmark::State& state) { TimeDecoder(state, input, method); })
          ->Unit(benchmark::kMillisecond);
    }
    for (const std::uint16_t method : {10, 101}) {
      benchmark::RegisterBenchmark(("Pack/" + name + "/" + std::to_string(method)).c_str(),
                                   [&input, method](benchmark::State& state) { TimePacking(state, input, method); })
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("Deflate6/" + name).c_str(),
                                 [&input](benchmark::State& state) { TimeDeflate(state, input); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Inflate/" + name).c_str(),
                                 [&input](benchmark::State& state) { TimeInflate(state, input); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Crc16Arc/" + name).c_str(), [&input](benchmark::State& state) {
      TimeChecksum(state, input, 0, Crc16Arc);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Crc32Zip/" + name).c_str(), [&input](benchmark::State& state) {
      TimeChecksum(state, input, 0xFFFFFFFFu, Crc32Zip);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Crc32Zlib/" + name).c_str(), [&input](benchmark::State& state) {
      TimeChecksum(state, input, 0, ZlibCrc32);
    })->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
