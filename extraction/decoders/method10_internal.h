// Method 10 internals that the tests, the fuzz target and the encoder reach:
// the plain decoding path that the fast one is checked against, and the
// recycling sweep of a full dictionary, which the encoder runs on its copy
// of the counters.
#pragma once

#include <cstdint>

#include "extraction/decoders/decoder_interface.h"

namespace method10 {

// The same decoder as DecodeBlock without its fast paths: every string's
// chain is counted and passed through the run-length stage in pieces, and
// the sweep runs one counter at a time. Results, counts and state agree call
// by call.
bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The recycling sweep over the Age counters of entries 1..7935 (age[0] is
// never read): from the entry after reuseCursor, each visited counter drops
// by 1 (0 wraps to 255), and the sweep stops at the counter that has just
// become 0, or after 7935 visits. Returns the entry with the lowest counter
// visited (the first of equal ones); reuseCursor becomes the last entry
// visited. SweepEntries visits one counter at a time, RecycleEntry eight at a
// time where it can; both give the same results and counters.
unsigned SweepEntries(std::uint8_t* age, std::uint16_t& reuseCursor);
unsigned RecycleEntry(std::uint8_t* age, std::uint16_t& reuseCursor);

}  // namespace method10
