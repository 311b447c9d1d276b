// The bit reader of the fast decoding loops: a stream read least significant
// bit first (every method's bit order), held in a 64-bit buffer that is
// refilled a whole word at a time.
//
// Invariant: the low Count bits of Bits are the next bits of the stream, the
// first in bit 0; Next is the first byte none of whose bits are counted. A
// refill may leave bits of the byte at Next above Count (they are that
// byte's low bits, and the next refill ORs the same bits in again), so a
// caller that keeps the buffer beyond the fast loop masks them off with
// KeepCountedBits.
#pragma once

#include <cstdint>

#include "extraction/decoders/word_load.h"

struct BitReaderLsb {
  std::uint64_t Bits = 0;
  unsigned Count = 0;  // 0 to 63
  const std::uint8_t* Next = nullptr;
};

// Pre: 8 bytes can be read at Next. After: Count >= 56, so that any 56 bits
// can be taken without another refill.
inline void RefillWord(BitReaderLsb& r) {
  r.Bits |= LoadLittle64(r.Next) << r.Count;
  r.Next += (63 - r.Count) >> 3;
  r.Count |= 56;
}

// The next `count` bits (at most 32, and at most Count), first bit lowest.
inline std::uint32_t PeekBits(const BitReaderLsb& r, unsigned count) {
  return static_cast<std::uint32_t>(r.Bits & ((std::uint64_t{1} << count) - 1));
}

inline void DropBits(BitReaderLsb& r, unsigned count) {
  r.Bits >>= count;
  r.Count -= count;
}

inline std::uint32_t TakeBits(BitReaderLsb& r, unsigned count) {
  const std::uint32_t value = PeekBits(r, count);
  DropBits(r, count);
  return value;
}

// Clears the bits above Count, which a refill may have left there.
inline void KeepCountedBits(BitReaderLsb& r) { r.Bits &= (std::uint64_t{1} << r.Count) - 1; }
