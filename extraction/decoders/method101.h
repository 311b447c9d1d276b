// Method 101 decoder. (The format notes stand in the .cpp.)
#pragma once

#include <cstdint>

#include "extraction/decoders/decoder_interface.h"

namespace method101 {

// Bytes of the workspace that this decoder's state takes at most (its
// state is asserted to fit them, and they the workspace); WorkspaceSize
// states them too.
inline constexpr std::uint16_t kWorkspaceBytes = 39900;
static_assert(kWorkspaceBytes <= kDecoderWorkspaceSize);
std::uint16_t WorkspaceSize();

void PrepareDecoder(DecoderWorkspace& workspace);

bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                 std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The same decoder as DecodeBlock without the walk for short strings, the
// entries' stored lengths, the fast loop and the index of clears in bursts,
// and with PartialClearPlain at every clear: every string's chain is
// counted before it is written. Results, counts and the dictionary agree
// call by call.
bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// For the tests: the dictionary a decoder's workspace holds, every code's
// prefix field (8192 of them: for an entry its prefix code; for a free code
// bit 15 and the link to the next free one; bit 14 and the link for a free
// code whose free mark a clear took; a single byte's own value) and the
// free-list head. Both paths keep them alike.
void ReadDictionary(const DecoderWorkspace& workspace, std::uint16_t* prefix, std::uint16_t& freeHead);

}  // namespace method101
