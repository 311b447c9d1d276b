// Methods 106-109 decoder: MB of decoded output per second, through the
// driver's 32768-byte blocks, beside zlib's inflate of the same original
// (compressed at level 6, inflated through 32768-byte blocks as well).
//
// Inputs: the TEST.EXE member (method 106) of the corpus's IMPLODED.ZIP
// (checked against its size and CRC), and the 32 MB mixed input of real text
// and binaries (bench::RealMixedInput) imploded by the project's encoder in the
// variants 106 and 109 (checked to decode back). Without the corpus, every
// benchmark here skips.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

#include "bench/common/bench_inputs.h"
#include "bench/common/zlib_reference.h"
#include "extraction/checksums.h"
#include "extraction/decoders/implode.h"
#include "extraction/member_headers.h"
#include "tools/encoders/implode_encoder.h"

namespace {

using bench::Bytes;

// An imploded stream of a method (106-109), its original (decoded once,
// through the driver's blocks) and the original deflated. Ready once the
// original is checked.
struct Sample {
  bool Ready = false;
  Bytes Imploded;
  std::uint16_t Method = 106;
  Bytes Original;
  Bytes Deflated;
};

Sample MakeSample(Bytes imploded, std::uint16_t method) {
  Sample s;
  s.Imploded = std::move(imploded);
  s.Method = method;
  s.Original = bench::DecodeAll(method, s.Imploded);
  s.Deflated = bench::Deflate6(s.Original);
  return s;
}

const Sample& TestExe() {
  static const Sample sample = [] {
    for (bench::ArchiveMember& m : testing_support::ReadZipMembers(bench::ReadCorpusFile("IMPLODED.ZIP"))) {
      if (m.Name != "TEST.EXE" || m.Method != 106) continue;
      Sample s = MakeSample(std::move(m.Data), 106);
      s.Ready = s.Original.size() == m.ExpandedSize &&
                (Crc32Zip(0xFFFFFFFFu, s.Original.data(), s.Original.size()) ^ 0xFFFFFFFFu) == m.Crc;
      return s;
    }
    return Sample{};
  }();
  return sample;
}

// The mixed input of 32 MB in method 106-109; empty without the corpus (the
// benchmarks skip).
const Sample& Mixed(std::uint16_t method) {
  static const Bytes original = bench::RealMixedInput(bench::kLargeInput);
  static Sample samples[4];
  Sample& s = samples[method - 106];
  if (s.Imploded.empty() && !original.empty()) {
    s = MakeSample(implode_encoder::Encode(original, ImplodeLiteralTree(method), ImplodeLargeDictionary(method)), method);
    s.Ready = s.Original == original;
  }
  return s;
}

// `decode`: the plain path (DecodeBlockPlain) for comparison, else DecodeBlock.
void RunImplode(benchmark::State& state, const Sample& s, DecodeFunction decode = nullptr) {
  if (!s.Ready) {
    state.SkipWithError(s.Imploded.empty() ? "corpus absent" : "the stream does not decode to its original");
    return;
  }
  bench::TimeDriverDecoding(state, s.Method, s.Imploded, s.Original.size(), decode);
  bench::CountBytesProcessed(state, s.Original.size());
  bench::CountRatio(state, s.Imploded.size(), s.Original.size());
}

void RunInflate(benchmark::State& state, const Sample& s) {
  if (!s.Ready) {
    state.SkipWithError(s.Imploded.empty() ? "corpus absent" : "the stream does not decode to its original");
    return;
  }
  bench::TimeZlibInflate(state, s.Deflated, s.Original.size());
  bench::CountBytesProcessed(state, s.Original.size());
  bench::CountRatio(state, s.Deflated.size(), s.Original.size());
}

void BM_TestExe_Implode106(benchmark::State& state) { RunImplode(state, TestExe()); }
void BM_TestExe_Implode106_BitWalk(benchmark::State& state) { RunImplode(state, TestExe(), implode::DecodeBlockPlain); }
void BM_TestExe_Inflate6(benchmark::State& state) { RunInflate(state, TestExe()); }
void BM_Mixed32MB_Implode106(benchmark::State& state) { RunImplode(state, Mixed(106)); }
void BM_Mixed32MB_Implode109(benchmark::State& state) { RunImplode(state, Mixed(109)); }
void BM_Mixed32MB_Implode109_BitWalk(benchmark::State& state) { RunImplode(state, Mixed(109), implode::DecodeBlockPlain); }
void BM_Mixed32MB_Inflate6(benchmark::State& state) { RunInflate(state, Mixed(106)); }

}  // namespace

BENCHMARK(BM_TestExe_Implode106)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestExe_Implode106_BitWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestExe_Inflate6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed32MB_Implode106)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed32MB_Implode109)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed32MB_Implode109_BitWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed32MB_Inflate6)->Unit(benchmark::kMillisecond);
