// Method 101: the Shrinking method of the ZIP layout.
//
// The stream is LZW over codes packed least significant bit first, 9 to 13
// bits wide. There is no end code and no automatic width change: code 256 is
// an escape, and the code after it is a command. Command 1 widens the codes by
// one bit (ignored at 13 bits); every other value is a partial clear, which
// frees the dictionary entries below the free-list head that no other entry
// below the head uses as its prefix. The member ends with its compressed data;
// leftover bits of the last byte are ignored.
//
// Format notes:
// - Dictionary entries 256..8191 are taken from a free list in ascending code
//   order. Every code read (other than an escape or a command) defines the
//   entry at the head: the previous code followed by the first byte of the
//   current string. The first code of a member defines entry 256 this way,
//   which is never looked up (256 is always the escape).
// - A code whose entry is free is decoded as the previous string followed by
//   the previous string's first byte, whether or not it is the head.
// - A partial clear examines the codes from head - 1 down to 257 only; codes
//   in use above the head survive even when they are leaves. The freed codes
//   go to the front of the free list in ascending order, so the lowest one is
//   defined next.
// - Strings are expanded onto a stack from their last byte to their first and
//   then written out; when the room runs out the rest of the stack is written
//   by the next call, and the string's dictionary entry is made only then.
// - InCount reports the bytes whose bits have all been used or gathered into
//   the code being assembled; a byte of which only some bits are used is
//   passed again by the next call.
// - Damaged streams: a free code whose previous code is free ends the member
//   (so does a free code as the first code, because the previous code starts
//   out as the free entry 256); a prefix chain that reaches a free entry, a
//   code outside the table, or more bytes than the stack holds (a cycle) ends
//   the member too. The output written so far stays; the checksum reports it.
//
// Memory: the 32789 bytes of the workspace hold the whole state, including
// the 8192-byte string stack and the 8192-entry prefix and suffix tables.
#include "extraction/decoders/method101.h"

#include <cstddef>
#include <cstring>

