// zlib as a speed reference beside the project's decoders (linked into
// benchmarks only): deflate at level 6, and inflate through the same
// 32768-byte blocks of input and room as the extraction driver's loop.
#pragma once

#include <zlib.h>

#include "bench/common/bench_inputs.h"

namespace bench {

// `original` deflated at level 6 in zlib's own format; empty if zlib fails.
Bytes Deflate6(const Bytes& original);

// The timed loop of a zlib benchmark: every iteration inflates `deflated`
// as the driver's loop decodes, each 32768-byte block copied into an input
// block and inflated with 32768 bytes of room per call; the run stops with
// an error when a pass does not give `expanded` bytes. The caller sets the
// counters.
void TimeZlibInflate(benchmark::State& state, const Bytes& deflated, std::size_t expanded);

}  // namespace bench
