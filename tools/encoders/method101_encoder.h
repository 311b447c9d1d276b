// Encoder for method 101 (Shrinking), a tool for tests and benchmarks; the
// installer never uses it.
#pragma once

#include <cstdint>
#include <vector>

namespace method101_encoder {

// LZW over 9- to 13-bit codes, least significant bit first. The width grows
// by escape + 1 just before the first code that needs it; when the
// dictionary is full the encoder sends escape + 2 (a partial clear) and goes
// on with the entries that the decoder frees. It keeps an exact model of the
// decoder's dictionary, free list included.
std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data);

}  // namespace method101_encoder
