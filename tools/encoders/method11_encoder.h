// Encoder for method 11 (not part of the installer): LZ77 matches of 3 to
// 255 bytes within the distances that the position allows, a prefix-code
// tree over the symbols in use sent as the stream's own tree, the fixed
// distance codes, and the end symbol.
//
// The tree comes first in the stream, so the encoder reads the data twice:
// a pass that counts the symbols of a quicker parse, then one that writes
// them. Each pass is StartPass, the data in pieces of any size with
// PassBytes, then FinishPass, which is false while another pass is wanted;
// the packed bytes gather in Output, which the caller takes (and clears)
// whenever it likes. The pieces do not change the result. Encode packs a
// whole buffer at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/encoders/match_finder.h"

namespace method11_encoder {

inline constexpr unsigned kSymbols = 510;

struct Code {
  std::uint64_t Bits = 0;  // first bit as bit 0
  unsigned Length = 0;
};

struct Encoder {
  enum class Pass { Counting, Writing };
  Pass Current = Pass::Counting;
  match_finder::MatchFinder Finder;
  std::size_t Next = 0;           // the first position of the buffer not yet parsed
  std::uint64_t Produced = 0;     // bytes of the data parsed in this pass
  std::uint32_t NextLength = 0;   // a match found at Next by a lazy step (0: none found yet)
  std::uint32_t NextDistance = 0;
  bool HaveNext = false;
  std::array<std::uint16_t, 256> Allowed{};  // the longest allowed match length up to each (0: none)
  std::array<std::uint64_t, kSymbols> Frequency{};
  std::array<bool, 256> Present{};         // byte values of the data
  std::array<Code, kSymbols> Codes{};
  std::uint64_t BitBuffer = 0;  // bits not yet in Output (fewer than 32 between calls)
  unsigned BitCount = 0;
  std::vector<std::uint8_t> Output;  // packed bytes not yet taken
};

void StartEncoder(Encoder& encoder);
void StartPass(Encoder& encoder);
void PassBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count);
// True once the stream is complete; false when the data must pass again.
bool FinishPass(Encoder& encoder);

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data);

}  // namespace method11_encoder
