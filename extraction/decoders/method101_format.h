// Method 101: what its decoder and its encoder share, the partial clear,
// which the encoder runs on its copy of the dictionary. (The format itself
// is described where the decoder is, method101.cpp.)
#pragma once

#include <cstdint>

namespace method101 {

// The partial clear: frees the leaves among codes freeHead - 1 down to 257
// and puts them at the front of the free list, lowest first. entryPrefix[k]
// is the prefix field of code 256 + k (bit 15: free, the link below it);
// marks has a byte per code 0..8192 whose top bit is the clear's mark, clear
// in 257..freeHead - 1 before and after; the clear leaves the other bits as
// they are (the decoder keeps its entries' lengths there).
void PartialClear(std::uint16_t* entryPrefix, std::uint8_t* marks, std::uint16_t& freeHead);

// The same clear, its marks and links made the plain way; the results agree.
void PartialClearPlain(std::uint16_t* entryPrefix, std::uint8_t* marks, std::uint16_t& freeHead);

}  // namespace method101
