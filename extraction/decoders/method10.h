// Method 10 decoder. (The format notes stand in the .cpp.)
#pragma once

#include <cstdint>
#include <span>

#include "extraction/decoders/decoder_interface.h"

namespace method10 {

// Bytes of the workspace that this decoder's state takes at most (its
// state is asserted to fit them, and they the workspace); WorkspaceSize
// states them too.
inline constexpr std::uint16_t kWorkspaceBytes = 40120;
static_assert(kWorkspaceBytes <= kDecoderWorkspaceSize);
std::uint16_t WorkspaceSize();

// Starts a member: empty dictionary, 1-bit codes in the flag format, no run
// pending, LastByte 0.
void PrepareDecoder(DecoderWorkspace& workspace);

// Decodes as much as input and room allow. A call that stops for room has
// filled it completely; one that stops for input has consumed every byte
// (a byte of which only some bits are used is not counted and must be passed
// again). Returns true at the end code, at the end of the last input (an
// incomplete last code is dropped), or where the stream is damaged beyond
// decoding: a code that names a cycle in the prefix chains, or a run marker
// of count 1 beyond the member's bytes written and 256 (the member stops
// there; its checksum then fails).
bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                 std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The same decoder without its fast paths: every string's chain is counted
// and passed through the run-length stage in pieces, and the sweep runs one
// counter at a time. Results, counts and state agree with DecodeBlock call
// by call.
bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The copies of the fast loop (all its forms: both code formats, the
// growing and the full dictionary) that this processor can run: the one for
// any processor of the family ("baseline"), and where the processor has
// BMI1 and BMI2 the one compiled for them ("bmi2"), which DecodeBlock takes
// then. Each agrees with DecodeBlockPlain call by call.
std::span<const FastVariant> FastVariants();

}  // namespace method10
