// Method 11 decoder. (The format notes stand in the .cpp.)
#pragma once

#include <cstdint>

#include "extraction/decoders/decoder_interface.h"

namespace method11 {

// Bytes of the workspace that this decoder's state takes at most (its
// state is asserted to fit them, and they the workspace); WorkspaceSize
// states them too.
inline constexpr std::uint16_t kWorkspaceBytes = 17664;
static_assert(kWorkspaceBytes <= kDecoderWorkspaceSize);
std::uint16_t WorkspaceSize();

void PrepareDecoder(DecoderWorkspace& workspace);

bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                 std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The same decoder as DecodeBlock without its fast loop: every symbol walks
// the tree one bit at a time. Results, counts and state agree call by call.
bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

}  // namespace method11
