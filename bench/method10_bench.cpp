// Method 10 decoder: MB of decoded output per second (counter "MB/s", 10^6
// bytes), through the driver's 32768-byte input blocks and 32768 bytes of
// room per call.
//
// Inputs of 2 MB and 32 MB: the mixed input of real text and binaries
// (bench::MixedInput; generated mixed data without the corpus),
// packed by the project's method 10 encoder. Every input is checked to decode
// to its original once before it is timed. Where zlib is present, its inflate
// of the same data (level 6, the same blocks) runs beside it as a reference.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/common/bench_inputs.h"
#include "tools/encoders/method10_encoder.h"

#ifdef BENCH_ZLIB
#include "bench/common/zlib_reference.h"
#endif

namespace {

using bench::Bytes;

struct Input {
  Bytes Original;
  Bytes Stream;
  bool RoundTrips = false;
};

Input MakeInput(std::size_t size) {
  Input input;
  input.Original = bench::MixedInput(size);
  input.Stream = method10_encoder::Encode(input.Original);
  input.RoundTrips = bench::DecodeAll(10, input.Stream) == input.Original;
  return input;
}

const Input& SmallInput() {
  static const Input input = MakeInput(bench::kSmallInput);
  return input;
}

const Input& LargeInput() {
  static const Input input = MakeInput(bench::kLargeInput);
  return input;
}

void RunDecoder(benchmark::State& state, const Input& input) {
  if (!input.RoundTrips) {
    state.SkipWithError("the stream does not decode to its original");
    return;
  }
  bench::TimeDriverDecoding(state, 10, input.Stream, input.Original.size());
  bench::CountBytesProcessed(state, input.Original.size());
  bench::CountMegabytesPerSecond(state, input.Original.size());
  bench::CountSizes(state, input.Original.size(), input.Stream.size());
}

void BM_Method10_2MB(benchmark::State& state) { RunDecoder(state, SmallInput()); }
void BM_Method10_32MB(benchmark::State& state) { RunDecoder(state, LargeInput()); }

BENCHMARK(BM_Method10_2MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method10_32MB)->Unit(benchmark::kMillisecond);

#ifdef BENCH_ZLIB
void BM_ZlibInflate_32MB(benchmark::State& state) {
  const Bytes& original = LargeInput().Original;
  bench::TimeZlibInflate(state, bench::Deflate6(original), original.size());
  bench::CountBytesProcessed(state, original.size());
  bench::CountMegabytesPerSecond(state, original.size());
}
BENCHMARK(BM_ZlibInflate_32MB)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
