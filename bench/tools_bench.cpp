// The demo-disk builder's compression and the archive tester's decoding, per
// method, on the corpus's 2,426,368-byte TEST.EXE (taken out of SHRUNK.ZIP
// through the extraction core), beside zlib's deflate at level 6.
//
// Counters: "ratio" = packed bytes / original bytes (smaller is better),
// "packed" = packed bytes; "MB/s" (10^6 bytes of decoded output per second)
// is the tester's whole member decoding, the extraction core's block loop:
// 32768-byte input blocks, 32768 bytes of room per call, and the member's
// checksum (CRC-16 for the ARC-layout methods, CRC-32 for the ZIP-layout
// ones). zlib's rate is inflate of its level-6 stream into one buffer, with
// its Adler-32. Skips when the corpus is absent.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/common/bench_inputs.h"
#include "bench/common/zlib_reference.h"
#include "extraction/checksums.h"
#include "extraction/member_decoding.h"
#include "extraction/member_headers.h"
#include "tests/common/decode_harness.h"
#include "tools/diskbuilder/disk_builder.h"

namespace {

using bench::Bytes;

// TEST.EXE of SHRUNK.ZIP (method 101), decoded and checked; empty when unavailable.
const Bytes& TestExe() {
  static const Bytes data = [] {
    for (const bench::ArchiveMember& m : testing_support::ReadZipMembers(bench::ReadCorpusFile("SHRUNK.ZIP"))) {
      if (m.Name != "TEST.EXE") continue;
      const testing_support::CoreRun run =
          testing_support::DecodeThroughCore(m.Method, m.Data, m.ExpandedSize, MemberChecksum::Crc32Zip);
      if (run.Outcome.End == MemberEnd::Finished && run.Outcome.Checksum == m.Crc && run.Output.size() == m.ExpandedSize) {
        return run.Output;
      }
    }
    return Bytes{};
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
    state.SkipWithError("corpus absent (SHRUNK.ZIP)");
    return;
  }
  const Bytes packed = diskbuilder::PackWith(method, data);
  const bool zip = MethodAccepted(method, true);
  const std::uint32_t crc = zip ? Crc32Zip(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu
                                : Crc16Arc(0, data.data(), data.size());
  const MemberCoding member{method, static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(data.size()),
                            LayoutChecksum(zip)};
  const auto blocks = std::make_unique<HostBlocks>();
  for (auto _ : state) {
    PrepareMethod(method, blocks->Workspace);
    const MemberOutcome outcome = DecodeMember(member, blocks->View(), MemorySource(packed.data(), packed.size()),
                                               [](const std::uint8_t*, std::size_t) { return true; });
    if (outcome.End != MemberEnd::Finished || outcome.Checksum != crc || outcome.Written != data.size()) {
      state.SkipWithError("the packed member does not decode back");
      return;
    }
    benchmark::DoNotOptimize(outcome.Checksum);
  }
  bench::CountMegabytesPerSecond(state, data.size());
  CountPacked(state, packed.size(), data.size());
}
BENCHMARK(BM_ToolsMethod)->ArgName("method")->Arg(2)->Arg(10)->Arg(11)->Arg(101)->Arg(106)->Arg(107)->Arg(108)->Arg(109)
    ->Unit(benchmark::kMillisecond);

void BM_ZlibDeflate6(benchmark::State& state) {
  const Bytes& data = TestExe();
  if (data.empty()) {
    state.SkipWithError("corpus absent (SHRUNK.ZIP)");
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
