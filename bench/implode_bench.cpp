// Methods 106-109 decoder: MB of decoded output per second, through the
// driver's 32768-byte blocks, beside zlib's inflate of the same original
// (compressed at level 6, inflated through 32768-byte blocks as well).
//
// Inputs: the TEST.EXE member (method 106) of the corpus's PKZ110EI.ZIP, and
// 32 MB of the stored members of STORED.ARC repeated, imploded by the
// project's encoder in the variants 106 and 109.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "extraction/decoders/implode.h"
#include "extraction/decoders/implode_internal.h"
#include "tools/encoders/implode_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& name) {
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
  unsigned Method = 0;  // ZIP: 100 + method + ((flags & 6) >> 1); ARC: the method byte
  Bytes Data;
};

std::vector<Member> ZipMembers(const Bytes& archive) {
  std::vector<Member> members;
  std::size_t at = 0;
  while (at + 30 <= archive.size() && Little(archive, at, 4) == 0x04034B50) {
    const unsigned flags = Little(archive, at + 6, 2);
    const unsigned method = Little(archive, at + 8, 2);
    const std::uint32_t size = Little(archive, at + 18, 4);
    const unsigned nameLength = Little(archive, at + 26, 2);
    const unsigned extraLength = Little(archive, at + 28, 2);
    const std::size_t data = at + 30 + nameLength + extraLength;
    Member m;
    m.Name.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 30),
                  archive.begin() + static_cast<std::ptrdiff_t>(at + 30 + nameLength));
    m.Method = 100 + method + ((flags & 6) >> 1);
    m.Data.assign(archive.begin() + static_cast<std::ptrdiff_t>(data),
                  archive.begin() + static_cast<std::ptrdiff_t>(data + size));
    members.push_back(std::move(m));
    at = data + size;
  }
  return members;
}

std::vector<Member> ArcMembers(const Bytes& archive) {
  std::vector<Member> members;
  std::size_t at = 0;
  while (at + 29 <= archive.size() && archive[at] == 0x1A && archive[at + 1] != 0) {
    const std::uint32_t size = Little(archive, at + 15, 4);
    Member m;
    m.Method = archive[at + 1];
    m.Data.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 29),
                  archive.begin() + static_cast<std::ptrdiff_t>(at + 29 + size));
    members.push_back(std::move(m));
    at += 29 + size;
  }
  return members;
}

// Decodes as the driver does: 32768-byte input blocks, 32768 bytes of room
// per call. Returns the bytes produced.
std::size_t ImplodeDecode(const Bytes& data, bool literalTree, bool largeDictionary, DecoderWorkspace& workspace,
                          std::uint8_t* room) {
  implode::PrepareDecoder(workspace, literalTree, largeDictionary);
  std::size_t produced = 0;
  std::size_t read = 0;
  bool finished = false;
  while (!finished) {
    std::size_t got = std::min<std::size_t>(kBlockSize, data.size() - read);
    const std::uint8_t* position = data.data() + read;
    read += got;
    const bool last = read == data.size();
    do {
      std::uint16_t inCount = static_cast<std::uint16_t>(got);
      std::uint16_t outCount = static_cast<std::uint16_t>(kBlockSize);
      finished = implode::DecodeBlock(position, inCount, room, outCount, workspace, last);
      position += inCount;
      got -= inCount;
      produced += outCount;
      benchmark::DoNotOptimize(room[0]);
    } while (got > 0 && !finished);
  }
  return produced;
}

Bytes Deflate(const Bytes& original) {
  uLongf size = compressBound(static_cast<uLong>(original.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, original.data(), static_cast<uLong>(original.size()), 6) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  out.resize(size);
  return out;
}

std::size_t Inflate(const Bytes& compressed, std::uint8_t* room) {
  z_stream stream{};
  inflateInit(&stream);
  std::size_t produced = 0;
  std::size_t read = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      const std::size_t got = std::min<std::size_t>(kBlockSize, compressed.size() - read);
      stream.next_in = const_cast<Bytef*>(compressed.data() + read);
      stream.avail_in = static_cast<uInt>(got);
      read += got;
    }
    stream.next_out = room;
    stream.avail_out = static_cast<uInt>(kBlockSize);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    produced += kBlockSize - stream.avail_out;
    benchmark::DoNotOptimize(room[0]);
  }
  inflateEnd(&stream);
  return produced;
}

struct Sample {
  bool Ready = false;
  Bytes Imploded;
  bool LiteralTree = false;
  bool LargeDictionary = false;
  Bytes Original;
  Bytes Deflated;
};

