// Encoder for method 11 (not part of the installer): LZ77 matches of 3 to
// 255 bytes within the distances that the position allows, a prefix-code
// tree over the symbols in use sent as the stream's own tree, the fixed
// distance codes, and the end symbol.
#pragma once

#include <cstdint>
#include <vector>

namespace method11_encoder {

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data);

}  // namespace method11_encoder
