// Method 11: what its decoder and its encoder share, the fixed table of
// distance codes and the rule for the number of low distance bits. (The
// format itself is described where the decoder is, method11.cpp.)
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace method11 {

inline constexpr unsigned kDistanceCodes = 64;

// The 64 distance codewords, first bit first, in code order (codes of one
// length go to their codewords in increasing order of the value read with
// the first bit as the least significant bit).
inline constexpr std::array<const char*, kDistanceCodes> kDistanceCodewords = {
    "000",
    "0100", "0010", "0011",
    "10000", "01100", "01010", "01110", "10001", "01101", "01011", "01111",
    "101000", "100100", "101100", "101010", "100110", "101110",
    "101001", "100101", "101101", "101011", "100111", "101111",
    "1100000", "1110000", "1101000", "1100100", "1110100", "1101100",
    "1100010", "1110010", "1101010", "1100110", "1110110", "1101110",
    "1100001", "1110001", "1101001", "1100101", "1110101", "1101101",
    "1100011", "1110011", "1101011", "1100111", "1110111", "1101111",
    "11110000", "11111000", "11110100", "11111100", "11110010", "11111010", "11110110", "11111110",
    "11110001", "11111001", "11110101", "11111101", "11110011", "11111011", "11110111", "11111111",
};

// A codeword as it lies in the stream: its first bit as bit 0.
struct DistanceCodeword {
  std::uint8_t Bits = 0;
  std::uint8_t Length = 0;
};

constexpr DistanceCodeword DistanceCodewordOf(unsigned code) {
  DistanceCodeword word;
  for (const char* c = kDistanceCodewords[code]; *c != '\0'; ++c) {
    if (*c == '1') word.Bits = static_cast<std::uint8_t>(word.Bits | (1u << word.Length));
    ++word.Length;
  }
  return word;
}

// The decoder's lookup: the code number for the next 8 bits of the stream
// (first bit as bit 0), and the length of each code.
struct DistanceCodeTable {
  std::array<std::uint8_t, 256> CodeByBits{};
  std::array<std::uint8_t, kDistanceCodes> Length{};
};

constexpr DistanceCodeTable MakeDistanceCodeTable() {
  DistanceCodeTable table;
  for (unsigned code = 0; code < kDistanceCodes; ++code) {
    const DistanceCodeword word = DistanceCodewordOf(code);
    table.Length[code] = word.Length;
    for (unsigned rest = 0; rest < (256u >> word.Length); ++rest) {
      table.CodeByBits[word.Bits | (rest << word.Length)] = static_cast<std::uint8_t>(code);
    }
  }
  return table;
}

inline constexpr DistanceCodeTable kDistanceCodeTable = MakeDistanceCodeTable();

// Number of low distance bits n for a match at p = PositionCount plus the
// bytes produced so far in the call: the position of the highest set bit
// of p div 32 (0 when that is 0), at most 7.
constexpr unsigned LowDistanceBits(std::uint32_t p) {
  const std::uint32_t units = p >> 5;
  if (units == 0) return 0;
  const unsigned highest = static_cast<unsigned>(std::bit_width(units)) - 1;
  return highest < 7 ? highest : 7;
}

}  // namespace method11
