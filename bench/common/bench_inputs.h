// What the benchmarks share: the inputs (corpus files, their members, the
// mixed real data and the generated data that stands in for it), the
// extraction driver's decoding loop, and the counters.
//
// The mixed input is the stored members of the corpus's STORED.ARC (a text,
// an executable and a JPEG) one after the other, repeated to the size asked;
// when the corpus is absent, generated mixed data of the same size.
//
// The driver hands a decoder 32768-byte blocks of the packed stream and
// 32768 bytes of room per call; while a block is not used up it calls again
// with the rest. Benchmarks decode through the same loop, and check that the
// stream decodes back to its original before they time it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extraction/decoders/decoder_interface.h"

namespace bench {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kSmallInput = std::size_t{2} << 20;
inline constexpr std::size_t kLargeInput = std::size_t{32} << 20;

// ---------------------------------------------------------------- files

// A file of the corpus folder; empty when it is absent.
Bytes ReadCorpusFile(const std::string& name);

void WriteFile(const std::string& path, const Bytes& bytes);

// A new directory under the system's temporary folder, named from `prefix`
// ("name-" gets six random characters); the program aborts when it cannot.
std::string MakeTempDirectory(const std::string& prefix);

// ---------------------------------------------------------------- archives

// A member of an ARC-layout archive: its method byte and its packed bytes.
struct ArcMember {
  unsigned Method = 0;
  Bytes Data;
};

// The members in order, up to the end marker or the first header that does
// not fit the archive.
std::vector<ArcMember> ArcMembers(const Bytes& archive);

// A member of a ZIP-layout archive, from its local header. Method is the
// installer's number: 100 + the ZIP method, + the flags' bits 1-2 (the
// implode variants 106-109).
struct ZipMember {
  std::string Name;
  unsigned Method = 0;
  std::uint32_t Crc = 0;
  std::uint32_t ExpandedSize = 0;
  Bytes Data;
};

std::vector<ZipMember> ZipMembers(const Bytes& archive);

// ---------------------------------------------------------------- inputs

// `pieces` one after the other until `size` bytes (cut in the last copy).
Bytes Repeated(const Bytes& pieces, std::size_t size);

// The stored members of STORED.ARC repeated to `size`; empty without the corpus.
Bytes CorpusMixedInput(std::size_t size);

// CorpusMixedInput, or GeneratedMixedData(size, 1) when the corpus is absent.
Bytes MixedInput(std::size_t size);

// Mixed data in turn: lines of words, program-like counting bytes, short
// runs and run-length markers, runs of zeros, noise. The same seed gives the
// same bytes.
Bytes GeneratedMixedData(std::size_t count, std::uint32_t seed);

// ---------------------------------------------------------------- the driver's loop

using DecodeBlockFunction = bool (*)(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                                     std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The driver's buffers: a block of input and the room for the output.
struct DriverBlocks {
  Bytes Input = Bytes(kBlockSize);
  Bytes Room = Bytes(kBlockSize);
};

// Where the decoder reads a block: straight out of the stream in memory, or
// out of DriverBlocks::Input after the block is copied there (as the driver
// reads the archive into its buffer).
enum class BlockInput { InPlace, Copied };

// Decodes `stream` as the driver does, the workspace already prepared by the
// caller. `sink(room, count)` sees every call's output. Returns the bytes
// produced.
template <class Sink>
std::size_t DecodeLikeTheDriver(const Bytes& stream, DecodeBlockFunction decodeBlock, DecoderWorkspace& workspace,
                                DriverBlocks& blocks, BlockInput from, Sink&& sink) {
  std::uint8_t* room = blocks.Room.data();
  std::size_t read = 0;
  std::size_t produced = 0;
  bool finished = false;
  while (!finished) {
    std::size_t left = std::min(kBlockSize, stream.size() - read);
    const std::uint8_t* position = stream.data() + read;
    if (from == BlockInput::Copied) {
      if (left > 0) std::memcpy(blocks.Input.data(), position, left);
      position = blocks.Input.data();
    }
    read += left;
    const bool lastInput = read == stream.size();
    do {
      std::uint16_t inCount = static_cast<std::uint16_t>(left);
      std::uint16_t outCount = static_cast<std::uint16_t>(kBlockSize);
      finished = decodeBlock(position, inCount, room, outCount, workspace, lastInput);
      position += inCount;
      left -= inCount;
      produced += outCount;
      sink(static_cast<const std::uint8_t*>(room), outCount);
    } while (left > 0 && !finished);
  }
  return produced;
}

// The whole output of `stream` through the driver's loop, in a workspace of
// its own prepared by `prepare(workspace)`: for the check before timing.
template <class Prepare>
Bytes DecodeAll(const Bytes& stream, DecodeBlockFunction decodeBlock, Prepare&& prepare) {
  const auto workspace = std::make_unique<DecoderWorkspace>();
  prepare(*workspace);
  DriverBlocks blocks;
  Bytes out;
  DecodeLikeTheDriver(stream, decodeBlock, *workspace, blocks, BlockInput::InPlace,
                      [&out](const std::uint8_t* bytes, std::size_t count) { out.insert(out.end(), bytes, bytes + count); });
  return out;
}

// A sink for the timed runs: adds each call's last byte to `check`, which the
// caller hands to benchmark::DoNotOptimize.
struct LastByteSum {
  std::uint32_t& Check;
  void operator()(const std::uint8_t* bytes, std::size_t count) const {
    if (count > 0) Check += bytes[count - 1];
  }
};

// The timed loop of a decoder benchmark: every iteration prepares the
// workspace with `prepare(workspace)` and decodes `stream` as the driver
// does; the run stops with an error when a pass does not give `expanded`
// bytes. The caller checks the stream and sets the counters.
template <class Prepare>
void TimeDriverDecoding(benchmark::State& state, const Bytes& stream, std::size_t expanded,
                        DecodeBlockFunction decodeBlock, BlockInput from, Prepare&& prepare) {
  const auto workspace = std::make_unique<DecoderWorkspace>();
  DriverBlocks blocks;
  std::uint32_t check = 0;
  for (auto _ : state) {
    prepare(*workspace);
    if (DecodeLikeTheDriver(stream, decodeBlock, *workspace, blocks, from, LastByteSum{check}) != expanded) {
      state.SkipWithError("wrong size");
    }
    benchmark::DoNotOptimize(check);
  }
}

// ---------------------------------------------------------------- counters

// bytes_per_second: `bytes` of decoded output per iteration.
void CountBytesProcessed(benchmark::State& state, std::size_t bytes);

// "MB/s": 10^6 bytes of decoded output per second, `bytes` per iteration.
void CountMegabytesPerSecond(benchmark::State& state, std::size_t bytes);

// "ratio": packed bytes / original bytes (smaller is better).
void CountRatio(benchmark::State& state, std::size_t packed, std::size_t original);

// "expanded" and "compressed": the sizes of the original and of the stream.
void CountSizes(benchmark::State& state, std::size_t expanded, std::size_t compressed);

}  // namespace bench
