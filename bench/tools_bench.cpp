// The demo-disk builder's compression and the archive tester's decoding, per
// method, on the corpus's 2,426,368-byte TEST.EXE (taken out of PKZ110ES.ZIP
// by the tester's own decoding), beside zlib's deflate at level 6.
//
// Counters: "ratio" = packed bytes / original bytes (smaller is better),
// "packed" = packed bytes; "MB/s" (10^6 bytes of decoded output per second)
// is the tester's whole member decoding: 32768-byte
// input blocks, 32768 bytes of room per call, and the member's checksum
// (CRC-16 for the ARC-layout methods, CRC-32 for the ZIP-layout ones). zlib's
// rate is inflate of its level-6 stream into one buffer, with its Adler-32.
// Skips when the corpus is absent.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/common/bench_inputs.h"
#include "bench/common/zlib_reference.h"
#include "extraction/checksums.h"
#include "tools/arctester/member_decode.h"
#include "tools/diskbuilder/disk_builder.h"

namespace {

using bench::Bytes;

// The tester's decoding of `member` from its packed bytes in memory, handing
// the output to `write`; the tester checks the size and the checksum.
template <class Write>
arctester::DecodeOutcome DecodeWithTester(const arctester::MemberToDecode& member, const Bytes& packed,
                                          arctester::ExtractionBuffers& buffers, Write&& write) {
  std::size_t read = 0;
  return arctester::DecodeMember(
      member,
      [&](std::uint8_t* bytes, std::size_t count) {
        const std::size_t n = std::min(count, packed.size() - read);
        std::memcpy(bytes, packed.data() + read, n);
        read += n;
        return n;
      },
      write, buffers);
}

// TEST.EXE of PKZ110ES.ZIP (method 101), decoded; empty when unavailable.
const Bytes& TestExe() {
  static const Bytes data = [] {
    Bytes bytes;
    for (const bench::ZipMember& m : bench::ZipMembers(bench::ReadCorpusFile("PKZ110ES.ZIP"))) {
      if (m.Name != "TEST.EXE") continue;
      const arctester::MemberToDecode decode{static_cast<std::uint16_t>(m.Method), true,
                                             static_cast<std::uint32_t>(m.Data.size()), m.ExpandedSize, m.Crc};
      const auto buffers = arctester::AllocateExtractionBuffers();
      const auto outcome = DecodeWithTester(decode, m.Data, *buffers, [&bytes](const std::uint8_t* b, std::size_t n) {
        bytes.insert(bytes.end(), b, b + n);
        return true;
      });
      if (outcome.Status != arctester::DecodeStatus::Ok) bytes.clear();
    }
    return bytes;
  }();
  return data;
}

void CountPacked(benchmark::State& state, std::size_t packed, std::size_t original) {
  state.counters["packed"] = static_cast<double>(packed);
  bench::CountRatio(state, packed, original);
}

void BM_ToolsMethod(benchmark::State& state) {
  const auto method = static_cast<std::uint16_t>(state.range(0));
  const Bytes& data = TestExe();
  if (data.empty()) {
    state.SkipWithError("corpus absent (PKZ110ES.ZIP)");
    return;
  }
  const Bytes packed = diskbuilder::PackWith(method, data);
  const bool zip = method >= 100;
  arctester::MemberToDecode member;
  member.Method = method;
  member.ZipLayout = zip;
  member.CompressedSize = static_cast<std::uint32_t>(packed.size());
  member.ExpandedSize = static_cast<std::uint32_t>(data.size());
  member.Crc = zip ? Crc32Zip(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu : Crc16Arc(0, data.data(), data.size());
  const auto buffers = arctester::AllocateExtractionBuffers();
  for (auto _ : state) {
    const auto outcome = DecodeWithTester(member, packed, *buffers, [](const std::uint8_t*, std::size_t) { return true; });
    if (outcome.Status != arctester::DecodeStatus::Ok) {
      state.SkipWithError("the packed member does not decode back");
      return;
    }
    benchmark::DoNotOptimize(outcome.Crc);
  }
  bench::CountMegabytesPerSecond(state, data.size());
  CountPacked(state, packed.size(), data.size());
}
BENCHMARK(BM_ToolsMethod)->ArgName("method")->Arg(2)->Arg(10)->Arg(11)->Arg(101)->Arg(106)->Arg(107)->Arg(108)->Arg(109)
    ->Unit(benchmark::kMillisecond);

void BM_ZlibDeflate6(benchmark::State& state) {
  const Bytes& data = TestExe();
  if (data.empty()) {
    state.SkipWithError("corpus absent (PKZ110ES.ZIP)");
    return;
  }
  const Bytes packed = bench::Deflate6(data);
  Bytes out(data.size());
  for (auto _ : state) {
    uLongf outSize = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &outSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        outSize != data.size()) {
      state.SkipWithError("zlib round trip failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  bench::CountMegabytesPerSecond(state, data.size());
  CountPacked(state, packed.size(), data.size());
}
BENCHMARK(BM_ZlibDeflate6)->Unit(benchmark::kMillisecond);

}  // namespace
