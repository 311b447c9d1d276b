// The costliest inputs of every encoder and the costliest streams of every
// decoder (tests/common/worst_streams.h says what each one is and why).
//
// Pack/INPUT/METHOD: the disk builder's packing of 32 MB of INPUT with
// METHOD (checked once, untimed, to decode back to the input), beside
// zlib's level-6 deflate of the same bytes where zlib is present
// (Deflate6/INPUT); Pack/Zeros112MB/101 is method 101 on 112 MB of zeros.
// Counters: "MB/s" = 10^6 bytes of the input a second, "ratio" = packed /
// original.
//
// Decode/STREAM/METHOD: the extraction core's block loop over a crafted
// stream (32768-byte blocks and room, no checksum). A stream can write far
// less than it reads (method 10's strings of run markers that repeat
// nothing, method 101's partial clears), so the rate counted is of the
// bytes read and written together: "MB/s" = 10^6 bytes of (input + output)
// a second; "in" and "out" are the stream's size and what it decodes to.
// Method 101's streams also run through the plain path, whose partial
// clear sweeps the table every time (DecodePlain/STREAM/101), as the
// decoder did before its clears kept an index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_inputs.h"
#include "extraction/decoders/method101.h"
#include "extraction/member_decoding.h"
#include "tests/common/worst_streams.h"
#include "tools/diskbuilder/disk_builder.h"

#ifdef BENCH_ZLIB
#include "bench/common/zlib_reference.h"
#endif

