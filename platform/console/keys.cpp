#include "platform/console/keys.h"

#include "platform/cp437.h"

#include <algorithm>
#include <string_view>

namespace keys {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr int kNoKeyCode = 10000;               // above every "ESC [ n ~" code

DecodeResult MakeKey(Key key, std::size_t consumed) {
  return DecodeResult{DecodeStatus::Key, key, consumed};
}
DecodeResult MakeIgnored(std::size_t consumed) {
  return DecodeResult{DecodeStatus::Ignored, Key{}, consumed};
}
Key Extended(std::uint8_t scan) { return Key{0, scan}; }

// The key of a CSI or SS3 final byte (A, B, C, D, H, F, P-S, Z); scan 0 when none.
std::uint8_t ScanOfFinal(int final) {
  switch (final) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    case 'P': return kScanF1;
    case 'Q': return kScanF1 + 1;
    case 'R': return kScanF1 + 2;
    case 'S': return kScanF1 + 3;
    case 'Z': return kScanShiftTab;
    default: return 0;
  }
}

// The key of "ESC [ n ~"; scan 0 when none.
std::uint8_t ScanOfTildeCode(int code) {
  switch (code) {
    case 1: case 7: return kScanHome;
    case 2: return kScanInsert;
    case 3: return kScanDelete;
    case 4: case 8: return kScanEnd;
    case 5: return kScanPageUp;
    case 6: return kScanPageDown;
    case 11: case 12: case 13: case 14: case 15:
      return static_cast<std::uint8_t>(kScanF1 + (code - 11));  // F1-F5
    case 17: case 18: case 19: case 20: case 21:
      return static_cast<std::uint8_t>(kScanF1 + 5 + (code - 17));  // F6-F10
    case 23: return kScanF11;
    case 24: return kScanF12;
    default: return 0;
  }
}

// What an ESC that starts no complete sequence means: more may still come,
// or it is the ESC key by itself.
DecodeResult EscapeCutShort(bool moreMayFollow) {
  if (moreMayFollow) return DecodeResult{};
  return MakeKey(Key{kEsc, 0}, 1);
}

// Pre: ESC [ [ has been read (the console's F1-F5).
DecodeResult DecodeConsoleFunctionKey(ByteSource& source, bool moreMayFollow) {
  const int final = GetByte(source);
  if (final < 0) return EscapeCutShort(moreMayFollow);
  if (final >= 'A' && final <= 'E') {
    return MakeKey(Extended(static_cast<std::uint8_t>(kScanF1 + (final - 'A'))), source.Position);
  }
  return MakeIgnored(source.Position);
}

// Pre: ESC [ has been read.
DecodeResult DecodeCsi(ByteSource& source, bool moreMayFollow) {
  int first = GetByte(source);
  if (first == '[') return DecodeConsoleFunctionKey(source, moreMayFollow);
  if (first >= 0) UngetByte(source);

  int firstParameter = -1;  // the number before the first ';' (modifiers follow it)
  bool inFirstParameter = true;
  bool hasIntermediate = false;
  for (;;) {
    const int byte = GetByte(source);
    if (byte < 0) return EscapeCutShort(moreMayFollow);
    if (byte >= 0x30 && byte <= 0x3F) {  // parameter bytes: digits, ';', private markers
      if (byte == ';') {
        inFirstParameter = false;
      } else if (inFirstParameter && !hasIntermediate && byte >= '0' && byte <= '9') {
        // Numbers beyond any key code are kept at a bound that names no key.
        firstParameter = std::min((firstParameter < 0 ? 0 : firstParameter * 10) + (byte - '0'),
                                  kNoKeyCode);
      }
      continue;
    }
    if (byte >= 0x20 && byte <= 0x2F) {  // intermediate bytes: no key of ours has one
      hasIntermediate = true;
      continue;
    }
    if (byte >= 0x40 && byte <= 0x7E) {  // the final byte
      if (hasIntermediate) return MakeIgnored(source.Position);
      const std::uint8_t scan =
          byte == '~' ? ScanOfTildeCode(firstParameter) : ScanOfFinal(byte);
      if (scan == 0) return MakeIgnored(source.Position);
      return MakeKey(Extended(scan), source.Position);
    }
    // Not a sequence after all: drop what came before this byte.
    UngetByte(source);
    return MakeIgnored(source.Position);
  }
}

