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

#include "extraction/decoders/method101_format.h"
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
// The encoder while a part of the data is packed: its counters in a local
// (so that they stay in registers: the byte stores into the tables could
// otherwise change them, for all the compiler knows), its tables by pointer
// (vectors of fixed size, which never move).

struct Model {
  std::uint16_t Head;
  std::uint16_t PreviousCode;
  unsigned Width;
  int Match;
  std::uint16_t* Prefix;
  std::uint8_t* Suffix;
  std::uint8_t* Usable;
  std::uint8_t* IsPrefix;
  std::uint16_t* Children;
  std::uint32_t* ChildKey;
  std::uint32_t* ChildSlot;
};

Model OpenModel(Encoder& e) {
  return {e.Head,         e.PreviousCode,    e.Width,           e.Match,           e.Prefix.data(),   e.Suffix.data(),
          e.Usable.data(), e.IsPrefix.data(), e.Children.data(), e.ChildKey.data(), e.ChildSlot.data()};
}

void CloseModel(const Model& m, Encoder& e) {
  e.Head = m.Head;
  e.PreviousCode = m.PreviousCode;
  e.Width = m.Width;
  e.Match = m.Match;
}

// ---------------------------------------------------------------------------
// Children.

std::uint32_t ChildKey(std::uint32_t prefix, std::uint8_t byte) { return prefix * 256u + byte; }

std::size_t KeyHome(std::uint32_t key) { return (key * 2654435761u) >> (32 - kChildHashBits); }

std::size_t NextSlot(std::size_t slot) { return (slot + 1) & (kChildSlots - 1); }

// A usable entry joins the table. Its pair is never there already: an entry
// is made for the pair whose look-up has just failed, and only a partial
// clear (which only takes entries out) comes in between.
[[gnu::always_inline]] inline void AddChild(Model& m, std::uint16_t entry) {
  const std::uint32_t key = ChildKey(m.Prefix[entry], m.Suffix[entry]);
  std::size_t slot = KeyHome(key);
  while (m.Children[slot] != 0) slot = NextSlot(slot);
  m.Usable[entry] = 1;
  m.Children[slot] = entry;
  m.ChildKey[entry] = key;
  m.ChildSlot[entry] = static_cast<std::uint32_t>(slot);
}

// Takes a usable entry out of the table; the children after it in the probe
// run move back where they may.
void RemoveChild(const Model& m, std::uint16_t entry) {
  m.Usable[entry] = 0;
  std::size_t hole = m.ChildSlot[entry];
  for (std::size_t slot = NextSlot(hole); m.Children[slot] != 0; slot = NextSlot(slot)) {
    const std::uint16_t moved = m.Children[slot];
    const std::size_t home = KeyHome(m.ChildKey[moved]);
    // The child may fill the hole unless its home lies after the hole
    // (cyclically) and up to its own slot.
    const bool homeBetween = hole <= slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
    if (!homeBetween) {
      m.Children[hole] = moved;
      m.ChildSlot[moved] = static_cast<std::uint32_t>(hole);
      hole = slot;
    }
  }
  m.Children[hole] = 0;
}

// ---------------------------------------------------------------------------
// Codes.

using bit_writer::BitWriter;

// Escape + 1 until `code` fits the width; the decoder ignores widening at
// 13, and codes never need more.
[[gnu::noinline]] unsigned Widen(BitWriter& w, unsigned width, std::uint32_t code) {
  while (code >= (1u << width)) {
    bit_writer::PutBits(w, kEscape, width);
    bit_writer::PutBits(w, kCommandWiden, width);
    ++width;
  }
  return width;
}

[[gnu::always_inline]] inline void PutCode(Model& m, BitWriter& w, std::uint32_t code) {
  if (code >= (1u << m.Width)) [[unlikely]] {
    m.Width = Widen(w, m.Width, code);
  }
  bit_writer::PutBits(w, code, m.Width);
}

// ---------------------------------------------------------------------------
// The dictionary.

