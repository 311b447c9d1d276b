// The two readers of a stream read least significant bit first (every
// method's bit order): the first bit of a value is its bit 0, and a value
// goes on into the next byte's low bits.
//
// BitReaderLsb, for the decoders of prefix codes (methods 11 and 106-109),
// holds the bits ahead in a 64-bit buffer refilled a whole word at a time.
// CodeReaderLsb, for the dictionary methods (10 and 101), whose decoders
// count as consumed only the bytes all of whose bits are taken, stands at a
// byte and the bits of it already taken: a whole code is read from a word
// loaded there while 8 bytes are left, and gathered byte by byte at the end
// of a call's input, where a code may go on in the next call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extraction/decoders/word_load.h"

// Invariant: the low Count bits of Bits are the next bits of the stream, the
// first in bit 0; Next is the first byte none of whose bits are counted. A
// refill may leave bits of the byte at Next above Count (they are that
// byte's low bits, and the next refill ORs the same bits in again), so a
// caller that keeps the buffer beyond the fast loop masks them off with
// KeepCountedBits.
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

// Invariant: BitOffset < 8 bits of the byte at In are taken, and the next
// bit of the stream is the next of that byte; no bit is read at InEnd. The
// bytes before In are consumed, the byte at In is not (even when some of its
// bits are taken): a call that stops there passes it again.
struct CodeReaderLsb {
  const std::uint8_t* In;
  const std::uint8_t* InEnd;
  unsigned BitOffset;  // 0 to 7
};

inline std::ptrdiff_t BytesLeft(const CodeReaderLsb& r) { return r.InEnd - r.In; }

// The next 57 bits or more, first bit lowest: two codes of up to 28 bits.
// Pre: BytesLeft >= 8.
inline std::uint64_t PeekWord(const CodeReaderLsb& r) { return LoadLittle64(r.In) >> r.BitOffset; }

// The next 17 bits or more (and the bits above them, which may be of no
// use). Pre: BytesLeft >= 3.
inline std::uint32_t PeekThreeBytes(const CodeReaderLsb& r) {
  const std::uint32_t bytes = BytesLeft(r) >= 8
                                  ? static_cast<std::uint32_t>(LoadLittle64(r.In))
                                  : r.In[0] | (std::uint32_t{r.In[1]} << 8) | (std::uint32_t{r.In[2]} << 16);
  return bytes >> r.BitOffset;
}

// Passes `count` bits that have been peeked.
inline void SkipBits(CodeReaderLsb& r, unsigned count) {
  const unsigned total = r.BitOffset + count;
  r.In += total / 8;
  r.BitOffset = total % 8;
}

// A value taken bit by bit, which may be begun in one call and finished in
// the next.
struct PartialBits {
  std::uint32_t Value;  // the bits taken so far, the first in bit 0
  unsigned Shift;       // where the next bit enters Value: the bits taken
  unsigned Missing;     // bits still to take
};

// Takes the missing bits of p, the rest of the byte at In or as many of its
// bits as are missing at a time, as far as the input goes: true once p has
// all its bits, false when the input has ended first (In == InEnd).
inline bool GatherBits(CodeReaderLsb& r, PartialBits& p) {
  while (p.Missing > 0) {
    if (r.In == r.InEnd) return false;
    const unsigned rest = 8u - r.BitOffset;
    const unsigned take = p.Missing < rest ? p.Missing : rest;
    p.Value |= ((std::uint32_t{*r.In} >> r.BitOffset) & ((1u << take) - 1u)) << p.Shift;
    p.Shift += take;
    p.Missing -= take;
    SkipBits(r, take);
  }
  return true;
}
