// Method 101 encoder.
//
// The decoder defines one dictionary entry for every code it reads (escapes
// and commands aside): at the free-list head, the previous code followed by
// the first byte of the current string. The encoder therefore defines that
// same entry just before it looks for the next match: the previous code
// followed by the next input byte, at the head as it stands after any
// command sent in between. The very first code defines entry 256, which is
// never usable, and an entry whose prefix is free when it is defined (the
// prefix was freed by a partial clear just before) is taken from the free
// list but never matched, because the decoder cannot expand it.
//
// The partial clear is modelled step by step as the decoder does it, so the
// freed entries come back on the free list in the decoder's order.
#include "tools/encoders/method101_encoder.h"

#include <cstddef>

namespace method101_encoder {
namespace {

constexpr std::uint32_t kEntries = 8192;
constexpr std::uint16_t kEscape = 256;
constexpr std::uint16_t kFirstClearable = 257;
constexpr std::uint16_t kFreeBit = 0x8000;
constexpr std::uint16_t kLinkMask = 0x7FFF;
constexpr unsigned kFirstWidth = 9;
constexpr unsigned kLastWidth = 13;
constexpr std::uint16_t kCommandWiden = 1;
constexpr std::uint16_t kCommandClear = 2;
constexpr std::uint16_t kNoChild = 0;
static_assert(kEntries == 1u << kLastWidth);  // code 0 is never a child: children are 257 and up

struct BitWriter {  // LSB first
  std::vector<std::uint8_t> Bytes;
  std::uint32_t Pending = 0;  // bits not yet stored, fewer than 8 between calls
  unsigned PendingBits = 0;
  void Put(std::uint32_t value, unsigned bits) {
    Pending |= value << PendingBits;
    PendingBits += bits;
    while (PendingBits >= 8) {
      Bytes.push_back(static_cast<std::uint8_t>(Pending));
      Pending >>= 8;
      PendingBits -= 8;
    }
  }
  void Flush() {
    if (PendingBits > 0) Bytes.push_back(static_cast<std::uint8_t>(Pending));
    Pending = 0;
    PendingBits = 0;
  }
};

struct Model {
  std::vector<std::uint16_t> Prefix = std::vector<std::uint16_t>(kEntries);  // as the decoder keeps it
  std::vector<std::uint8_t> Suffix = std::vector<std::uint8_t>(kEntries);
  std::vector<bool> Usable = std::vector<bool>(kEntries);        // in use and expandable
  std::vector<std::uint16_t> Child = std::vector<std::uint16_t>(kEntries * 256, kNoChild);  // (prefix, byte) -> code
  std::uint16_t Head = 256;
  std::uint16_t PreviousCode = 256;  // the decoder's starting value: entry 256, free
  unsigned Width = kFirstWidth;
  BitWriter Out;
};

std::size_t ChildIndex(std::uint32_t prefix, std::uint8_t byte) { return prefix * 256u + byte; }

bool IsFree(const Model& m, std::uint32_t code) { return (m.Prefix[code] & kFreeBit) != 0; }

void StartModel(Model& m) {
  for (std::uint32_t k = 0; k < 256; ++k) {
    m.Prefix[k] = 0;
    m.Suffix[k] = static_cast<std::uint8_t>(k);
    m.Usable[k] = true;
  }
  for (std::uint32_t k = 256; k < kEntries; ++k) m.Prefix[k] = static_cast<std::uint16_t>((k + 1) | kFreeBit);
}

void PutCode(Model& m, std::uint32_t code) {
  while (code >= (1u << m.Width)) {  // the decoder ignores widening at 13; codes never need more
    m.Out.Put(kEscape, m.Width);
    m.Out.Put(kCommandWiden, m.Width);
    ++m.Width;
  }
  m.Out.Put(code, m.Width);
}

void Forget(Model& m, std::uint32_t code) {
  if (!m.Usable[code]) return;
  m.Usable[code] = false;
  const std::size_t index = ChildIndex(m.Prefix[code] & kLinkMask, m.Suffix[code]);
  if (m.Child[index] == code) m.Child[index] = kNoChild;
}

// Escape + 2, and the decoder's partial clear on the model.
void PartialClear(Model& m) {
  PutCode(m, kEscape);
  PutCode(m, kCommandClear);
  const std::uint32_t head = m.Head;
  for (std::uint32_t k = head; k-- > kFirstClearable;) m.Prefix[k] |= kFreeBit;
  for (std::uint32_t k = head; k-- > kFirstClearable;) {
    const std::uint32_t parent = m.Prefix[k] & kLinkMask;
    if (parent < kEntries) m.Prefix[parent] &= kLinkMask;
  }
  for (std::uint32_t k = head; k-- > kFirstClearable;) {
    if (IsFree(m, k)) {
      Forget(m, k);  // its prefix and suffix still index its (prefix, byte) slot
      m.Prefix[k] = static_cast<std::uint16_t>(m.Head | kFreeBit);
      m.Head = static_cast<std::uint16_t>(k);
    }
  }
  // An entry that survives but whose prefix was freed can no longer be
  // expanded (only entries above the former head can be in that state; the
  // encoder clears only a full table, where there are none, but stays exact).
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::uint32_t k = kFirstClearable; k < kEntries; ++k) {
      if (m.Usable[k] && !m.Usable[m.Prefix[k] & kLinkMask]) {
        Forget(m, k);
        changed = true;
      }
    }
  }
}

// The entry that the decoder defines when it reads the next code.
void DefineEntry(Model& m, std::uint8_t firstByte) {
  if (m.Head >= kEntries) return;
  const std::uint16_t entry = m.Head;
  const bool expandable = m.Usable[m.PreviousCode];  // checked before the entry itself is taken
  m.Head = static_cast<std::uint16_t>(m.Prefix[entry] & kLinkMask);
  m.Prefix[entry] = m.PreviousCode;
  m.Suffix[entry] = firstByte;
  if (expandable && m.Child[ChildIndex(m.PreviousCode, firstByte)] == kNoChild) {
    m.Usable[entry] = true;
    m.Child[ChildIndex(m.PreviousCode, firstByte)] = entry;
  }
}

}  // namespace

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data) {
  Model m;
  StartModel(m);
  std::size_t position = 0;
  while (position < data.size()) {
    if (m.Head >= kEntries) PartialClear(m);
    DefineEntry(m, data[position]);
    std::uint32_t code = data[position++];
    while (position < data.size()) {
      const std::uint16_t next = m.Child[ChildIndex(code, data[position])];
      if (next == kNoChild) break;
      code = next;
      ++position;
    }
    PutCode(m, code);
    m.PreviousCode = static_cast<std::uint16_t>(code);
  }
  m.Out.Flush();
  return std::move(m.Out.Bytes);
}

}  // namespace method101_encoder