// Escape + 2, and the decoder's partial clear on the model (taken and given
// back whole, so that the caller's copy keeps to its registers).
[[gnu::noinline]] Model PartialClear(Model m, BitWriter& w) {
  PutCode(m, w, kEscape);
  PutCode(m, w, kCommandClear);
  const std::uint32_t head = m.Head;
  method101::PartialClear(m.Prefix + 256, m.IsPrefix, m.Head);
  // The freed entries are at the front of the free list, up to the former
  // head; those that were children leave the table.
  for (std::uint32_t k = m.Head; k != head; k = m.Prefix[k] & kLinkMask) {
    if (m.Usable[k] != 0) RemoveChild(m, static_cast<std::uint16_t>(k));
  }
  // An entry that survives but whose prefix was freed can no longer be
  // expanded (only entries above the former head can be in that state; the
  // encoder clears only a full table, where there are none, but stays exact).
  bool changed = head < kCodes;
  while (changed) {
    changed = false;
    for (std::uint32_t k = kFirstClearable; k < kCodes; ++k) {
      if (m.Usable[k] != 0 && m.Usable[m.Prefix[k] & kLinkMask] == 0) {
        RemoveChild(m, static_cast<std::uint16_t>(k));
        changed = true;
      }
    }
  }
  return m;
}

// The entry that the decoder defines when it reads the next code.
[[gnu::always_inline]] inline void DefineEntry(Model& m, std::uint8_t firstByte) {
  if (m.Head >= kCodes) return;
  const std::uint16_t entry = m.Head;
  const bool expandable = m.Usable[m.PreviousCode] != 0;  // checked before the entry itself is taken
  m.Head = static_cast<std::uint16_t>(m.Prefix[entry] & kLinkMask);
  m.Prefix[entry] = m.PreviousCode;
  m.Suffix[entry] = firstByte;
  if (expandable) AddChild(m, entry);
}

// Writes the match; it becomes the previous code.
[[gnu::always_inline]] inline void EndMatch(Model& m, BitWriter& w) {
  PutCode(m, w, static_cast<std::uint32_t>(m.Match));
  m.PreviousCode = static_cast<std::uint16_t>(m.Match);
  m.Match = -1;
}

// The bytes of a piece at most write a code each, and every code at most
// brings a clear (escape and command) along: 39 bits a byte.
constexpr std::size_t kMaxBytesPerByte = 5;
constexpr std::size_t kRoomPart = 32768;

// The bytes of a part of the data, at most kRoomPart.
void EncodePart(Encoder& e, const std::uint8_t* data, std::size_t count) {
  BitWriter w = bit_writer::OpenRoom(e.Room, e.Bits, kMaxBytesPerByte * count + 16);
  Model m = OpenModel(e);
  const std::uint16_t* const children = m.Children;
  const std::uint32_t* const keys = m.ChildKey;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = data[i];
    if (m.Match >= 0) {
      const std::uint32_t key = ChildKey(static_cast<std::uint32_t>(m.Match), b);
      std::uint16_t child = 0;
      for (std::size_t slot = KeyHome(key);; slot = NextSlot(slot)) {
        child = children[slot];
        if (child == 0 || keys[child] == key) break;
      }
      if (child != 0) {
        m.Match = child;
        continue;
      }
      EndMatch(m, w);
    }
    if (m.Head >= kCodes) [[unlikely]] {
      m = PartialClear(m, w);
    }
    DefineEntry(m, b);
    m.Match = b;
  }
  CloseModel(m, e);
  bit_writer::AppendRoom(e.Output, e.Room, w, e.Bits);
}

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

void EncodeBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count) {
  for (std::size_t at = 0; at < count; at += kRoomPart) EncodePart(encoder, data + at, std::min(count - at, kRoomPart));
}

void FinishEncoder(Encoder& encoder) {
  BitWriter w = bit_writer::OpenBits(encoder.Output, encoder.Bits, 16);
  Model m = OpenModel(encoder);
  if (m.Match >= 0) EndMatch(m, w);
  CloseModel(m, encoder);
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
