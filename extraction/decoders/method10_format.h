// Method 10: the facts of the format that its decoder and its encoder share.
// (The format itself is described where the decoder is, method10.cpp.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace method10 {

inline constexpr unsigned kMaxEntry = 7935;             // highest entry number
inline constexpr std::size_t kEntries = kMaxEntry + 1;  // tables indexed 0..7935, entry 0 unused
inline constexpr unsigned kWindowCodes = 500;           // the codes whose kinds choose the format
inline constexpr std::uint16_t kFlagFormatBelow = 375;  // dictionary codes among them for the flag format
inline constexpr std::uint8_t kMaxCodeBits = 13;
inline constexpr unsigned kLiteralBias = 256;           // the other format: value = r - 256
inline constexpr std::uint8_t kRunMarker = 0x90;
inline constexpr std::uint8_t kNewAge = 2;   // the counter of an entry just made
inline constexpr std::uint8_t kUsedAge = 4;  // the counter of every entry on a chain expanded
static_assert(kEntries == 7935 + 1);
static_assert((1u << kMaxCodeBits) - kLiteralBias == kEntries, "13 bits reach every entry in both formats");

// The recycling sweep of a full dictionary over the Age counters of entries
// 1..7935 (age[0] is never read): from the entry after reuseCursor, each
// visited counter drops by 1 (0 wraps to 255), and the sweep stops at the
// counter that has just become 0, or after 7935 visits. Returns the entry
// with the lowest counter visited (the first of equal ones); reuseCursor
// becomes the last entry visited. SweepEntries visits one counter at a time;
// the faster forms in method10_sweep.h give the same results and counters.
unsigned SweepEntries(std::uint8_t* age, std::uint16_t& reuseCursor);

}  // namespace method10
