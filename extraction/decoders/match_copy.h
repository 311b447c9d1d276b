// The match copy of the LZ77 fast loops (method 11, methods 106-109), for a
// match whose source lies wholly in the current output: whole words where
// the distance allows, so the copy may write past the match's end.
//
// Format note: the bytes come out as if copied forward one at a time, so a
// distance shorter than the length repeats the last `distance` bytes. A
// distance of 16 or more copies 16 bytes per step, 8 or more 8 bytes; 1
// repeats one byte; 2 to 7 first write 8 bytes one at a time, after which
// the output repeats with a period of the distance, so every later step
// copies 8 bytes from a whole number of periods back (at least 8 bytes).
#pragma once

#include <cstdint>
#include <cstring>

#include "extraction/decoders/word_load.h"

// Bytes a fast copy may write beyond the end of its match.
inline constexpr std::uint32_t kMatchCopySlack = 15;

// Pre: 1 <= distance <= bytes already written before `write` in the same
// buffer, and length + kMatchCopySlack bytes of room at `write`.
inline void CopyMatchFast(std::uint8_t* write, std::uint32_t distance, std::uint32_t length) {
  const std::uint8_t* source = write - distance;
  std::uint8_t* const end = write + length;
  if (distance >= 16) {
    do {
      Copy8(write, source);
      Copy8(write + 8, source + 8);
      write += 16;
      source += 16;
    } while (write < end);
    return;
  }
  if (distance >= 8) {
    do {
      Copy8(write, source);
      write += 8;
      source += 8;
    } while (write < end);
    return;
  }
  if (distance == 1) {
    std::memset(write, *source, length);
    return;
  }
  for (unsigned i = 0; i < 8; ++i) write[i] = source[i];
  const std::uint32_t period = distance * ((8 + distance - 1) / distance);  // 8 to 14
  for (write += 8; write < end; write += 8) Copy8(write, write - period);
}
