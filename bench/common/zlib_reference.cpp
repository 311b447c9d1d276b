#include "bench/common/zlib_reference.h"

namespace bench {

Bytes Deflate6(const Bytes& original) {
  uLongf size = compressBound(static_cast<uLong>(original.size()));
  Bytes deflated(size);
  if (compress2(deflated.data(), &size, original.data(), static_cast<uLong>(original.size()), 6) != Z_OK) return {};
  deflated.resize(size);
  return deflated;
}

void TimeZlibInflate(benchmark::State& state, const Bytes& deflated, std::size_t expanded, BlockInput from) {
  DriverBlocks blocks;
  std::uint32_t check = 0;
  for (auto _ : state) {
    if (InflateLikeTheDriver(deflated, blocks, from, LastByteSum{check}) != expanded) {
      state.SkipWithError("zlib's inflate does not give the original back");
    }
    benchmark::DoNotOptimize(check);
  }
}

}  // namespace bench
