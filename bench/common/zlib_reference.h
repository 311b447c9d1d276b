// zlib as a speed reference beside the project's decoders (linked into
// benchmarks only): deflate at level 6, and inflate through the same
// 32768-byte blocks of input and room as the extraction driver's loop.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "bench/common/bench_inputs.h"

namespace bench {

// `original` deflated at level 6 in zlib's own format; empty if zlib fails.
Bytes Deflate6(const Bytes& original);

// Inflates `deflated` one 32768-byte block of input at a time (taken from
// where `from` says), one call per 32768 bytes of room; `sink(room, count)`
// sees every call's output. Returns the bytes produced, up to an error or
// the end of the stream.
template <class Sink>
std::size_t InflateLikeTheDriver(const Bytes& deflated, DriverBlocks& blocks, BlockInput from, Sink&& sink) {
  z_stream z{};
  inflateInit(&z);
  std::uint8_t* room = blocks.Room.data();
  std::size_t read = 0;
  std::size_t produced = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const std::size_t got = std::min(kBlockSize, deflated.size() - read);
      if (from == BlockInput::Copied) {
        if (got > 0) std::memcpy(blocks.Input.data(), deflated.data() + read, got);
        z.next_in = blocks.Input.data();
      } else {
        z.next_in = const_cast<Bytef*>(deflated.data() + read);
      }
      z.avail_in = static_cast<uInt>(got);
      read += got;
    }
    z.next_out = room;
    z.avail_out = static_cast<uInt>(kBlockSize);
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const std::size_t count = kBlockSize - z.avail_out;
    produced += count;
    sink(static_cast<const std::uint8_t*>(room), count);
  }
  inflateEnd(&z);
  return produced;
}

// The timed loop of a zlib benchmark: every iteration inflates `deflated`
// through InflateLikeTheDriver; the run stops with an error when a pass does
// not give `expanded` bytes. The caller sets the counters.
void TimeZlibInflate(benchmark::State& state, const Bytes& deflated, std::size_t expanded, BlockInput from);

}  // namespace bench
