// The window of the last 8192 bytes produced before the current call's
// output, shared by the LZ77 decoders (method 11 and methods 106-109).
//
// Format notes:
// - Window[8191] is the byte produced just before Output[0]; a match of
//   distance D starting at output position p reads the byte D positions back
//   in the sequence of all bytes produced, which lies in the window while
//   D > p and in the output otherwise.
// - Copies run forward one byte at a time in effect, so a match may overlap
//   the bytes it writes (D = 1 repeats one byte).
// - The window is refreshed only by UpdateHistory, at the end of a call that
//   returns false; a call that finishes the member leaves it alone.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kHistorySize = 8192;

struct HistoryWindow {
  std::uint8_t Bytes[kHistorySize];  // oldest byte first; Bytes[8191] is the newest
};

// Sets every byte of the window (spaces for method 11, zeros for 106-109).
void FillHistory(HistoryWindow& window, std::uint8_t value);

// Writes `length` bytes at output + produced, each a copy of the byte
// `distance` (1 to 8192) positions before it in the sequence of all bytes
// produced (window, then output[0 .. produced-1]). The caller guarantees the
// room. Returns the new produced count.
std::uint32_t CopyMatch(const HistoryWindow& window, std::uint8_t* output, std::uint32_t produced,
                        std::uint32_t distance, std::uint32_t length);

// Moves the `produced` bytes that a call wrote at output into the window:
// the oldest bytes drop out, the window then ends with the last byte written.
void UpdateHistory(HistoryWindow& window, const std::uint8_t* output, std::uint32_t produced);
