// Encoder for methods 106-109 (Imploding): not part of the installer; it
// makes test and benchmark members for the decoder.
//
// The trees come first in the stream, so the encoder reads the data twice:
// a pass that counts the symbols of the parse, then one that writes them.
// Each pass is StartPass, the data in pieces of any size with PassBytes,
// then FinishPass, which is false while another pass is wanted; the packed
// bytes gather in Output, which the caller takes (and clears) whenever it
// likes. The pieces do not change the result. Encode packs a whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/encoders/match_finder.h"

namespace implode_encoder {

struct Encoder {
  bool LiteralTree = false;     // literals are coded with a third tree, matches are at least 3 bytes
  bool LargeDictionary = false; // matches reach back up to 8192 bytes (else 4096)
  bool Writing = false;         // the second pass
  match_finder::MatchFinder Finder;
  std::size_t Next = 0;         // the first position of the buffer not yet parsed
  std::vector<std::uint32_t> LiteralCounts, LengthCounts, DistanceCounts;
  std::vector<std::uint8_t> LiteralLengths, LengthLengths, DistanceLengths;
  std::vector<std::uint16_t> LiteralCodes, LengthCodes, DistanceCodes;
  std::uint64_t BitBuffer = 0;
  unsigned BitCount = 0;
  std::vector<std::uint8_t> Output;  // packed bytes not yet taken
};

void StartEncoder(Encoder& encoder, bool literalTree, bool largeDictionary);
void StartPass(Encoder& encoder);
void PassBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count);
// True once the stream is complete; false when the data must pass again.
bool FinishPass(Encoder& encoder);

// The member data for `data`: the two or three tree descriptions, then the
// bit stream of literals and matches. literalTree: literals are coded with a
// third tree and matches are at least 3 bytes long; largeDictionary: matches
// reach back up to 8192 bytes (else 4096).
std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data, bool literalTree, bool largeDictionary);

}  // namespace implode_encoder
