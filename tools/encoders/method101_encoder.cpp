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
//
// Bounds. A clear is worth its two codes only while it frees many entries:
// on ordinary data every clear of a full table frees thousands, but on a
// long run of one byte the dictionary is one chain, which a clear shortens
// by its last entry. So the encoder clears a full table as long as the
// clear before freed at least kMinFreed entries; once one frees fewer, it
// stops adding entries (the table stays full, the decoder defines nothing)
// and goes on with the dictionary it has. Every byte then costs at most one
// code, and a clear comes at most once per kMinFreed codes.
//
// A frozen dictionary serves the data that filled it; when the data changes
// (a long run, then text), the codes it gives are mostly single bytes. The
// encoder weighs the frozen dictionary over windows of kWindow bytes, and
// where a window cost more than kPoorBitsPerByte bits a byte, it clears
// repeatedly (each clear frees the leaves the one before left) until
// kDeepClearTarget entries are free, and adds entries again. It does so
// right after a single byte's code, whose string has no chain that a clear
// could cut, and at most once every kDeepClearGap bytes.
//
// A clear that frees the previous code as the lowest free entry would let
// the decoder define that entry with itself as its prefix: a loop, never a
// leaf, lost to the dictionary for good. The encoder clears once more then
// (which frees an entry below it), as long as the clear frees anything.
//
// Survivors. A clear examines the codes below the head only, so an entry
// above it can outlive its prefix; while that prefix is free the entry and
// everything below it in the table are out of reach (every match walks down
// from a single byte through entries in the table), and once the prefix is
// defined again they mean its new string followed by their own byte, which
// is what the decoder makes of them too. They stay in the table.
#include "tools/encoders/method101_encoder.h"

#include <algorithm>
#include <utility>

#include "extraction/decoders/method101_format.h"
#include "tools/encoders/bit_writer.h"

namespace method101_encoder {
namespace {

constexpr std::uint16_t kEscape = 256;
constexpr std::uint16_t kFreeBit = 0x8000;
constexpr std::uint16_t kLinkMask = 0x3FFF;  // a free entry's link; bit 14 marks one a clear took the free mark of
constexpr unsigned kLastWidth = 13;
constexpr std::uint16_t kCommandWiden = 1;
constexpr std::uint16_t kCommandClear = 2;
constexpr unsigned kChildHashBits = 17;
constexpr std::uint32_t kMinFreed = 512;          // entries a clear frees for the next clear to be sent
constexpr std::uint64_t kWindow = 64 * 1024;      // bytes over which a frozen dictionary is weighed
constexpr std::uint64_t kPoorBitsPerByte = 5;     // more than this a byte, and the frozen dictionary goes
constexpr std::uint32_t kDeepClearTarget = 7168;  // entries a deep clear frees
constexpr std::uint32_t kDeepClearMaxClears = 8192;
constexpr std::uint64_t kDeepClearGap = 8u << 20; // bytes of data between two deep clears
static_assert(kMinFreed <= kDeepClearTarget);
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

// Escape + 2, and the decoder's partial clear on the model. Returns the
// entries freed.
std::uint32_t PartialClear(Model& m, BitWriter& w) {
  PutCode(m, w, kEscape);
  PutCode(m, w, kCommandClear);
  const std::uint32_t head = m.Head;
  method101::PartialClear(m.Prefix + 256, m.IsPrefix, m.Head);
  // The freed entries are at the front of the free list, up to the former
  // head; those that were children leave the table.
  std::uint32_t freed = 0;
  for (std::uint32_t k = m.Head; k != head; k = m.Prefix[k] & kLinkMask) {
    ++freed;
    if (m.Usable[k] != 0) RemoveChild(m, static_cast<std::uint16_t>(k));
  }
  return freed;
}

// A clear, and another while the previous code is the lowest free entry.
std::uint32_t ClearWithoutLoop(Model& m, BitWriter& w) {
  std::uint32_t freed = PartialClear(m, w);
  while (freed > 0 && m.Head == m.PreviousCode) {
    const std::uint32_t more = PartialClear(m, w);
    if (more == 0) break;
    freed += more;
  }
  return freed;
}

// At a define point with the table full (taken and given back whole, so
// that the caller's copy keeps to its registers): a clear, or, frozen, the
// weighing of the frozen dictionary and the deep clear it may call for.
// `position` counts the data's bytes before the current one.
[[gnu::noinline]] Model AtFullTable(Model m, BitWriter& w, Encoder& e, std::uint64_t position) {
  if (!e.Frozen) {
    if (ClearWithoutLoop(m, w) < kMinFreed) {
      e.Frozen = true;
      e.WindowStart = position;
      e.WindowCodes = 0;
    }
    return m;
  }
  ++e.WindowCodes;  // the code just written
  if (position - e.WindowStart >= kWindow) {
    const bool poor = e.WindowCodes * m.Width > kPoorBitsPerByte * (position - e.WindowStart);
    if (poor && position - e.LastDeepClear >= kDeepClearGap) e.DeepClearWanted = true;
    e.WindowStart = position;
    e.WindowCodes = 0;
  }
  if (e.DeepClearWanted && m.PreviousCode < 256) {
    e.DeepClearWanted = false;
    e.LastDeepClear = position;
    std::uint32_t freed = 0;
    for (std::uint32_t clears = 0; clears < kDeepClearMaxClears && freed < kDeepClearTarget; ++clears) {
      const std::uint32_t more = PartialClear(m, w);
      if (more == 0) break;
      freed += more;
    }
    if (freed >= kMinFreed) e.Frozen = false;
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
// brings a clear (escape and command) along: 39 bits a byte (two clears in a
// row, to keep clear of a loop, come only once per kMinFreed codes). A part
// holds at most one deep clear, since a part is shorter than a window.
constexpr std::size_t kMaxBytesPerByte = 5;
constexpr std::size_t kRoomPart = 32768;
constexpr std::size_t kDeepClearRoom = 4 * kDeepClearMaxClears;
static_assert(kRoomPart < kWindow);

// The bytes of a part of the data, at most kRoomPart.
void EncodePart(Encoder& e, const std::uint8_t* data, std::size_t count) {
  BitWriter w = bit_writer::OpenRoom(e.Room, e.Bits, kMaxBytesPerByte * count + kDeepClearRoom + 16);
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
      m = AtFullTable(m, w, e, e.Input + i);
    }
    DefineEntry(m, b);
    m.Match = b;
  }
  e.Input += count;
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
  e.Input = 0;
  e.Frozen = false;
  e.WindowStart = 0;
  e.WindowCodes = 0;
  e.DeepClearWanted = false;
  e.LastDeepClear = 0;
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