namespace {

using bench::Bytes;

constexpr std::size_t kInputSize = std::size_t{32} << 20;
const std::uint16_t kEncoders[] = {10, 11, 101, 106, 107, 108, 109};

// The input being packed: one at a time, the rows of an input one after
// the other (so that the 32 MB inputs are never all in memory). The index
// after the encoders' inputs is the long run.
const std::size_t kLongRun = worst_streams::EncoderInputCount();

const worst_streams::NamedData& CurrentInput(std::size_t index, std::size_t size) {
  static worst_streams::NamedData input;
  static std::size_t current = ~std::size_t{0};
  static std::size_t currentSize = 0;
  if (index != current || size != currentSize) {
    input = index == kLongRun ? worst_streams::NamedData{"Zeros112MB", Bytes(size, 0), true}
                              : worst_streams::EncoderInput(index, size);
    current = index;
    currentSize = size;
  }
  return input;
}

// Decodes `stream` with `method` through the core's block loop; the output
// it gives, or nothing when it does not finish.
bool DecodesBack(std::uint16_t method, const Bytes& stream, const Bytes& original) {
  const auto blocks = std::make_unique<HostBlocks>();
  PrepareMethod(method, blocks->Workspace);
  std::size_t at = 0;
  bool same = true;
  const MemberOutcome outcome = DecodeMember(
      {method, static_cast<std::uint32_t>(stream.size()), static_cast<std::uint32_t>(original.size()),
       MemberChecksum::None},
      blocks->View(), MemorySource(stream.data(), stream.size()), [&](const std::uint8_t* bytes, std::size_t count) {
        same = same && at + count <= original.size() && std::equal(bytes, bytes + count, original.begin() + at);
        at += count;
        return true;
      });
  return same && at == original.size() &&
         (outcome.End == MemberEnd::Finished || outcome.End == MemberEnd::InputExhausted);
}

void TimePacking(benchmark::State& state, std::size_t index, std::size_t size, std::uint16_t method) {
  const worst_streams::NamedData& input = CurrentInput(index, size);
  const Bytes packed = diskbuilder::PackWith(method, input.Data);
  if (!DecodesBack(method, packed, input.Data)) {
    state.SkipWithError("the stream does not decode back to the input");
    return;
  }
  for (auto _ : state) {
    const Bytes again = diskbuilder::PackWith(method, input.Data);
    benchmark::DoNotOptimize(again.data());
  }
  bench::CountMegabytesPerSecond(state, input.Data.size());
  bench::CountRatio(state, packed.size(), input.Data.size());
  state.counters["packed"] = static_cast<double>(packed.size());
}

#ifdef BENCH_ZLIB
void TimeDeflate(benchmark::State& state, std::size_t index) {
  const worst_streams::NamedData& input = CurrentInput(index, kInputSize);
  std::size_t size = 0;
  for (auto _ : state) {
    const Bytes deflated = bench::Deflate6(input.Data);
    size = deflated.size();
    benchmark::DoNotOptimize(deflated.data());
  }
  bench::CountMegabytesPerSecond(state, input.Data.size());
  bench::CountRatio(state, size, input.Data.size());
}
#endif

struct WorstStream {
  std::string Name;
  std::uint16_t Method;
  Bytes Stream;
};

std::vector<WorstStream> DecoderStreams() {
  std::vector<WorstStream> streams;
  Bytes stored(kInputSize);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  streams.push_back({"Stored32MB", 2, std::move(stored)});
  streams.push_back({"MarkerPairsWritingNothing", 10, worst_streams::Method10MarkerPairs(std::size_t{4} << 20, 1)});
  streams.push_back({"MarkerPairsEscaped", 10, worst_streams::Method10MarkerPairs(std::size_t{4} << 20, 0)});
  streams.push_back({"SilentRunsBesideBytes", 10, worst_streams::Method10SilentRunsBesideBytes(std::size_t{4} << 20)});
  streams.push_back({"DeepestTreeLiterals", 11, worst_streams::Method11DeepLiterals(200000)});
  for (const auto& s : worst_streams::Method101Streams(true)) streams.push_back({s.Name, 101, s.Stream});
  for (std::uint16_t method = 106; method <= 109; ++method) {
    streams.push_back({"TinyMatches", method, worst_streams::ImplodeTinyMatches(method, std::size_t{4} << 20)});
  }
  return streams;
}

const std::vector<WorstStream>& Streams() {
  static const std::vector<WorstStream> streams = DecoderStreams();
  return streams;
}

// Bytes that `stream` decodes to (it must finish).
std::size_t Expanded(const WorstStream& s, bool& finished) {
  const auto blocks = std::make_unique<HostBlocks>();
  PrepareMethod(s.Method, blocks->Workspace);
  std::size_t out = 0;
  const MemberOutcome outcome = DecodeMember(
      {s.Method, static_cast<std::uint32_t>(s.Stream.size()), 0xFFFFFFFFu, MemberChecksum::None}, blocks->View(),
      MemorySource(s.Stream.data(), s.Stream.size()), [&](const std::uint8_t*, std::size_t count) {
        out += count;
        return true;
      });
  finished = outcome.End == MemberEnd::Finished || outcome.End == MemberEnd::InputExhausted;
  return out;
}

void CountStream(benchmark::State& state, std::size_t in, std::size_t out) {
  bench::CountMegabytesPerSecond(state, in + out);
  state.counters["in MB/s"] =
      benchmark::Counter(static_cast<double>(in) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["in"] = static_cast<double>(in);
  state.counters["out"] = static_cast<double>(out);
}

void TimeDecoding(benchmark::State& state, const WorstStream& s, bool plain) {
  bool finished = false;
  const std::size_t out = Expanded(s, finished);
  if (!finished) {
    state.SkipWithError("the stream does not finish");
    return;
  }
  // The plain path of method 101 in the core's loop: the same blocks, its
  // own decoding function.
  const auto blocks = std::make_unique<HostBlocks>();
  std::uint32_t check = 0;
  for (auto _ : state) {
    if (!plain) {
      PrepareMethod(s.Method, blocks->Workspace);
      const MemberOutcome outcome =
          DecodeMember({s.Method, static_cast<std::uint32_t>(s.Stream.size()), 0xFFFFFFFFu, MemberChecksum::None},
                       blocks->View(), MemorySource(s.Stream.data(), s.Stream.size()), bench::LastByteSum{check});
      if (outcome.Written != out) state.SkipWithError("a pass gave another size");
      continue;
    }
    method101::PrepareDecoder(blocks->Workspace);
    std::size_t written = 0;
    for (std::size_t at = 0; at < s.Stream.size();) {
      const std::size_t block = std::min(kBlockSize, s.Stream.size() - at);
      const bool last = at + block == s.Stream.size();
      std::size_t left = block;
      bool done = false;
      do {
        auto inCount = static_cast<std::uint16_t>(left);
        auto outCount = static_cast<std::uint16_t>(kBlockSize);
        done = method101::DecodeBlockPlain(s.Stream.data() + at + (block - left), inCount, blocks->Output, outCount,
                                           blocks->Workspace, last);
        left -= inCount;
        written += outCount;
      } while (left > 0 && !done);
      at += block;
      if (done) break;
    }
    if (written != out) state.SkipWithError("a pass gave another size");
  }
  benchmark::DoNotOptimize(check);
  CountStream(state, s.Stream.size(), out);
}

const bool kRegistered = [] {
  for (std::size_t index = 0; index < worst_streams::EncoderInputCount(); ++index) {
    const std::string name = CurrentInput(index, 0).Name;  // the name only
    for (const std::uint16_t method : kEncoders) {
      benchmark::RegisterBenchmark(("Pack/" + name + "/" + std::to_string(method)).c_str(),
                                   [index, method](benchmark::State& state) {
                                     TimePacking(state, index, kInputSize, method);
                                   })
          ->Unit(benchmark::kMillisecond);
    }
#ifdef BENCH_ZLIB
    benchmark::RegisterBenchmark(("Deflate6/" + name).c_str(),
                                 [index](benchmark::State& state) { TimeDeflate(state, index); })
        ->Unit(benchmark::kMillisecond);
#endif
  }
  benchmark::RegisterBenchmark("Pack/Zeros112MB/101", [](benchmark::State& state) {
    TimePacking(state, kLongRun, std::size_t{112} << 20, 101);
  })->Unit(benchmark::kMillisecond);
  for (std::size_t i = 0; i < Streams().size(); ++i) {
    const WorstStream& s = Streams()[i];
    const std::string suffix = s.Name + "/" + std::to_string(s.Method);
    benchmark::RegisterBenchmark(("Decode/" + suffix).c_str(), [i](benchmark::State& state) {
      TimeDecoding(state, Streams()[i], false);
    })->Unit(benchmark::kMillisecond);
    if (s.Method == 101) {
      benchmark::RegisterBenchmark(("DecodePlain/" + suffix).c_str(), [i](benchmark::State& state) {
        TimeDecoding(state, Streams()[i], true);
      })->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