namespace method101 {
namespace {

constexpr std::uint16_t kWorkspaceSize = 32789;
constexpr std::uint32_t kEntries = 8192;     // codes 0..8191, the reach of 13 bits
constexpr std::uint32_t kStackSize = 8192;
constexpr std::uint16_t kEscape = 256;
constexpr std::uint16_t kFirstClearable = 257;  // a partial clear never frees entry 256
constexpr std::uint16_t kFreeBit = 0x8000;      // prefix bit 15: the entry is free
constexpr std::uint16_t kLinkMask = 0x7FFF;     // a free entry's link to the next free one
constexpr std::uint8_t kFirstWidth = 9;
constexpr std::uint8_t kLastWidth = 13;
constexpr std::uint16_t kCommandWiden = 1;
static_assert(kEntries == 1u << kLastWidth);

// Where a call stopped (the values are those the format's decoder keeps).
constexpr std::uint16_t kBeforeCode = 0;     // before a code, after every command and string
constexpr std::uint16_t kWritingString = 3;  // string partly written, stack not empty
constexpr std::uint16_t kNeedWholeByte = 5;  // inside a code, a whole byte is needed next
constexpr std::uint16_t kNeedLastByte = 6;   // inside a code, the last, partial byte is needed

// Low n bits, for taking the partial last byte of a code.
constexpr std::uint8_t kLowBits[8] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};

struct ShrinkState {
  std::uint16_t EscapePending;  // 1 after code 256: the next code is a command
  std::uint16_t FreeHead;       // next entry to be defined; 8192 when the table is full
  std::uint16_t FirstByte;      // first byte of the current (last decoded) string
  std::uint16_t Code;           // code being assembled; while writing, the code being written
  std::uint16_t BitsUsed;       // bits of the current input byte already used (0..7)
  std::uint16_t Shift;          // where the next input byte's bits join Code
  std::uint16_t StackDepth;     // bytes on Stack still to be written
  std::uint16_t PreviousCode;   // last code decoded; the free entry 256 before the first
  std::uint8_t Width;           // code width, 9..13
  std::uint16_t ResumeState;    // kBeforeCode, kWritingString, kNeedWholeByte or kNeedLastByte
  std::uint8_t Stack[kStackSize];  // a string, grown down from the end: its last `StackDepth` bytes
  std::uint16_t Prefix[kEntries];  // prefix code, or kFreeBit + link to the next free entry
  std::uint8_t Suffix[kEntries];   // last byte of the entry's string
};
static_assert(sizeof(ShrinkState) <= kWorkspaceSize, "method 101 state must fit its workspace size");
static_assert(kWorkspaceSize <= kDecoderWorkspaceSize);

bool IsFree(const ShrinkState& s, std::uint32_t code) { return (s.Prefix[code] & kFreeBit) != 0; }

// Reads one code LSB first, resuming a code that a previous call began.
// Returns false when the input runs out first; the bits gathered so far stay
// in Code and ResumeState says which byte is needed next.
// Invariant between codes: BitsUsed < 8 bits of *in are already used.
bool ReadCode(ShrinkState& s, const std::uint8_t*& in, const std::uint8_t* end, std::uint16_t& code) {
  std::uint32_t value = s.Code;
  std::uint32_t shift = s.Shift;
  if (s.ResumeState == kBeforeCode) {
    if (end - in >= 3) {  // the whole code is at hand: at most 7 + 13 bits
      const std::uint32_t window = in[0] | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16);
      const std::uint32_t total = s.BitsUsed + s.Width;
      code = static_cast<std::uint16_t>((window >> s.BitsUsed) & ((1u << s.Width) - 1u));
      in += total / 8;
      s.BitsUsed = static_cast<std::uint16_t>(total % 8);
      return true;
    }
    if (in == end) return false;
    value = static_cast<std::uint32_t>(*in++) >> s.BitsUsed;
    shift = 8u - s.BitsUsed;
    s.ResumeState = kNeedWholeByte;
  }
  if (s.ResumeState == kNeedWholeByte) {
    if (s.Width - shift >= 8) {
      if (in == end) {
        s.Code = static_cast<std::uint16_t>(value);
        s.Shift = static_cast<std::uint16_t>(shift);
        return false;
      }
      value |= static_cast<std::uint32_t>(*in++) << shift;
      shift += 8;
    }
    s.ResumeState = kNeedLastByte;
  }
  const std::uint32_t needed = s.Width - shift;
  if (needed > 0) {
    if (in == end) {
      s.Code = static_cast<std::uint16_t>(value);
      s.Shift = static_cast<std::uint16_t>(shift);
      return false;
    }
    value |= static_cast<std::uint32_t>(*in & kLowBits[needed]) << shift;
  }
  s.BitsUsed = static_cast<std::uint16_t>(needed);
  s.ResumeState = kBeforeCode;
  code = static_cast<std::uint16_t>(value);
  return true;
}

// Frees the leaves among codes head - 1 down to 257 and puts them at the
// front of the free list, lowest first.
//
// The format's three sweeps (mark every code of the range, unmark the prefix
// of every code of the range, free what is still marked) are done in two:
// the empty string stack (a clear comes only between strings) holds the
// "is a prefix" flags of the range. A prefix at or above the head loses its
// free mark exactly as in the second sweep; codes in the range have none.
void PartialClear(ShrinkState& s) {
  const std::uint32_t head = s.FreeHead;
  static_assert(kStackSize >= kEntries, "the stack holds one flag per code");
  std::uint8_t* const isPrefix = s.Stack;
  for (std::uint32_t k = kFirstClearable; k < head; ++k) isPrefix[k] = 0;
  for (std::uint32_t k = kFirstClearable; k < head; ++k) {
    const std::uint32_t parent = s.Prefix[k] & kLinkMask;
    if (parent < head) {
      isPrefix[parent] = 1;
    } else if (parent < kEntries) {
      s.Prefix[parent] &= kLinkMask;
    }
  }
  std::uint32_t freeHead = head;
  for (std::uint32_t k = head; k-- > kFirstClearable;) {
    // Without branches: leaves and parents mix unpredictably.
    const std::uint32_t leaf = 0u - (1u - isPrefix[k]);  // all ones for a leaf
    s.Prefix[k] = static_cast<std::uint16_t>(((freeHead | kFreeBit) & leaf) | (s.Prefix[k] & ~leaf));
    freeHead = (k & leaf) | (freeHead & ~leaf);
  }
  s.FreeHead = static_cast<std::uint16_t>(freeHead);
}

