// Method 11 decoding speed in MB of decoded output per second, through the
// driver's 32768-byte blocks of input and room, beside zlib's inflate of the
// same data deflated at level 6 (a speed reference only). The data is the
// stored members of the corpus's STORED.ARC, concatenated and repeated, or
// generated mixed data when the corpus is absent.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extraction/decoders/method11.h"
#include "tools/encoders/method11_encoder.h"

namespace {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The data of the archive's members (ARC layout, all stored).
std::vector<std::uint8_t> StoredMembers() {
  const std::vector<std::uint8_t> a = ReadFile(std::string(DEPLOYR_CORPUS_DIR) + "/STORED.ARC");
  std::vector<std::uint8_t> data;
  std::size_t at = 0;
  while (at + 29 <= a.size() && a[at] == 0x1A && a[at + 1] != 0) {
    const std::uint32_t size = a[at + 15] | (a[at + 16] << 8) | (a[at + 17] << 16) | (std::uint32_t{a[at + 18]} << 24);
    if (at + 29 + size > a.size()) break;
    data.insert(data.end(), a.begin() + static_cast<long>(at + 29), a.begin() + static_cast<long>(at + 29 + size));
    at += 29 + size;
  }
  return data;
}

std::vector<std::uint8_t> GeneratedMixed(std::size_t size) {
  static const char* const kWords[] = {"installer ", "archive ", "member ", "the ", "of ", "window ", "disk ",
                                       "demo\r\n", "copy ", "bytes ", "and "};
  std::mt19937 engine(1);
  std::vector<std::uint8_t> data;
  while (data.size() < size) {
    const unsigned kind = engine() % 3;
    for (std::size_t k = 0; k < 2000; ++k) {
      if (kind == 0) {
        for (const char* c = kWords[engine() % 11]; *c != '\0'; ++c) data.push_back(static_cast<std::uint8_t>(*c));
      } else if (kind == 1) {
        data.push_back(static_cast<std::uint8_t>(k * 4 + engine() % 3));
      } else {
        data.push_back(static_cast<std::uint8_t>(engine() % 64));
      }
    }
  }
  return data;
}

struct Sample {
  std::vector<std::uint8_t> Original;
  std::vector<std::uint8_t> Method11;
  std::vector<std::uint8_t> Deflated;
};

const Sample& SampleOf(std::size_t size) {
  static std::map<std::size_t, Sample> samples;
  auto found = samples.find(size);
  if (found != samples.end()) return found->second;
  Sample s;
  std::vector<std::uint8_t> source = StoredMembers();
  if (source.empty()) source = GeneratedMixed(size);
  while (s.Original.size() < size) {
    s.Original.insert(s.Original.end(), source.begin(),
                      source.begin() + static_cast<long>(std::min(source.size(), size - s.Original.size())));
  }
  s.Method11 = method11_encoder::Encode(s.Original);
  uLongf deflatedSize = compressBound(static_cast<uLong>(s.Original.size()));
  s.Deflated.resize(deflatedSize);
  compress2(s.Deflated.data(), &deflatedSize, s.Original.data(), static_cast<uLong>(s.Original.size()), 6);
  s.Deflated.resize(deflatedSize);
  std::fprintf(stderr, "%zu bytes: method 11 %zu bytes, deflate level 6 %zu bytes\n", s.Original.size(),
               s.Method11.size(), s.Deflated.size());
  return samples.emplace(size, std::move(s)).first->second;
}

// The driver's loop: 32768-byte blocks of input, 32768 bytes of room per call.
std::size_t DecodeMethod11(const std::vector<std::uint8_t>& stream, DecoderWorkspace& workspace,
                           std::uint8_t* input, std::uint8_t* output, std::uint32_t& check) {
  method11::PrepareDecoder(workspace);
  std::size_t read = 0;
  std::size_t produced = 0;
  bool finished = false;
  while (!finished) {
    const std::size_t got = std::min<std::size_t>(kBlockSize, stream.size() - read);
    std::copy(stream.begin() + static_cast<long>(read), stream.begin() + static_cast<long>(read + got), input);
    read += got;
    const bool last = read == stream.size();
    std::size_t position = 0;
    std::size_t left = got;
    do {
      std::uint16_t inCount = static_cast<std::uint16_t>(left);
      std::uint16_t outCount = static_cast<std::uint16_t>(kBlockSize);
      finished = method11::DecodeBlock(input + position, inCount, output, outCount, workspace, last);
      position += inCount;
      left -= inCount;
      produced += outCount;
      if (outCount > 0) check += output[outCount - 1];
    } while (left > 0 && !finished);
  }
  return produced;
}

std::size_t Inflate(const std::vector<std::uint8_t>& deflated, std::uint8_t* input, std::uint8_t* output,
                    std::uint32_t& check) {
  z_stream z{};
  inflateInit(&z);
  std::size_t read = 0;
  std::size_t produced = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const std::size_t got = std::min<std::size_t>(kBlockSize, deflated.size() - read);
      std::copy(deflated.begin() + static_cast<long>(read), deflated.begin() + static_cast<long>(read + got), input);
      read += got;
      z.next_in = input;
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = output;
    z.avail_out = static_cast<uInt>(kBlockSize);
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const std::size_t out = kBlockSize - z.avail_out;
    produced += out;
    if (out > 0) check += output[out - 1];
  }
  inflateEnd(&z);
  return produced;
}

void BM_Method11(benchmark::State& state) {
  const Sample& s = SampleOf(static_cast<std::size_t>(state.range(0)));
  auto workspace = std::make_unique<DecoderWorkspace>();
  std::vector<std::uint8_t> input(kBlockSize), output(kBlockSize);
  std::uint32_t check = 0;
  for (auto _ : state) {
    const std::size_t produced = DecodeMethod11(s.Method11, *workspace, input.data(), output.data(), check);
    if (produced != s.Original.size()) state.SkipWithError("wrong size");
  }
  benchmark::DoNotOptimize(check);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.Original.size()));
  state.counters["ratio"] = static_cast<double>(s.Method11.size()) / static_cast<double>(s.Original.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  const Sample& s = SampleOf(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> input(kBlockSize), output(kBlockSize);
  std::uint32_t check = 0;
  for (auto _ : state) {
    const std::size_t produced = Inflate(s.Deflated, input.data(), output.data(), check);
    if (produced != s.Original.size()) state.SkipWithError("wrong size");
  }
  benchmark::DoNotOptimize(check);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.Original.size()));
  state.counters["ratio"] = static_cast<double>(s.Deflated.size()) / static_cast<double>(s.Original.size());
}

BENCHMARK(BM_Method11)->Arg(2 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(2 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
