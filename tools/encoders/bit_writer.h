// The bit writer of the LZW encoders (methods 10 and 101): fields least
// significant bit first, stored a word at a time into room reserved for a
// piece of the data, so that no field checks the room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extraction/decoders/word_load.h"

namespace bit_writer {

// Bits not yet in a whole byte, kept from one piece to the next (fewer than 8).
struct PendingBits {
  std::uint64_t Buffer = 0;
  unsigned Count = 0;
};

// The writer while a piece is packed; the output's bytes cannot alias it.
struct BitWriter {
  std::uint8_t* At;  // the next whole byte
  std::uint64_t Buffer;
  unsigned Count;
};

// Reserves room for `maxBytes` more whole bytes (and a word of slack) at the
// end of `output`.
inline BitWriter OpenBits(std::vector<std::uint8_t>& output, const PendingBits& pending, std::size_t maxBytes) {
  const std::size_t written = output.size();
  output.resize(written + maxBytes + 8);
  return {output.data() + written, pending.Buffer, pending.Count};
}

// Gives the reserved room back: `output` ends with the bytes written.
inline void CloseBits(std::vector<std::uint8_t>& output, const BitWriter& w, PendingBits& pending) {
  output.resize(static_cast<std::size_t>(w.At - output.data()));
  pending = {w.Buffer, w.Count};
}

// Pre: bits <= 32.
inline void PutBits(BitWriter& w, std::uint32_t value, unsigned bits) {
  w.Buffer |= std::uint64_t{value} << w.Count;
  w.Count += bits;
  StoreLittle64(w.At, w.Buffer);
  w.At += w.Count / 8;
  w.Buffer >>= w.Count & ~7u;
  w.Count &= 7;
}

// Room for the fields of a part of the data, which the encoder keeps from
// part to part, so that no part zero-fills room it may not use (as room
// reserved at the end of the output would be): the fields go into it, then
// onto the output. Reserves `maxBytes` whole bytes (and a word of slack).
inline BitWriter OpenRoom(std::vector<std::uint8_t>& room, const PendingBits& pending, std::size_t maxBytes) {
  if (room.size() < maxBytes + 8) room.resize(maxBytes + 8);
  return {room.data(), pending.Buffer, pending.Count};
}

// Appends the whole bytes written into the room to `output`.
inline void AppendRoom(std::vector<std::uint8_t>& output, const std::vector<std::uint8_t>& room, const BitWriter& w,
                       PendingBits& pending) {
  output.insert(output.end(), room.data(), static_cast<const std::uint8_t*>(w.At));
  pending = {w.Buffer, w.Count};
}

// The last byte, its unused bits zero.
inline void FlushBits(BitWriter& w) {
  if (w.Count > 0) PutBits(w, 0, 8 - w.Count);
}

}  // namespace bit_writer
