// Encoder for method 101 (Shrinking), a tool for tests and benchmarks; the
// installer never uses it.
//
// It packs as a stream: StartEncoder, then EncodeBytes for the data in pieces
// of any size, then FinishEncoder; the packed bytes gather in Output, which
// the caller takes (and clears) whenever it likes. The pieces do not change
// the result. Encode packs a whole buffer at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/encoders/bit_writer.h"

namespace method101_encoder {

inline constexpr std::size_t kCodes = 8192;
inline constexpr std::size_t kChildSlots = 131072;  // the table of (prefix, byte) pairs

struct Encoder {
  // The decoder's dictionary: prefix (bit 15: free, with the link to the
  // next free entry below it) and suffix by code.
  std::vector<std::uint16_t> Prefix;
  std::vector<std::uint8_t> Suffix;
  std::vector<std::uint8_t> Usable;  // 1: in use, and its chain expands in the decoder
  std::vector<std::uint8_t> IsPrefix;  // the partial clear's marks
  // Children: (prefix code, byte) -> usable entry, open addressing by hash,
  // 0 for an empty slot (entry 0 is a literal, never a child); by entry, the
  // key of its pair (prefix * 256 + byte) that a look-up compares.
  std::vector<std::uint16_t> Children;
  std::vector<std::uint32_t> ChildKey;
  std::vector<std::uint32_t> ChildSlot;  // by usable entry: its slot
  std::uint16_t Head = 256;
  std::uint16_t PreviousCode = 256;  // the decoder's starting value: entry 256, free
  unsigned Width = 9;
  int Match = -1;  // the code matched so far; -1: none
  std::uint64_t Input = 0;  // bytes of data taken so far
  // Full table and a clear that freed too little: no more clears, no more
  // entries, until a deep clear (see the .cpp).
  bool Frozen = false;
  std::uint64_t WindowStart = 0;  // frozen: where the window being weighed began
  std::uint64_t WindowCodes = 0;  // and the codes written since
  bool DeepClearWanted = false;   // a window cost too much: clear deeply after the next single byte
  std::uint64_t LastDeepClear = 0;
  bit_writer::PendingBits Bits;
  std::vector<std::uint8_t> Room;    // the bit writer's, for a part of the data
  std::vector<std::uint8_t> Output;  // packed bytes not yet taken
};

void StartEncoder(Encoder& encoder);
void EncodeBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count);
void FinishEncoder(Encoder& encoder);

// LZW over 9- to 13-bit codes, least significant bit first. The width grows
// by escape + 1 just before the first code that needs it; when the
// dictionary is full the encoder sends escape + 2 (a partial clear) and goes
// on with the entries that the decoder frees, as long as clears free many;
// else it keeps the full dictionary (see the .cpp for the bounds). It keeps
// an exact model of the decoder's dictionary, free list included. Every
// byte costs at most one 13-bit code and a clear's share: the stream is at
// most about 13/8 of the data and a few bytes, and much less on runs.
std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data);

}  // namespace method101_encoder
