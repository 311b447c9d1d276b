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
// The partial clear is modelled step by step as the decoder does it, so the
// freed entries come back on the free list in the decoder's order; the
// table of children is then built anew from the entries still usable.
// Matches are extended one input byte at a time, so the pieces in which the
// data comes do not change the stream.
#include "tools/encoders/method101_encoder.h"

#include <algorithm>

namespace method101_encoder {
namespace {

constexpr std::uint16_t kEscape = 256;
constexpr std::uint16_t kFirstClearable = 257;
constexpr std::uint16_t kFreeBit = 0x8000;
constexpr std::uint16_t kLinkMask = 0x7FFF;
constexpr unsigned kLastWidth = 13;
constexpr std::uint16_t kCommandWiden = 1;
constexpr std::uint16_t kCommandClear = 2;
constexpr unsigned kChildHashBits = 14;
static_assert(kCodes == 1u << kLastWidth);  // code 0 is never a child: children are 257 and up
static_assert(kChildSlots == 1u << kChildHashBits && kChildSlots >= 2 * kCodes, "a sparse table");

bool IsFree(const Encoder& e, std::uint32_t code) { return (e.Prefix[code] & kFreeBit) != 0; }

// ---------------------------------------------------------------------------
// Children.

std::size_t ChildHome(std::uint32_t prefix, std::uint8_t byte) {
  return ((prefix * 256u + byte) * 2654435761u) >> (32 - kChildHashBits);
}

std::size_t NextSlot(std::size_t slot) { return (slot + 1) & (kChildSlots - 1); }

std::uint16_t FindChild(const Encoder& e, std::uint32_t prefix, std::uint8_t byte) {
  for (std::size_t slot = ChildHome(prefix, byte);; slot = NextSlot(slot)) {
    const std::uint16_t entry = e.Children[slot];
    if (entry == 0 || (e.Prefix[entry] == prefix && e.Suffix[entry] == byte)) return entry;
  }
}

// A usable entry whose pair has no child yet becomes its pair's child (the
// first entry of a pair keeps it).
void AddChild(Encoder& e, std::uint16_t entry) {
  std::size_t slot = ChildHome(e.Prefix[entry], e.Suffix[entry]);
  for (; e.Children[slot] != 0; slot = NextSlot(slot)) {
    const std::uint16_t other = e.Children[slot];
    if (e.Prefix[other] == e.Prefix[entry] && e.Suffix[other] == e.Suffix[entry]) return;
  }
  e.Usable[entry] = 1;
  e.Children[slot] = entry;
}

// ---------------------------------------------------------------------------
// Codes.

// Whole bytes go out four at a time.
void PutBits(Encoder& e, std::uint32_t value, unsigned bits) {
  e.BitBuffer |= std::uint64_t{value} << e.BitCount;
  e.BitCount += bits;
  if (e.BitCount >= 32) {
    const std::uint8_t word[4] = {static_cast<std::uint8_t>(e.BitBuffer), static_cast<std::uint8_t>(e.BitBuffer >> 8),
                                  static_cast<std::uint8_t>(e.BitBuffer >> 16), static_cast<std::uint8_t>(e.BitBuffer >> 24)};
    e.Output.insert(e.Output.end(), word, word + 4);
    e.BitBuffer >>= 32;
    e.BitCount -= 32;
  }
}

void PutCode(Encoder& e, std::uint32_t code) {
  while (code >= (1u << e.Width)) {  // the decoder ignores widening at 13; codes never need more
    PutBits(e, kEscape, e.Width);
    PutBits(e, kCommandWiden, e.Width);
    ++e.Width;
  }
  PutBits(e, code, e.Width);
}

// ---------------------------------------------------------------------------
// The dictionary.

// Escape + 2, and the decoder's partial clear on the model.
void PartialClear(Encoder& e) {
  PutCode(e, kEscape);
  PutCode(e, kCommandClear);
  const std::uint32_t head = e.Head;
  for (std::uint32_t k = head; k-- > kFirstClearable;) e.Prefix[k] |= kFreeBit;
  for (std::uint32_t k = head; k-- > kFirstClearable;) {
    const std::uint32_t parent = e.Prefix[k] & kLinkMask;
    if (parent < kCodes) e.Prefix[parent] &= kLinkMask;
  }
  for (std::uint32_t k = head; k-- > kFirstClearable;) {
    if (IsFree(e, k)) {
      e.Usable[k] = 0;
      e.Prefix[k] = static_cast<std::uint16_t>(e.Head | kFreeBit);
      e.Head = static_cast<std::uint16_t>(k);
    }
  }
  // An entry that survives but whose prefix was freed can no longer be
  // expanded (only entries above the former head can be in that state; the
  // encoder clears only a full table, where there are none, but stays exact).
  bool changed = head < kCodes;
  while (changed) {
    changed = false;
    for (std::uint32_t k = kFirstClearable; k < kCodes; ++k) {
      if (e.Usable[k] != 0 && e.Usable[e.Prefix[k] & kLinkMask] == 0) {
        e.Usable[k] = 0;
        changed = true;
      }
    }
  }
  // The children anew, from the usable entries (their pairs all differ).
  std::fill(e.Children.begin(), e.Children.end(), std::uint16_t{0});
  for (std::uint32_t k = kFirstClearable; k < kCodes; ++k) {
    if (e.Usable[k] == 0) continue;
    std::size_t slot = ChildHome(e.Prefix[k], e.Suffix[k]);
    while (e.Children[slot] != 0) slot = NextSlot(slot);
    e.Children[slot] = static_cast<std::uint16_t>(k);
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
void EndMatch(Encoder& e) {
  PutCode(e, static_cast<std::uint32_t>(e.Match));
  e.PreviousCode = static_cast<std::uint16_t>(e.Match);
  e.Match = -1;
}

}  // namespace

void StartEncoder(Encoder& encoder) {
  Encoder& e = encoder;
  e.Prefix.assign(kCodes, 0);
  e.Suffix.assign(kCodes, 0);
  e.Usable.assign(kCodes, 0);
  e.Children.assign(kChildSlots, 0);
  for (std::uint32_t k = 0; k < 256; ++k) {
    e.Suffix[k] = static_cast<std::uint8_t>(k);
    e.Usable[k] = 1;
  }
  for (std::uint32_t k = 256; k < kCodes; ++k) e.Prefix[k] = static_cast<std::uint16_t>((k + 1) | kFreeBit);
  e.Head = 256;
  e.PreviousCode = 256;
  e.Width = 9;
  e.Match = -1;
  e.BitBuffer = 0;
  e.BitCount = 0;
  e.Output.clear();
}

void EncodeBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count) {
  Encoder& e = encoder;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = data[i];
    if (e.Match >= 0) {
      const std::uint16_t child = FindChild(e, static_cast<std::uint32_t>(e.Match), b);
      if (child != 0) {
        e.Match = child;
        continue;
      }
      EndMatch(e);
    }
    if (e.Head >= kCodes) PartialClear(e);
    DefineEntry(e, b);
    e.Match = b;
  }
}

void FinishEncoder(Encoder& encoder) {
  if (encoder.Match >= 0) EndMatch(encoder);
  for (; encoder.BitCount > 0; encoder.BitCount = encoder.BitCount > 8 ? encoder.BitCount - 8 : 0) {
    encoder.Output.push_back(static_cast<std::uint8_t>(encoder.BitBuffer));
    encoder.BitBuffer >>= 8;
  }
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data) {
  Encoder e;
  StartEncoder(e);
  EncodeBytes(e, data.data(), data.size());
  FinishEncoder(e);
  return std::move(e.Output);
}

}  // namespace method101_encoder
