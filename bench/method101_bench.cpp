// Method 101 decoder: MB of decoded output per second, through the driver's
// 32768-byte input blocks and 32768 bytes of room per call.
//
// Inputs: the TEST.EXE member (2,426,368 bytes) of the corpus's SHRUNK.ZIP,
// 32 MB made of the archive's shrunk members, decoded and repeated, then
// shrunk by the project's encoder (when the corpus is absent, 32 MB of
// generated text), and the 32 MB of the mixed input (real text and binaries,
// bench_inputs.h) shrunk by the encoder. Each stream is checked before it is
// timed: TEST.EXE against its member's size and CRC, the others against
// their originals. The plain path (every chain counted, the plain partial
// clear) is timed beside the fast one on the mixed input, through the same
// blocks. Where zlib is present, its inflate of the same 32 MB inputs (level
// 6, the same blocks) runs beside them as a reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/bench_inputs.h"
#include "extraction/checksums.h"
#include "extraction/decoders/method101.h"
#include "tools/encoders/method101_encoder.h"

#ifdef BENCH_ZLIB
#include "bench/common/zlib_reference.h"
#endif

namespace {

using bench::Bytes;

// A stream to time, with the size it decodes to; Checked when it decodes to
// what it should.
struct Input {
  Bytes Stream;
  std::size_t Expanded = 0;
  bool Checked = false;
};

Bytes DecodeAll(const Bytes& stream) { return bench::DecodeAll(101, stream); }

Bytes GeneratedText(std::size_t size) {
  const char* words[] = {"install ", "the ", "demo ", "disk ", "directory ", "drive ", "\r\n", "member ",
                         "expanding ", "bytes ", "remaining ", "archive "};
  std::mt19937 engine(7);
  Bytes text;
  while (text.size() < size) {
    const std::string w = words[engine() % 12];
    text.insert(text.end(), w.begin(), w.end());
  }
  text.resize(size);
  return text;
}

const Input& TestExe() {
  static const Input input = [] {
    Input found;
    for (auto& m : testing_support::ReadZipMembers(bench::ReadCorpusFile("SHRUNK.ZIP"))) {
      if (m.Name != "TEST.EXE" || m.Method != 101) continue;
      const Bytes decoded = DecodeAll(m.Data);
      found.Stream = std::move(m.Data);
      found.Expanded = decoded.size();
      found.Checked = decoded.size() == m.ExpandedSize &&
                      (Crc32Zip(0xFFFFFFFFu, decoded.data(), decoded.size()) ^ 0xFFFFFFFFu) == m.Crc;
    }
    return found;
  }();
  return input;
}

const Bytes& LargeOriginal() {
  static const Bytes original = [] {
    Bytes pieces;
    for (auto& m : testing_support::ReadZipMembers(bench::ReadCorpusFile("SHRUNK.ZIP"))) {
      if (m.Method != 101) continue;
      const Bytes decoded = DecodeAll(m.Data);
      pieces.insert(pieces.end(), decoded.begin(), decoded.end());
    }
    if (pieces.empty()) return GeneratedText(bench::kLargeInput);
    return bench::Repeated(pieces, bench::kLargeInput);
  }();
  return original;
}

// The packed form of an original, checked to decode back to it.
Input PackedInput(const Bytes& original) {
  Input made;
  made.Stream = method101_encoder::Encode(original);
  made.Expanded = original.size();
  made.Checked = DecodeAll(made.Stream) == original;
  return made;
}

const Input& LargeInput() {
  static const Input input = PackedInput(LargeOriginal());
  return input;
}

const Bytes& MixedOriginal() {
  static const Bytes original = bench::MixedInput(bench::kLargeInput);
  return original;
}

const Input& MixedStream() {
  static const Input input = PackedInput(MixedOriginal());
  return input;
}

// The plain path through the driver's blocks: 32768 bytes of input at a
// time, 32768 bytes of room per call, as the extraction core offers them.
void TimePlainDecoding(benchmark::State& state, const Input& input) {
  const auto workspace = std::make_unique<DecoderWorkspace>();
  std::vector<std::uint8_t> room(kBlockSize);
  std::uint32_t check = 0;
  for (auto _ : state) {
    method101::PrepareDecoder(*workspace);
    std::size_t written = 0;
    std::size_t at = 0;
    bool finished = false;
    while (!finished) {
      const std::size_t block = std::min<std::size_t>(kBlockSize, input.Stream.size() - at);
      const bool last = at + block == input.Stream.size();
      std::size_t left = block;
      do {
        auto inCount = static_cast<std::uint16_t>(left);
        auto outCount = static_cast<std::uint16_t>(kBlockSize);
        finished = method101::DecodeBlockPlain(input.Stream.data() + at + (block - left), inCount, room.data(),
                                               outCount, *workspace, last);
        left -= inCount;
        written += outCount;
        if (outCount > 0) check += room[outCount - 1];
      } while (left > 0 && !finished);
      at += block;
    }
    if (written != input.Expanded) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(check);
  }
}

void RunDecoder(benchmark::State& state, const Input& input) {
  if (input.Stream.empty()) {
    state.SkipWithError("corpus absent");
    return;
  }
  if (!input.Checked) {
    state.SkipWithError("the stream does not decode to its original");
    return;
  }
  bench::TimeDriverDecoding(state, 101, input.Stream, input.Expanded);
  bench::CountBytesProcessed(state, input.Expanded);
  bench::CountSizes(state, input.Expanded, input.Stream.size());
}

void BM_Method101_TestExe(benchmark::State& state) { RunDecoder(state, TestExe()); }
void BM_Method101_32MB(benchmark::State& state) { RunDecoder(state, LargeInput()); }
void BM_Method101_Mixed32MB(benchmark::State& state) { RunDecoder(state, MixedStream()); }

void BM_Method101_Mixed32MB_Plain(benchmark::State& state) {
  const Input& input = MixedStream();
  if (!input.Checked) {
    state.SkipWithError("the stream does not decode to its original");
    return;
  }
  TimePlainDecoding(state, input);
  bench::CountBytesProcessed(state, input.Expanded);
  bench::CountSizes(state, input.Expanded, input.Stream.size());
}

BENCHMARK(BM_Method101_TestExe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method101_32MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method101_Mixed32MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method101_Mixed32MB_Plain)->Unit(benchmark::kMillisecond);

#ifdef BENCH_ZLIB
void BM_ZlibInflate_32MB(benchmark::State& state) {
  const Bytes& original = LargeOriginal();
  bench::TimeZlibInflate(state, bench::Deflate6(original), original.size());
  bench::CountBytesProcessed(state, original.size());
}
BENCHMARK(BM_ZlibInflate_32MB)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate_Mixed32MB(benchmark::State& state) {
  const Bytes& original = MixedOriginal();
  bench::TimeZlibInflate(state, bench::Deflate6(original), original.size());
  bench::CountBytesProcessed(state, original.size());
}
BENCHMARK(BM_ZlibInflate_Mixed32MB)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
