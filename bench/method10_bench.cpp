// Method 10 decoder: MB of decoded output per second (counter "MB/s", 10^6
// bytes), through the driver's 32768-byte input blocks and 32768 bytes of
// room per call.
//
// Inputs of 2 MB and 32 MB: the three stored members of the corpus's
// STORED.ARC (a text, an executable and a JPEG) concatenated and repeated,
// packed by the project's method 10 encoder; when the corpus is absent,
// generated mixed data (text, counting records, runs and noise). Every input
// is checked to decode to its original once before it is timed. Where zlib
// is present, its inflate of the same data (level 6, the same blocks) runs
// beside it as a reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extraction/decoders/method10.h"
#include "tools/encoders/method10_encoder.h"

#ifdef METHOD10_BENCH_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSmallInput = 2u << 20;
constexpr std::size_t kLargeInput = 32u << 20;

Bytes ReadCorpusFile(const std::string& name) {
  std::ifstream file(std::string(DEPLOYR_CORPUS_DIR) + "/" + name, std::ios::binary);
  if (!file) return {};
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::uint32_t Little32(const Bytes& b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// The data of the stored (method 2) members of an ARC-layout archive, one after the other.
Bytes StoredMembers(const Bytes& archive) {
  Bytes data;
  std::size_t at = 0;
  while (at + 29 <= archive.size() && archive[at] == 0x1A && archive[at + 1] != 0) {
    const std::uint32_t size = Little32(archive, at + 15);
    const std::size_t start = at + 29;
    if (start + size > archive.size()) break;
    if (archive[at + 1] == 2) {
      data.insert(data.end(), archive.begin() + static_cast<std::ptrdiff_t>(start),
                  archive.begin() + static_cast<std::ptrdiff_t>(start + size));
    }
    at = start + size;
  }
  return data;
}

Bytes GeneratedMixedData(std::size_t size) {
  const char* words[] = {"install ", "the ", "demo ", "disk ", "directory ", "drive ", "\r\n", "member "};
  std::mt19937 engine(10);
  Bytes out;
  while (out.size() < size) {
    switch (engine() % 4) {
      case 0:
        for (int k = 0; k < 2000; ++k) {
          const std::string w = words[engine() % 8];
          out.insert(out.end(), w.begin(), w.end());
        }
        break;
      case 1:
        for (std::uint32_t k = 0; k < 4000; ++k) {
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>((k * 5 + 0x4000) >> (8 * b)));
        }
        break;
      case 2:
        for (int k = 0; k < 50; ++k) out.insert(out.end(), 1 + engine() % 300, static_cast<std::uint8_t>(engine()));
        break;
      default:
        for (int k = 0; k < 8000; ++k) out.push_back(static_cast<std::uint8_t>(engine()));
        break;
    }
  }
  out.resize(size);
  return out;
}

Bytes Original(std::size_t size) {
  Bytes pieces = StoredMembers(ReadCorpusFile("STORED.ARC"));
  if (pieces.empty()) return GeneratedMixedData(size);
  Bytes repeated;
  repeated.reserve(size);
  while (repeated.size() < size) {
    const std::size_t n = std::min(pieces.size(), size - repeated.size());
    repeated.insert(repeated.end(), pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return repeated;
}

// The driver's loop: 32768-byte blocks of input, 32768 bytes of room per
// call. `sink` sees every call's output (it stands in for the file and the CRC).
template <class Sink>
void DecodeLikeTheDriver(const Bytes& stream, DecoderWorkspace& workspace, Sink&& sink) {
  std::vector<std::uint8_t> output(kBlockSize);
  method10::PrepareDecoder(workspace);
  std::size_t read = 0;
  bool finished = false;
  while (!finished) {
    std::size_t got = std::min(kBlockSize, stream.size() - read);
    const std::uint8_t* position = stream.data() + read;
    read += got;
    const bool lastInput = read == stream.size();
    do {
      std::uint16_t inCount = static_cast<std::uint16_t>(got);
      std::uint16_t outCount = static_cast<std::uint16_t>(kBlockSize);
      finished = method10::DecodeBlock(position, inCount, output.data(), outCount, workspace, lastInput);
      position += inCount;
      got -= inCount;
      sink(output.data(), outCount);
    } while (got > 0 && !finished);
  }
}

struct Input {
  Bytes Original;
  Bytes Stream;
  bool RoundTrips = false;
};

Input MakeInput(std::size_t size) {
  Input input;
  input.Original = Original(size);
  input.Stream = method10_encoder::Encode(input.Original);
  auto workspace = std::make_unique<DecoderWorkspace>();
  Bytes decoded;
  DecodeLikeTheDriver(input.Stream, *workspace,
                      [&](const std::uint8_t* p, std::uint16_t n) { decoded.insert(decoded.end(), p, p + n); });
  input.RoundTrips = decoded == input.Original;
  return input;
}

const Input& SmallInput() {
  static const Input input = MakeInput(kSmallInput);
  return input;
}

const Input& LargeInput() {
  static const Input input = MakeInput(kLargeInput);
  return input;
}

void RunDecoder(benchmark::State& state, const Input& input) {
  if (!input.RoundTrips) {
    state.SkipWithError("the stream does not decode to its original");
    return;
  }
  auto workspace = std::make_unique<DecoderWorkspace>();
  std::uint32_t check = 0;
  for (auto _ : state) {
    DecodeLikeTheDriver(input.Stream, *workspace, [&](const std::uint8_t* p, std::uint16_t n) {
      if (n > 0) check += p[n - 1];
    });
    benchmark::DoNotOptimize(check);
  }
  const double decoded = static_cast<double>(input.Original.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.Original.size()));
  state.counters["MB/s"] = benchmark::Counter(decoded * static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["expanded"] = decoded;
  state.counters["compressed"] = static_cast<double>(input.Stream.size());
}

void BM_Method10_2MB(benchmark::State& state) { RunDecoder(state, SmallInput()); }
void BM_Method10_32MB(benchmark::State& state) { RunDecoder(state, LargeInput()); }

BENCHMARK(BM_Method10_2MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method10_32MB)->Unit(benchmark::kMillisecond);

#ifdef METHOD10_BENCH_ZLIB
void BM_ZlibInflate_32MB(benchmark::State& state) {
  const Bytes& original = LargeInput().Original;
  uLongf packedSize = compressBound(static_cast<uLong>(original.size()));
  Bytes packed(packedSize);
  compress2(packed.data(), &packedSize, original.data(), static_cast<uLong>(original.size()), 6);
  packed.resize(packedSize);
  std::vector<std::uint8_t> output(kBlockSize);
  for (auto _ : state) {
    z_stream z{};
    inflateInit(&z);
    std::size_t read = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
      const std::size_t got = std::min(kBlockSize, packed.size() - read);
      z.next_in = packed.data() + read;
      z.avail_in = static_cast<uInt>(got);
      read += got;
      do {
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(kBlockSize);
        result = inflate(&z, Z_NO_FLUSH);
        benchmark::DoNotOptimize(output.data());
      } while (z.avail_in > 0 && result == Z_OK);
      if (result != Z_OK && result != Z_STREAM_END) break;
    }
    inflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original.size()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(original.size()) *
                                                  static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZlibInflate_32MB)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
