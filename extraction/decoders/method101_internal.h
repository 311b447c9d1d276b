// Method 101 internals that the tests and fuzz targets reach: the plain
// decoding path that the fast one is checked against.
#pragma once

#include <cstdint>

#include "extraction/decoders/decoder_interface.h"

namespace method101 {

// The same decoder as DecodeBlock without the entries' stored lengths: every
// string's chain is counted before it is written. Results, counts and state
// agree call by call.
bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

}  // namespace method101
