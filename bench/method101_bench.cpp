// Method 101 decoder: MB of decoded output per second, through the driver's
// 32768-byte input blocks and 32768 bytes of room per call.
//
// Inputs: the TEST.EXE member (2,426,368 bytes) of the corpus's PKZ110ES.ZIP,
// and 32 MB made of the archive's shrunk members, decoded and repeated, then
// shrunk by the project's encoder (when the corpus is absent, 32 MB of
// generated text). Where zlib is present, its inflate of the same 32 MB
// (level 6, the same blocks) runs beside it as a reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extraction/decoders/method101.h"
#include "tools/encoders/method101_encoder.h"

#ifdef METHOD101_BENCH_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLargeInput = 32u << 20;

Bytes ReadCorpusFile(const std::string& name) {
  std::ifstream file(std::string(DEPLOYR_CORPUS_DIR) + "/" + name, std::ios::binary);
  if (!file) return {};
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::uint32_t Little(const Bytes& b, std::size_t at, unsigned width) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= std::uint32_t{b.at(at + i)} << (8 * i);
  return v;
}

struct Member {
  std::string Name;
  unsigned ZipMethod = 0;
  std::uint32_t ExpandedSize = 0;
  Bytes Data;
};

std::vector<Member> ZipMembers(const Bytes& archive) {
  std::vector<Member> members;
  std::size_t at = 0;
  while (at + 30 <= archive.size() && Little(archive, at, 4) == 0x04034B50) {
    Member m;
    m.ZipMethod = Little(archive, at + 8, 2);
    const std::uint32_t size = Little(archive, at + 18, 4);
    m.ExpandedSize = Little(archive, at + 22, 4);
    const unsigned nameLength = Little(archive, at + 26, 2);
    const unsigned extraLength = Little(archive, at + 28, 2);
    const std::size_t data = at + 30 + nameLength + extraLength;
    if (data + size > archive.size()) break;
    m.Name.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 30),
                  archive.begin() + static_cast<std::ptrdiff_t>(at + 30 + nameLength));
    m.Data.assign(archive.begin() + static_cast<std::ptrdiff_t>(data),
                  archive.begin() + static_cast<std::ptrdiff_t>(data + size));
    members.push_back(std::move(m));
    at = data + size;
  }
  return members;
}

// The driver's loop: 32768-byte blocks of input, 32768 bytes of room per
// call. `sink` sees every call's output (a checksum stands in for the file).
template <class Sink>
void DecodeLikeTheDriver(const Bytes& stream, DecoderWorkspace& workspace, Sink&& sink) {
  std::vector<std::uint8_t> output(kBlockSize);
  method101::PrepareDecoder(workspace);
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
      finished = method101::DecodeBlock(position, inCount, output.data(), outCount, workspace, lastInput);
      position += inCount;
      got -= inCount;
      sink(output.data(), outCount);
    } while (got > 0 && !finished);
  }
}

std::size_t DecodedSize(const Bytes& stream) {
  auto workspace = std::make_unique<DecoderWorkspace>();
  std::size_t total = 0;
  DecodeLikeTheDriver(stream, *workspace, [&](const std::uint8_t*, std::uint16_t n) { total += n; });
  return total;
}

Bytes DecodeAll(const Bytes& stream) {
  auto workspace = std::make_unique<DecoderWorkspace>();
  Bytes out;
  DecodeLikeTheDriver(stream, *workspace,
                      [&](const std::uint8_t* p, std::uint16_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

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

const Bytes& TestExeStream() {
  static const Bytes stream = [] {
    for (auto& m : ZipMembers(ReadCorpusFile("PKZ110ES.ZIP")))
      if (m.Name == "TEST.EXE" && m.ZipMethod == 1) return m.Data;
    return Bytes{};
  }();
  return stream;
}

const Bytes& LargeOriginal() {
  static const Bytes original = [] {
    Bytes pieces;
    for (auto& m : ZipMembers(ReadCorpusFile("PKZ110ES.ZIP"))) {
      if (m.ZipMethod != 1) continue;
      const Bytes decoded = DecodeAll(m.Data);
      pieces.insert(pieces.end(), decoded.begin(), decoded.end());
    }
    if (pieces.empty()) return GeneratedText(kLargeInput);
    Bytes repeated;
    repeated.reserve(kLargeInput);
    while (repeated.size() < kLargeInput) {
      const std::size_t n = std::min(pieces.size(), kLargeInput - repeated.size());
      repeated.insert(repeated.end(), pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return repeated;
  }();
  return original;
}

const Bytes& LargeStream() {
  static const Bytes stream = method101_encoder::Encode(LargeOriginal());
  return stream;
}

void RunDecoder(benchmark::State& state, const Bytes& stream) {
  if (stream.empty()) {
    state.SkipWithError("corpus absent");
    return;
  }
  auto workspace = std::make_unique<DecoderWorkspace>();
  const std::size_t expanded = DecodedSize(stream);
  std::uint32_t check = 0;
  for (auto _ : state) {
    DecodeLikeTheDriver(stream, *workspace, [&](const std::uint8_t* p, std::uint16_t n) {
      if (n > 0) check += p[n - 1];
    });
    benchmark::DoNotOptimize(check);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expanded));
  state.counters["expanded"] = static_cast<double>(expanded);
  state.counters["compressed"] = static_cast<double>(stream.size());
}

void BM_Method101_TestExe(benchmark::State& state) { RunDecoder(state, TestExeStream()); }
void BM_Method101_32MB(benchmark::State& state) { RunDecoder(state, LargeStream()); }

BENCHMARK(BM_Method101_TestExe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Method101_32MB)->Unit(benchmark::kMillisecond);

#ifdef METHOD101_BENCH_ZLIB
void BM_ZlibInflate_32MB(benchmark::State& state) {
  const Bytes& original = LargeOriginal();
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
}
BENCHMARK(BM_ZlibInflate_32MB)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
