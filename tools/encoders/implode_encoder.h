// Encoder for methods 106-109 (Imploding): not part of the installer; it
// makes test and benchmark members for the decoder.
#pragma once

#include <cstdint>
#include <vector>

namespace implode_encoder {

// The member data for `data`: the two or three tree descriptions, then the
// bit stream of literals and matches. literalTree: literals are coded with a
// third tree and matches are at least 3 bytes long; largeDictionary: matches
// reach back up to 8192 bytes (else 4096).
std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data, bool literalTree, bool largeDictionary);

}  // namespace implode_encoder
