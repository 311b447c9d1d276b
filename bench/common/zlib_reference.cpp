#include "bench/common/zlib_reference.h"

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

// Inflates `deflated` one 32768-byte block of input at a time, one call per
// 32768 bytes of room; `sink(room, count)` sees every call's output. Returns
// the bytes produced, up to an error or the end of the stream.
std::size_t InflateLikeTheDriver(const Bytes& deflated, HostBlocks& blocks, const LastByteSum& sink) {
  z_stream z{};
  inflateInit(&z);
  std::size_t read = 0;
  std::size_t produced = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const std::size_t got = std::min(kBlockSize, deflated.size() - read);
      if (got > 0) std::memcpy(blocks.Input, deflated.data() + read, got);
      z.next_in = blocks.Input;
      z.avail_in = static_cast<uInt>(got);
      read += got;
    }
    z.next_out = blocks.Output;
    z.avail_out = static_cast<uInt>(kBlockSize);
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const std::size_t count = kBlockSize - z.avail_out;
    produced += count;
    sink(blocks.Output, count);
  }
  inflateEnd(&z);
  return produced;
}

}  // namespace

Bytes Deflate6(const Bytes& original) {
  uLongf size = compressBound(static_cast<uLong>(original.size()));
  Bytes deflated(size);
  if (compress2(deflated.data(), &size, original.data(), static_cast<uLong>(original.size()), 6) != Z_OK) return {};
  deflated.resize(size);
  return deflated;
}

void TimeZlibInflate(benchmark::State& state, const Bytes& deflated, std::size_t expanded) {
  const auto blocks = std::make_unique<HostBlocks>();
  std::uint32_t check = 0;
  for (auto _ : state) {
    if (InflateLikeTheDriver(deflated, *blocks, LastByteSum{check}) != expanded) {
      state.SkipWithError("zlib's inflate does not give the original back");
    }
    benchmark::DoNotOptimize(check);
  }
}

}  // namespace bench
