// Method 10 decoder. (The format notes stand in the .cpp.)
#pragma once

#include <cstdint>

#include "extraction/decoders/decoder_interface.h"

namespace method10 {

// Bytes of the workspace that this decoder's state takes at most (its
// state is asserted to fit them, and they the workspace); WorkspaceSize
// states them too.
inline constexpr std::uint16_t kWorkspaceBytes = 40040;
static_assert(kWorkspaceBytes <= kDecoderWorkspaceSize);
std::uint16_t WorkspaceSize();

// Starts a member: empty dictionary, 1-bit codes in the flag format, no run
// pending, LastByte 0.
void PrepareDecoder(DecoderWorkspace& workspace);

// Decodes as much as input and room allow. A call that stops for room has
// filled it completely; one that stops for input has consumed every byte
// (a byte of which only some bits are used is not counted and must be passed
// again). Returns true at the end code, at the end of the last input (an
// incomplete last code is dropped), or when a code names a cycle in the
// prefix chains (the member stops there; its checksum then fails).
bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                 std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

}  // namespace method10
