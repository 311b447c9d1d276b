// Method 11 decoding speed in MB of decoded output per second, through the
// driver's 32768-byte blocks of input and room (the extraction core's block
// loop, each block copied into the input block first, as the driver reads
// it), beside zlib's inflate of the
// same data deflated at level 6 (a speed reference only). The data is the
// mixed input of real text and binaries (bench::MixedInput), or generated
// mixed data when the corpus is absent. Every
// stream is checked to decode to its original before it is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>

#include "bench/common/bench_inputs.h"
#include "bench/common/zlib_reference.h"
#include "tools/encoders/method11_encoder.h"

namespace {

using bench::Bytes;

struct Sample {
  Bytes Original;
  Bytes Method11;
  Bytes Deflated;
  bool RoundTrips = false;
};

const Sample& SampleOf(std::size_t size) {
  static std::map<std::size_t, Sample> samples;
  auto found = samples.find(size);
  if (found != samples.end()) return found->second;
  Sample s;
  s.Original = bench::MixedInput(size);
  s.Method11 = method11_encoder::Encode(s.Original);
  s.Deflated = bench::Deflate6(s.Original);
  s.RoundTrips = bench::DecodeAll(11, s.Method11) == s.Original;
  std::fprintf(stderr, "%zu bytes: method 11 %zu bytes, deflate level 6 %zu bytes\n", s.Original.size(),
               s.Method11.size(), s.Deflated.size());
  return samples.emplace(size, std::move(s)).first->second;
}

void BM_Method11(benchmark::State& state) {
  const Sample& s = SampleOf(static_cast<std::size_t>(state.range(0)));
  if (!s.RoundTrips) {
    state.SkipWithError("the stream does not decode to its original");
    return;
  }
  bench::TimeDriverDecoding(state, 11, s.Method11, s.Original.size());
  bench::CountBytesProcessed(state, s.Original.size());
  bench::CountRatio(state, s.Method11.size(), s.Original.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  const Sample& s = SampleOf(static_cast<std::size_t>(state.range(0)));
  bench::TimeZlibInflate(state, s.Deflated, s.Original.size());
  bench::CountBytesProcessed(state, s.Original.size());
  bench::CountRatio(state, s.Deflated.size(), s.Original.size());
}

BENCHMARK(BM_Method11)->Arg(2 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(2 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
