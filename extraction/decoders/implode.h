// Methods 106-109 decoder (Imploding). (The format notes stand in the .cpp.)
#pragma once

#include <cstdint>

#include "extraction/decoders/decoder_interface.h"

namespace implode {

// Bytes of the workspace that this decoder's state takes at most (its
// state is asserted to fit them, and they the workspace); WorkspaceSize
// states them too.
inline constexpr std::uint16_t kWorkspaceBytes = 22048;
static_assert(kWorkspaceBytes <= kDecoderWorkspaceSize);
std::uint16_t WorkspaceSize();

// literalTree: a third tree codes the literal bytes; largeDictionary: the
// 8192-byte dictionary (7 low distance bits instead of 6).
void PrepareDecoder(DecoderWorkspace& workspace, bool literalTree, bool largeDictionary);

bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                 std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The same decoder without the multi-bit lookup loop: every code walks the
// decoding tables one bit at a time. Results, counts and state agree with
// DecodeBlock call by call.
bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

}  // namespace implode