Sample MakeSample(Bytes imploded, bool literalTree, bool largeDictionary) {
  Sample s;
  s.Imploded = std::move(imploded);
  s.LiteralTree = literalTree;
  s.LargeDictionary = largeDictionary;
  auto workspace = std::make_unique<DecoderWorkspace>();
  Bytes room(kBlockSize);
  // The original, decoded once.
  implode::PrepareDecoder(*workspace, literalTree, largeDictionary);
  std::size_t read = 0;
  bool finished = false;
  while (!finished) {
    std::uint16_t inCount = static_cast<std::uint16_t>(std::min<std::size_t>(kBlockSize, s.Imploded.size() - read));
    std::uint16_t outCount = static_cast<std::uint16_t>(kBlockSize);
    finished = implode::DecodeBlock(s.Imploded.data() + read, inCount, room.data(), outCount, *workspace,
                                    read + inCount == s.Imploded.size());
    read += inCount;
    s.Original.insert(s.Original.end(), room.begin(), room.begin() + outCount);
  }
  s.Deflated = Deflate(s.Original);
  s.Ready = true;
  return s;
}

const Sample& TestExe() {
  static const Sample sample = [] {
    for (Member& m : ZipMembers(ReadFile("PKZ110EI.ZIP"))) {
      if (m.Name == "TEST.EXE" && m.Method == 106) return MakeSample(std::move(m.Data), false, false);
    }
    return Sample{};
  }();
  return sample;
}

Bytes MixedOriginal() {
  Bytes stored;
  for (const Member& m : ArcMembers(ReadFile("STORED.ARC"))) {
    if (m.Method == 2) stored.insert(stored.end(), m.Data.begin(), m.Data.end());
  }
  Bytes out;
  if (stored.empty()) return out;
  constexpr std::size_t kSize = 32u << 20;
  while (out.size() < kSize) out.insert(out.end(), stored.begin(), stored.end());
  out.resize(kSize);
  return out;
}

const Sample& Mixed(bool literalTree, bool largeDictionary) {
  static const Bytes original = MixedOriginal();
  static Sample samples[4];
  Sample& s = samples[(literalTree ? 2 : 0) + (largeDictionary ? 1 : 0)];
  if (!s.Ready && !original.empty()) {
    s = MakeSample(implode_encoder::Encode(original, literalTree, largeDictionary), literalTree, largeDictionary);
    if (s.Original != original) throw std::runtime_error("round trip failed");
  }
  return s;
}

void RunImplode(benchmark::State& state, const Sample& s, bool bitWalk = false) {
  if (!s.Ready) {
    state.SkipWithError("corpus absent");
    return;
  }
  auto workspace = std::make_unique<DecoderWorkspace>();
  Bytes room(kBlockSize);
  for (auto _ : state) {
    std::size_t produced;
    if (bitWalk) {
      // The plain path alone, for comparison.
      implode::PrepareDecoder(*workspace, s.LiteralTree, s.LargeDictionary);
      implode::internal::UseBitWalkOnly(*workspace);
      std::size_t read = 0;
      bool finished = false;
      produced = 0;
      while (!finished) {
        std::uint16_t inCount = static_cast<std::uint16_t>(std::min<std::size_t>(kBlockSize, s.Imploded.size() - read));
        std::uint16_t outCount = static_cast<std::uint16_t>(kBlockSize);
        finished = implode::DecodeBlock(s.Imploded.data() + read, inCount, room.data(), outCount, *workspace,
                                        read + inCount == s.Imploded.size());
        read += inCount;
        produced += outCount;
      }
    } else {
      produced = ImplodeDecode(s.Imploded, s.LiteralTree, s.LargeDictionary, *workspace, room.data());
    }
    if (produced != s.Original.size()) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.Original.size()));
  state.counters["ratio"] = static_cast<double>(s.Imploded.size()) / static_cast<double>(s.Original.size());
}

void RunInflate(benchmark::State& state, const Sample& s) {
  if (!s.Ready) {
    state.SkipWithError("corpus absent");
    return;
  }
  Bytes room(kBlockSize);
  for (auto _ : state) {
    if (Inflate(s.Deflated, room.data()) != s.Original.size()) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.Original.size()));
  state.counters["ratio"] = static_cast<double>(s.Deflated.size()) / static_cast<double>(s.Original.size());
}

void BM_TestExe_Implode106(benchmark::State& state) { RunImplode(state, TestExe()); }
void BM_TestExe_Implode106_BitWalk(benchmark::State& state) { RunImplode(state, TestExe(), true); }
void BM_TestExe_Inflate6(benchmark::State& state) { RunInflate(state, TestExe()); }
void BM_Mixed32MB_Implode106(benchmark::State& state) { RunImplode(state, Mixed(false, false)); }
void BM_Mixed32MB_Implode109(benchmark::State& state) { RunImplode(state, Mixed(true, true)); }
void BM_Mixed32MB_Implode109_BitWalk(benchmark::State& state) { RunImplode(state, Mixed(true, true), true); }
void BM_Mixed32MB_Inflate6(benchmark::State& state) { RunInflate(state, Mixed(false, false)); }

}  // namespace

BENCHMARK(BM_TestExe_Implode106)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestExe_Implode106_BitWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestExe_Inflate6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed32MB_Implode106)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed32MB_Implode109)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed32MB_Implode109_BitWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed32MB_Inflate6)->Unit(benchmark::kMillisecond);
