// Key decoding: the bytes a terminal sends for a key press become the keys
// a PC keyboard gives, as pure functions over the bytes received so far.
//
// A plain key is its byte (Enter 13, Backspace 8 whether the terminal sends
// 0x7F or 0x08, ESC 27, typed UTF-8 characters as their code page 437
// byte). A cursor or function key is an extended key: 0 and its scan code
// (up 48h, down 50h, left 4Bh, right 4Dh, Home 47h, End 4Fh, PgUp 49h, PgDn
// 51h, Ins 52h, Del 53h, F1-F10 3Bh-44h, F11 85h, F12 86h). The terminal
// forms understood are CSI (ESC [ ... final), SS3 (ESC O final), the
// "ESC [ n ~" forms and the console's "ESC [ [ A-E" for F1-F5; modifier
// parameters (ESC [ 1 ; 5 A) are ignored. A lone ESC cannot be told from
// the start of a sequence until a short wait has passed: the caller decodes
// with moreMayFollow until then, and without it afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace keys {

// The wait after an ESC before it counts as the ESC key.
inline constexpr int kEscapeWaitMilliseconds = 50;

struct Key {
  std::uint8_t Ascii = 0;  // the character; 0 for an extended key
  std::uint8_t Scan = 0;   // the scan code of an extended key (0 otherwise)
  bool operator==(const Key&) const = default;
};

enum class DecodeStatus {
  Key,         // Value holds a key; Consumed bytes make it up
  Ignored,     // the first Consumed bytes are no key (an unknown sequence): drop them
  Incomplete,  // more bytes are needed (nothing consumed)
};

struct DecodeResult {
  DecodeStatus Status = DecodeStatus::Incomplete;
  Key Value;
  std::size_t Consumed = 0;
};

// A get/unget source over the bytes received so far.
struct ByteSource {
  std::span<const std::uint8_t> Bytes;
  std::size_t Position = 0;
};
int GetByte(ByteSource& source);  // -1 at the end
void UngetByte(ByteSource& source);

// Decodes the first key of bytes. moreMayFollow: the rest of a sequence may
// still arrive, so an incomplete one is Incomplete; false: the wait is over
// and an ESC that starts no complete sequence is the ESC key by itself.
DecodeResult DecodeKey(std::span<const std::uint8_t> bytes, bool moreMayFollow);

// The BIOS keyboard buffer at 0040:001E-003D: 16 words of (scan code << 8
// | character), taken at the head and added at the tail; head and tail are
// offsets in segment 40h that step by 2 and wrap from 3Eh to 1Eh. It is
// empty when they are equal, so one slot stays free: it holds 15 keys, and
// a key arriving when it is full is dropped, as the BIOS does.
inline constexpr std::uint16_t kTypeAheadStart = 0x1E;
inline constexpr std::uint16_t kTypeAheadEnd = 0x3E;  // one past the last slot
inline constexpr std::size_t kTypeAheadSlots = (kTypeAheadEnd - kTypeAheadStart) / 2;
static_assert(kTypeAheadSlots == 16);

struct TypeAhead {
  std::uint16_t Slots[kTypeAheadSlots] = {};
  std::uint16_t Head = kTypeAheadStart;
  std::uint16_t Tail = kTypeAheadStart;
};

// Adds a key at the tail; false (the key dropped) when the buffer is full.
bool PushTypeAhead(TypeAhead& buffer, Key key);
// Takes the key at the head; false when the buffer is empty.
bool PopTypeAhead(TypeAhead& buffer, Key& key);
// Sets the head (as a program that writes 0040:001A does); false, and
// nothing changed, for a value that is no slot offset.
bool SetTypeAheadHead(TypeAhead& buffer, std::uint16_t head);

// Scan codes of the extended keys.
inline constexpr std::uint8_t kScanUp = 0x48;
inline constexpr std::uint8_t kScanDown = 0x50;
inline constexpr std::uint8_t kScanLeft = 0x4B;
inline constexpr std::uint8_t kScanRight = 0x4D;
inline constexpr std::uint8_t kScanHome = 0x47;
inline constexpr std::uint8_t kScanEnd = 0x4F;
inline constexpr std::uint8_t kScanPageUp = 0x49;
inline constexpr std::uint8_t kScanPageDown = 0x51;
inline constexpr std::uint8_t kScanInsert = 0x52;
inline constexpr std::uint8_t kScanDelete = 0x53;
inline constexpr std::uint8_t kScanF1 = 0x3B;  // F1-F10 run up to 44h
inline constexpr std::uint8_t kScanF11 = 0x85;
inline constexpr std::uint8_t kScanF12 = 0x86;
inline constexpr std::uint8_t kScanShiftTab = 0x0F;
inline constexpr std::uint8_t kScanCtrl2 = 0x03;  // the NUL character (Ctrl-@)

}  // namespace keys