void CarryOutCommand(ShrinkState& s, std::uint16_t command) {
  if (command == kCommandWiden) {
    if (s.Width < kLastWidth) ++s.Width;
  } else {
    PartialClear(s);
  }
}

// Expands code onto the stack, last byte first; the stack grows down from
// its end, so the string lies in order in its last `depth` bytes. Returns
// the string's length, or 0 when the stream is damaged beyond decoding (the
// member ends).
std::uint32_t ExpandCode(ShrinkState& s, std::uint32_t code, std::uint32_t previousCode,
                         std::uint32_t& firstByte) {
  std::uint32_t top = kStackSize;
  std::uint32_t k = code;
  if (IsFree(s, k)) {  // the previous string followed by its own first byte
    s.Stack[--top] = static_cast<std::uint8_t>(firstByte);
    k = previousCode;
    if (IsFree(s, k)) return 0;
  }
  while (k > 0xFF) {  // k < 8192 here: codes have at most 13 bits, and links are checked
    const std::uint32_t link = s.Prefix[k];
    if (link >= kEntries || top == 1) return 0;  // k free, link outside the table, or a cycle
    s.Stack[--top] = s.Suffix[k];
    k = link;
  }
  s.Stack[--top] = static_cast<std::uint8_t>(k);
  firstByte = k;
  return kStackSize - top;
}

// Defines the entry at the head (when the table has room): the previous
// code followed by the first byte of the current string.
void DefineEntry(ShrinkState& s, std::uint32_t& freeHead, std::uint32_t previousCode, std::uint32_t firstByte) {
  if (freeHead < kEntries) {
    const std::uint32_t entry = freeHead;
    freeHead = s.Prefix[entry] & kLinkMask;
    s.Prefix[entry] = static_cast<std::uint16_t>(previousCode);
    s.Suffix[entry] = static_cast<std::uint8_t>(firstByte);
  }
}

// The main loop while at least three input bytes and a whole stack of room
// are left, with the small fields in registers: a code comes whole from the
// input and a string is written in one go. Leaves at an escape, near the
// ends, or at damage (returns false: the member ends).
bool DecodeFast(ShrinkState& s, const std::uint8_t*& in, const std::uint8_t* inEnd, std::uint8_t*& out,
                const std::uint8_t* outEnd) {
  std::uint32_t bitsUsed = s.BitsUsed;
  const std::uint32_t width = s.Width;
  const std::uint32_t mask = (1u << width) - 1u;
  std::uint32_t previousCode = s.PreviousCode;
  std::uint32_t firstByte = s.FirstByte;
  std::uint32_t freeHead = s.FreeHead;
  bool intact = true;
  while (inEnd - in >= 3 && outEnd - out >= static_cast<std::ptrdiff_t>(kStackSize)) {
    const std::uint32_t window = in[0] | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16);
    const std::uint32_t code = (window >> bitsUsed) & mask;
    in += (bitsUsed + width) / 8;
    bitsUsed = (bitsUsed + width) % 8;
    if (code == kEscape) {
      s.EscapePending = 1;
      break;
    }
    const std::uint32_t depth = ExpandCode(s, code, previousCode, firstByte);
    if (depth == 0) {
      intact = false;
      break;
    }
    std::memcpy(out, s.Stack + kStackSize - depth, depth);
    out += depth;
    DefineEntry(s, freeHead, previousCode, firstByte);
    previousCode = code;
  }
  s.BitsUsed = static_cast<std::uint16_t>(bitsUsed);
  s.PreviousCode = static_cast<std::uint16_t>(previousCode);
  s.FirstByte = static_cast<std::uint16_t>(firstByte);
  s.FreeHead = static_cast<std::uint16_t>(freeHead);
  return intact;
}