// Pre: ESC O has been read.
DecodeResult DecodeSs3(ByteSource& source, bool moreMayFollow) {
  for (;;) {
    const int byte = GetByte(source);
    if (byte < 0) return EscapeCutShort(moreMayFollow);
    if (byte >= '0' && byte <= '9') continue;  // a modifier
    if (byte == 'M') return MakeKey(Key{13, 0}, source.Position);  // keypad Enter
    const std::uint8_t scan = ScanOfFinal(byte);
    if (scan == 0 || byte == 'Z') {
      if (byte < 0x20) UngetByte(source);  // a control byte starts the next key
      return MakeIgnored(source.Position);
    }
    return MakeKey(Extended(scan), source.Position);
  }
}

// Pre: an ESC has been read.
DecodeResult DecodeEscape(ByteSource& source, bool moreMayFollow) {
  const int byte = GetByte(source);
  if (byte == '[') return DecodeCsi(source, moreMayFollow);
  if (byte == 'O') return DecodeSs3(source, moreMayFollow);
  if (byte < 0) return EscapeCutShort(moreMayFollow);
  // ESC before anything else (ESC ESC, Alt with a key): the ESC key itself.
  return MakeKey(Key{kEsc, 0}, 1);
}

// Pre: a byte of 80h or above has been read (the start of a UTF-8 character).
DecodeResult DecodeTypedCharacter(ByteSource& source, bool moreMayFollow) {
  const std::size_t start = source.Position - 1;
  const auto lead = source.Bytes[start];
  const int length = cp437::Utf8Length(lead);
  if (length == 0) return MakeIgnored(1);
  const std::size_t available = source.Bytes.size() - start;
  const std::string_view text(reinterpret_cast<const char*>(source.Bytes.data() + start), available);
  std::size_t position = 0;
  char32_t character = 0;
  if (!cp437::DecodeUtf8(text, position, character)) {
    // Cut short: wait for the rest, unless a byte that cannot continue it is there already.
    bool brokenSoFar = false;
    for (std::size_t i = 1; i < available && i < static_cast<std::size_t>(length); ++i) {
      if ((text[i] & 0xC0) != 0x80) brokenSoFar = true;
    }
    if (available < static_cast<std::size_t>(length) && !brokenSoFar && moreMayFollow) {
      return DecodeResult{};
    }
    return MakeIgnored(1);
  }
  std::uint8_t byte = 0;
  if (!cp437::FromUnicode(character, byte) || byte < 0x80) return MakeIgnored(position);
  return MakeKey(Key{byte, 0}, position);
}

}  // namespace

int GetByte(ByteSource& source) {
  if (source.Position >= source.Bytes.size()) return -1;
  return source.Bytes[source.Position++];
}

void UngetByte(ByteSource& source) {
  if (source.Position > 0) --source.Position;
}

namespace {

std::uint16_t NextSlot(std::uint16_t offset) {
  const auto next = static_cast<std::uint16_t>(offset + 2);
  return next == kTypeAheadEnd ? kTypeAheadStart : next;
}

std::size_t SlotIndex(std::uint16_t offset) {
  return static_cast<std::size_t>(offset - kTypeAheadStart) / 2;
}

}  // namespace

bool PushTypeAhead(TypeAhead& buffer, Key key) {
  const std::uint16_t next = NextSlot(buffer.Tail);
  if (next == buffer.Head) return false;
  buffer.Slots[SlotIndex(buffer.Tail)] = static_cast<std::uint16_t>(key.Scan << 8 | key.Ascii);
  buffer.Tail = next;
  return true;
}

bool PopTypeAhead(TypeAhead& buffer, Key& key) {
  if (buffer.Head == buffer.Tail) return false;
  const std::uint16_t word = buffer.Slots[SlotIndex(buffer.Head)];
  key = Key{static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
  buffer.Head = NextSlot(buffer.Head);
  return true;
}

bool SetTypeAheadHead(TypeAhead& buffer, std::uint16_t head) {
  if (head < kTypeAheadStart || head >= kTypeAheadEnd || (head - kTypeAheadStart) % 2 != 0) return false;
  buffer.Head = head;
  return true;
}

DecodeResult DecodeKey(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
  ByteSource source{bytes, 0};
  const int byte = GetByte(source);
  if (byte < 0) return DecodeResult{};
  if (byte == kEsc) return DecodeEscape(source, moreMayFollow);
  if (byte == 0x7F || byte == 0x08) return MakeKey(Key{8, 0}, 1);
  if (byte == 0x00) return MakeKey(Extended(kScanCtrl2), 1);
  if (byte >= 0x80) return DecodeTypedCharacter(source, moreMayFollow);
  return MakeKey(Key{static_cast<std::uint8_t>(byte), 0}, 1);
}

}  // namespace keys
