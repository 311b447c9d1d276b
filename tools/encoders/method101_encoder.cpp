// Method 101 encoder.
//
// The decoder defines one dictionary entry for every code it reads (escapes
// and commands aside): at the free-list head, the previous code followed by
// the first byte of the current string. The encoder therefore defines that
// same entry just before it starts the next match: the previous code
// followed by the next input byte, at the head as it stands after any
// command sent in between. The very first code defines entry 256, which is
// never usable, and an entry whose prefix is free when it is defined (the
// prefix was freed by a partial clear just before) is taken from the free
// list but never matched, because the decoder cannot expand it.
//
// The partial clear is the decoder's own, on the model, so the freed
// entries come back on the free list in the decoder's order, and those that
// were children leave the table.
// Matches are extended one input byte at a time, so the pieces in which the
// data comes do not change the stream.
#include "tools/encoders/method101_encoder.h"

#include <algorithm>
#include <utility>

#include "extraction/decoders/method101_internal.h"
#include "tools/encoders/bit_writer.h"

namespace method101_encoder {
namespace {

constexpr std::uint16_t kEscape = 256;
constexpr std::uint16_t kFirstClearable = 257;
constexpr std::uint16_t kFreeBit = 0x8000;
constexpr std::uint16_t kLinkMask = 0x7FFF;
constexpr unsigned kLastWidth = 13;
constexpr std::uint16_t kCommandWiden = 1;
constexpr std::uint16_t kCommandClear = 2;
constexpr unsigned kChildHashBits = 17;
static_assert(kCodes == 1u << kLastWidth);  // code 0 is never a child: children are 257 and up
// Sparse enough (at most 6% of the slots in use) that nearly every look-up,
// insertion and removal ends at the first slot it reads: a probe beyond it
// is a branch that the processor cannot foresee, which costs more here than
// the table's size in the caches.
static_assert(kChildSlots == 1u << kChildHashBits && kChildSlots >= 16 * kCodes, "a sparse table");

// ---------------------------------------------------------------------------
// Children.

std::uint32_t ChildKey(std::uint32_t prefix, std::uint8_t byte) { return prefix * 256u + byte; }

std::size_t KeyHome(std::uint32_t key) { return (key * 2654435761u) >> (32 - kChildHashBits); }

std::size_t NextSlot(std::size_t slot) { return (slot + 1) & (kChildSlots - 1); }

// A usable entry joins the table. Its pair is never there already: an entry
// is made for the pair whose look-up has just failed, and only a partial
// clear (which only takes entries out) comes in between.
void AddChild(Encoder& e, std::uint16_t entry) {
  const std::uint32_t key = ChildKey(e.Prefix[entry], e.Suffix[entry]);
  std::size_t slot = KeyHome(key);
  while (e.Children[slot] != 0) slot = NextSlot(slot);
  e.Usable[entry] = 1;
  e.Children[slot] = entry;
  e.ChildKey[entry] = key;
  e.ChildSlot[entry] = static_cast<std::uint32_t>(slot);
}

// Takes a usable entry out of the table; the children after it in the probe
// run move back where they may.
void RemoveChild(Encoder& e, std::uint16_t entry) {
  e.Usable[entry] = 0;
  std::size_t hole = e.ChildSlot[entry];
  for (std::size_t slot = NextSlot(hole); e.Children[slot] != 0; slot = NextSlot(slot)) {
    const std::uint16_t moved = e.Children[slot];
    const std::size_t home = KeyHome(e.ChildKey[moved]);
    // The child may fill the hole unless its home lies after the hole
    // (cyclically) and up to its own slot.
    const bool homeBetween = hole <= slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
    if (!homeBetween) {
      e.Children[hole] = moved;
      e.ChildSlot[moved] = static_cast<std::uint32_t>(hole);
      hole = slot;
    }
  }
  e.Children[hole] = 0;
}

// ---------------------------------------------------------------------------
// Codes.

using bit_writer::BitWriter;

// Escape + 1 until `code` fits the width; the decoder ignores widening at
// 13, and codes never need more.
[[gnu::noinline]] void Widen(Encoder& e, BitWriter& w, std::uint32_t code) {
  while (code >= (1u << e.Width)) {
    bit_writer::PutBits(w, kEscape, e.Width);
    bit_writer::PutBits(w, kCommandWiden, e.Width);
    ++e.Width;
  }
}

[[gnu::always_inline]] inline void PutCode(Encoder& e, BitWriter& w, std::uint32_t code) {
  if (code >= (1u << e.Width)) [[unlikely]] {
    Widen(e, w, code);
  }
  bit_writer::PutBits(w, code, e.Width);
}

// ---------------------------------------------------------------------------
// The dictionary.

// Escape + 2, and the decoder's partial clear on the model.
void PartialClear(Encoder& e, BitWriter& w) {
  PutCode(e, w, kEscape);
  PutCode(e, w, kCommandClear);
  const std::uint32_t head = e.Head;
  method101::PartialClear(e.Prefix.data() + 256, e.IsPrefix.data(), e.Head);
  // The freed entries are at the front of the free list, up to the former
  // head; those that were children leave the table.
  for (std::uint32_t k = e.Head; k != head; k = e.Prefix[k] & kLinkMask) {
    if (e.Usable[k] != 0) RemoveChild(e, static_cast<std::uint16_t>(k));
  }
  // An entry that survives but whose prefix was freed can no longer be
  // expanded (only entries above the former head can be in that state; the
  // encoder clears only a full table, where there are none, but stays exact).
  bool changed = head < kCodes;
  while (changed) {
    changed = false;
    for (std::uint32_t k = kFirstClearable; k < kCodes; ++k) {
      if (e.Usable[k] != 0 && e.Usable[e.Prefix[k] & kLinkMask] == 0) {
        RemoveChild(e, static_cast<std::uint16_t>(k));
        changed = true;
      }
    }
  }
}

// The entry that the decoder defines when it reads the next code.
void DefineEntry(Encoder& e, std::uint8_t firstByte) {
  if (e.Head >= kCodes) return;
  const std::uint16_t entry = e.Head;
  const bool expandable = e.Usable[e.PreviousCode] != 0;  // checked before the entry itself is taken
  e.Head = static_cast<std::uint16_t>(e.Prefix[entry] & kLinkMask);
  e.Prefix[entry] = e.PreviousCode;
  e.Suffix[entry] = firstByte;
  if (expandable) AddChild(e, entry);
}

// Writes the match; it becomes the previous code.
void EndMatch(Encoder& e, BitWriter& w) {
  PutCode(e, w, static_cast<std::uint32_t>(e.Match));
  e.PreviousCode = static_cast<std::uint16_t>(e.Match);
  e.Match = -1;
}

// The bytes of a piece at most write a code each, and every code at most
// brings a clear (escape and command) along: 39 bits a byte.
constexpr std::size_t kMaxBytesPerByte = 5;
constexpr std::size_t kRoomPart = 32768;

}  // namespace

void StartEncoder(Encoder& encoder) {
  Encoder& e = encoder;
  e.Prefix.assign(kCodes, 0);
  e.Suffix.assign(kCodes, 0);
  e.Usable.assign(kCodes, 0);
  e.IsPrefix.assign(kCodes + 1, 0);
  e.Children.assign(kChildSlots, 0);
  e.ChildKey.assign(kCodes, 0);
  e.ChildSlot.assign(kCodes, 0);
  for (std::uint32_t k = 0; k < 256; ++k) {
    e.Suffix[k] = static_cast<std::uint8_t>(k);
    e.Usable[k] = 1;
  }
  for (std::uint32_t k = 256; k < kCodes; ++k) e.Prefix[k] = static_cast<std::uint16_t>((k + 1) | kFreeBit);
  e.Head = 256;
  e.PreviousCode = 256;
  e.Width = 9;
  e.Match = -1;
  e.Bits = {};
  e.Room.clear();
  e.Output.clear();
}

namespace {

// The bytes of a part of the data, at most kRoomPart.
void EncodePart(Encoder& e, const std::uint8_t* data, std::size_t count) {
  BitWriter w = bit_writer::OpenRoom(e.Room, e.Bits, kMaxBytesPerByte * count + 16);
  // The tables never move: vectors of fixed size.
  const std::uint16_t* const children = e.Children.data();
  const std::uint32_t* const keys = e.ChildKey.data();
  // The match in a local, so that each byte's look-up need not wait for
  // the last byte's store.
  int match = e.Match;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = data[i];
    if (match >= 0) {
      const std::uint32_t key = ChildKey(static_cast<std::uint32_t>(match), b);
      std::uint16_t child = 0;
      for (std::size_t slot = KeyHome(key);; slot = NextSlot(slot)) {
        child = children[slot];
        if (child == 0 || keys[child] == key) break;
      }
      if (child != 0) {
        match = child;
        continue;
      }
      e.Match = match;
      EndMatch(e, w);
    }
    if (e.Head >= kCodes) [[unlikely]] {
      PartialClear(e, w);
    }
    DefineEntry(e, b);
    match = b;
  }
  e.Match = match;
  bit_writer::AppendRoom(e.Output, e.Room, w, e.Bits);
}

}  // namespace

void EncodeBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count) {
  for (std::size_t at = 0; at < count; at += kRoomPart) EncodePart(encoder, data + at, std::min(count - at, kRoomPart));
}

void FinishEncoder(Encoder& encoder) {
  BitWriter w = bit_writer::OpenBits(encoder.Output, encoder.Bits, 16);
  if (encoder.Match >= 0) EndMatch(encoder, w);
  bit_writer::FlushBits(w);
  bit_writer::CloseBits(encoder.Output, w, encoder.Bits);
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data) {
  Encoder e;
  StartEncoder(e);
  EncodeBytes(e, data.data(), data.size());
  FinishEncoder(e);
  return std::move(e.Output);
}

}  // namespace method101_encoder