// Writes the string on the stack, first byte first, as far as the room goes.
bool WriteString(ShrinkState& s, std::uint8_t*& out, const std::uint8_t* end) {
  std::uint32_t depth = s.StackDepth;
  const std::uint32_t room = static_cast<std::uint32_t>(end - out);
  const std::uint32_t count = depth < room ? depth : room;
  std::memcpy(out, s.Stack + kStackSize - depth, count);
  out += count;
  depth -= count;
  s.StackDepth = static_cast<std::uint16_t>(depth);
  return depth == 0;
}

// After a whole string: define the entry at the head, then the code becomes
// the previous code.
void FinishString(ShrinkState& s) {
  std::uint32_t freeHead = s.FreeHead;
  DefineEntry(s, freeHead, s.PreviousCode, s.FirstByte);
  s.FreeHead = static_cast<std::uint16_t>(freeHead);
  s.PreviousCode = s.Code;
  s.ResumeState = kBeforeCode;
}

}  // namespace

static_assert(sizeof(ShrinkState) <= kDecoderWorkspaceSize);
std::uint16_t WorkspaceSize() { return sizeof(ShrinkState); }

void PrepareDecoder(DecoderWorkspace& workspace) {
  ShrinkState& s = StartWorkspaceState<ShrinkState>(workspace);
  for (std::uint32_t k = 0; k < 256; ++k) {
    s.Prefix[k] = 0;
    s.Suffix[k] = static_cast<std::uint8_t>(k);
  }
  for (std::uint32_t k = 256; k < kEntries; ++k) {
    s.Prefix[k] = static_cast<std::uint16_t>((k + 1) | kFreeBit);
    s.Suffix[k] = 0;  // never read from a well-formed stream; set so damage decodes the same every time
  }
  s.FreeHead = 256;
  s.Width = kFirstWidth;
  s.BitsUsed = 0;
  s.Shift = 0;
  s.Code = 0;
  s.ResumeState = kBeforeCode;
  s.EscapePending = 0;
  s.StackDepth = 0;
  s.PreviousCode = 256;  // free until the first code defines it
  s.FirstByte = 0;
}

bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                 std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  ShrinkState& s = WorkspaceState<ShrinkState>(workspace);
  const std::uint8_t* in = input;
  const std::uint8_t* const inEnd = input + inCount;
  std::uint8_t* out = output;
  std::uint8_t* const outEnd = output + outCount;
  const auto stop = [&](bool finished) {
    inCount = static_cast<std::uint16_t>(in - input);
    outCount = static_cast<std::uint16_t>(out - output);
    return finished;
  };

  for (;;) {
    if (s.ResumeState == kWritingString) {
      if (!WriteString(s, out, outEnd)) return stop(false);
      FinishString(s);
    }
    if (s.ResumeState == kBeforeCode && out == outEnd) return stop(in == inEnd && lastInput);
    if (s.ResumeState == kBeforeCode && s.EscapePending == 0) {
      if (!DecodeFast(s, in, inEnd, out, outEnd)) {
        in = inEnd;
        return stop(true);
      }
      if (s.EscapePending != 0 || out == outEnd) continue;
    }
    std::uint16_t code = 0;
    if (!ReadCode(s, in, inEnd, code)) return stop(lastInput);
    if (s.EscapePending != 0) {
      s.EscapePending = 0;
      CarryOutCommand(s, code);
      continue;
    }
    if (code == kEscape) {
      s.EscapePending = 1;
      continue;
    }
    std::uint32_t firstByte = s.FirstByte;
    const std::uint32_t depth = ExpandCode(s, code, s.PreviousCode, firstByte);
    if (depth == 0) {
      in = inEnd;
      return stop(true);
    }
    s.FirstByte = static_cast<std::uint16_t>(firstByte);
    s.StackDepth = static_cast<std::uint16_t>(depth);
    s.Code = code;
    s.ResumeState = kWritingString;
  }
}

}  // namespace method101
