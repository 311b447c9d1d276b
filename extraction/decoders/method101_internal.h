// Method 101 internals that the tests, the fuzz target and the encoder reach:
// the plain decoding path that the fast one is checked against, and the
// partial clear, which the encoder runs on its copy of the dictionary.
#pragma once

#include <cstdint>

#include "extraction/decoders/decoder_interface.h"

namespace method101 {

// The same decoder as DecodeBlock without the walk for short strings, the
// entries' stored lengths and the fast loop, and with PartialClearPlain:
// every string's chain is counted before it is written. Results, counts and state agree call by call.
bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The partial clear: frees the leaves among codes freeHead - 1 down to 257
// and puts them at the front of the free list, lowest first. entryPrefix[k]
// is the prefix field of code 256 + k (bit 15: free, the link below it);
// marks has a byte per code 0..8192 whose top bit is the clear's mark, clear
// in 257..freeHead - 1 before and after; the clear leaves the other bits as
// they are (the decoder keeps its entries' lengths there).
void PartialClear(std::uint16_t* entryPrefix, std::uint8_t* marks, std::uint16_t& freeHead);

// The same clear, its marks and links made the plain way; the results agree.
void PartialClearPlain(std::uint16_t* entryPrefix, std::uint8_t* marks, std::uint16_t& freeHead);

// The dictionary a decoder's workspace holds: every code's prefix field
// (8192 of them: for an entry its prefix code; for a free code bit 15 and
// the link to the next free one; bit 14 and the link for a free code whose
// free mark a clear took; a single byte's own value) and the free-list head.
void ReadDictionary(const DecoderWorkspace& workspace, std::uint16_t* prefix, std::uint16_t& freeHead);

}  // namespace method101
