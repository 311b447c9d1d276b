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
// - A string is written straight into the output, from its last byte to its
//   first, along its prefix chain; when the room runs out, the next call walks
//   the chain again for the rest, and the string's dictionary entry is made
//   only then.
// - InCount reports the bytes whose bits have all been used or gathered into
//   the code being assembled; a byte of which only some bits are used is
//   passed again by the next call.
// - Damaged streams: a free code whose previous code is free ends the member
//   (so does a free code as the first code, because the previous code starts
//   out as the free entry 256); a prefix chain that reaches a free entry, a
//   code outside the table, or more than the format decoder's 8192-byte
//   string stack (a cycle) ends the member too. The output written so far
//   stays; the checksum reports it.
//
// Speed: every entry also keeps the length of its string as it was when the
// entry was made (its prefix's string and one byte), modulo 128, so that a
// string is written in one walk that starts at its last byte. A partial
// clear can change the string of an entry's prefix (codes in use above the
// head are not examined, and their prefixes may be freed and made anew), so
// the walk checks that the length leads exactly to a single byte; when it
// does not (or the string has 128 bytes or more), the chain is counted
// first, as the plain path does for every string. Strings of up to 5 bytes,
// most of them, are walked before their length is looked at: four steps
// whatever the length, each single byte leading to itself, so that the
// walk has no branch that depends on where the chain ends; the bytes go out
// as one word.
//
// Memory: the state below takes about 32.5 KB of the 40214-byte workspace,
// less than the format's own 32789-byte layout plus the lengths: the
// prefixes are kept for the single bytes too (each its own value), the
// suffixes only for the entries, and the partial clear's mark of a code is
// the top bit of the byte that holds its entry's length. WorkspaceSize
// reports what the state takes.
#include "extraction/decoders/method101.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extraction/decoders/bit_reader.h"
#include "extraction/decoders/method101_format.h"
#include "extraction/decoders/word_load.h"

namespace method101 {
namespace {

constexpr std::uint32_t kCodes = 8192;       // codes 0..8191, the reach of 13 bits
constexpr std::uint32_t kFirstEntry = 256;   // the first code with a table entry
constexpr std::uint32_t kEntries = kCodes - kFirstEntry;
constexpr std::uint32_t kMaxString = 8192;   // the format decoder's string stack
constexpr std::uint16_t kEscape = 256;
constexpr std::uint16_t kFirstClearable = 257;  // a partial clear never frees entry 256
constexpr std::uint16_t kFreeBit = 0x8000;      // prefix bit 15: the entry is free
constexpr std::uint16_t kLinkMask = 0x7FFF;     // a free entry's link to the next free one
constexpr std::uint8_t kFirstWidth = 9;
constexpr std::uint8_t kLastWidth = 13;
constexpr std::uint16_t kCommandWiden = 1;
constexpr std::uint8_t kPrefixMark = 0x80;    // a code's byte of marks: the partial clear's mark
constexpr std::uint8_t kLengthBits = 0x7F;    // the entry's stored length, modulo 128
constexpr std::uint32_t kMarkBytes = kCodes + 1;  // codes 0..8191 and 8192, a link
constexpr std::uint32_t kShortSteps = 4;      // steps of the walk for short strings: up to 5 bytes
constexpr std::uint32_t kShortRoom = 8;       // room for its word store
static_assert(kCodes == 1u << kLastWidth);

// Where a call stopped (the values are those the format's decoder keeps).
constexpr std::uint8_t kBeforeCode = 0;     // before a code, after every command and string
constexpr std::uint8_t kWritingString = 3;  // string partly written
constexpr std::uint8_t kNeedWholeByte = 5;  // inside a code, a whole byte is needed next
constexpr std::uint8_t kNeedLastByte = 6;   // inside a code, the last, partial byte is needed

// A code whose bits come from more than one call.
struct PartialCode {
  std::uint16_t Value;  // the bits gathered so far
  std::uint8_t Shift;   // where the next input byte's bits join Value
};

// A string of which the room took only a part. Its bytes are the chain of
// WalkCode and, for a free code, the previous string's first byte after it.
struct PendingString {
  std::uint16_t Code;        // the code read
  std::uint16_t WalkCode;    // the code, or the previous code when the code is free
  std::uint16_t WalkLength;  // bytes of WalkCode's chain, counted
  std::uint16_t Written;     // bytes of the string already written
  std::uint8_t HasTail;      // 1 for a free code
  std::uint8_t TailByte;     // then the byte after the chain
};

struct ShrinkState {
  // By code: an entry's prefix code, or kFreeBit + link to the next free
  // entry; a single byte's own value, so that a walk stays on it.
  std::uint16_t Prefix[kCodes];
  // By code 0..8192 (LengthMarkOf): an entry's stored length (kLengthBits:
  // bytes of the string when the entry was made, modulo 128) and, during a
  // partial clear, kPrefixMark for a prefix in the range (8192: a link);
  // then by entry (SuffixOf): the last byte of the entry's string.
  std::uint8_t Bytes[kMarkBytes + kEntries];
  std::uint16_t FreeHead;          // next entry to be defined; 8192 when the table is full
  std::uint16_t PreviousCode;      // last code decoded; the free entry 256 before the first
  std::uint16_t PreviousLength;    // bytes of its string
  std::uint8_t FirstByte;          // first byte of the last decoded string
  std::uint8_t Width;              // code width, 9..13
  std::uint8_t BitsUsed;           // bits of the current input byte already used (0..7)
  std::uint8_t EscapePending;      // 1 after code 256: the next code is a command
  std::uint8_t ResumePoint;        // kBeforeCode, kWritingString, kNeedWholeByte or kNeedLastByte
  PartialCode Partial;             // kNeedWholeByte, kNeedLastByte
  PendingString Pending;           // kWritingString
};
static_assert(sizeof(ShrinkState) <= kDecoderWorkspaceSize, "method 101 state must fit the workspace");

// The suffix of code `code`. A single byte reads one of the marks' bytes
// instead, within the same array, and that value is never used.
std::uint8_t SuffixOf(const ShrinkState& s, std::uint32_t code) {
  return s.Bytes[kMarkBytes - kFirstEntry + code];
}

std::uint8_t& SuffixOf(ShrinkState& s, std::uint32_t code) { return s.Bytes[kMarkBytes - kFirstEntry + code]; }

std::uint8_t& LengthMarkOf(ShrinkState& s, std::uint32_t code) { return s.Bytes[code]; }

// No branch on the code being a single byte (that mixes unpredictably with
// entries, while free codes are rare): single bytes are never marked free.
bool IsFree(const ShrinkState& s, std::uint32_t code) { return (s.Prefix[code] & kFreeBit) != 0; }

// The call's input and room. BitsUsed (in the state) counts the bits already
// used of *In; ReadCode and the fast loop read from there through the code
// reader, made where they start and put back where they end.
struct Cursor {
  const std::uint8_t* In;
  const std::uint8_t* InEnd;
  std::uint8_t* Out;
  std::uint8_t* OutEnd;
};

// Reads one code LSB first, resuming a code that a previous call began.
// Returns false when the input runs out first; the bits gathered so far stay
// in Partial and ResumePoint says which byte is needed next. Inside a code
// the next bits are a fresh byte's.
bool ReadCode(ShrinkState& s, Cursor& c, std::uint32_t& code) {
  const bool insideCode = s.ResumePoint != kBeforeCode;
  CodeReaderLsb r{c.In, c.InEnd, insideCode ? 0u : s.BitsUsed};
  const std::uint32_t width = s.Width;
  PartialBits bits{s.Partial.Value, s.Partial.Shift, width - s.Partial.Shift};
  if (!insideCode) {
    if (BytesLeft(r) >= 3) {  // the whole code is at hand: at most 7 + 13 bits
      code = PeekThreeBytes(r) & ((1u << width) - 1u);
      SkipBits(r, width);
      c.In = r.In;
      s.BitsUsed = static_cast<std::uint8_t>(r.BitOffset);
      return true;
    }
    bits = {0, 0, width};
  }
  const bool whole = GatherBits(r, bits);
  c.In = r.In;
  s.BitsUsed = static_cast<std::uint8_t>(r.BitOffset);
  if (!whole) {
    if (bits.Shift == 0) return false;  // nothing taken: still before the code
    s.Partial = {static_cast<std::uint16_t>(bits.Value), static_cast<std::uint8_t>(bits.Shift)};
    s.ResumePoint = bits.Missing >= 8 ? kNeedWholeByte : kNeedLastByte;
    return false;
  }
  s.ResumePoint = kBeforeCode;
  code = bits.Value;
  return true;
}

void CarryOutCommand(ShrinkState& s, std::uint32_t command, bool fast) {
  if (command == kCommandWiden) {
    if (s.Width < kLastWidth) ++s.Width;
  } else if (fast) {
    PartialClear(s.Prefix + kFirstEntry, s.Bytes, s.FreeHead);
  } else {
    PartialClearPlain(s.Prefix + kFirstEntry, s.Bytes, s.FreeHead);
  }
}

// The bytes of walkCode's chain as the format's decoder pushes them onto its
// stack, `reserve` bytes being there already; 0 when the chain meets a free
// entry or a code outside the table, or fills the stack (a cycle).
std::uint32_t CountChain(const ShrinkState& s, std::uint32_t walkCode, std::uint32_t reserve) {
  std::uint32_t pushed = reserve;
  std::uint32_t k = walkCode;
  while (k >= kFirstEntry) {
    const std::uint32_t link = s.Prefix[k];
    if (link >= kCodes || pushed == kMaxString - 1) return 0;
    ++pushed;
    k = link;
  }
  return pushed + 1 - reserve;
}

// Writes the bytes [from, to) of a string at `to - from` bytes from `write`
// back to front: the chain of walkCode (walkLength bytes, counted), then the
// tail byte when there is one.
void WriteStringPart(const ShrinkState& s, const PendingString& p, std::uint32_t from, std::uint32_t to,
                     std::uint8_t* write) {
  if (to == from) return;
  std::uint8_t* at = write + (to - from);
  std::uint32_t index = to;  // the string index of the byte before `at`, plus 1
  if (p.HasTail != 0 && to > p.WalkLength) {
    *--at = p.TailByte;
    --index;
  }
  std::uint32_t k = p.WalkCode;
  for (std::uint32_t skip = p.WalkLength - index; skip > 0; --skip) k = s.Prefix[k];
  for (; index > from && index > 1; --index) {
    *--at = SuffixOf(s, k);
    k = s.Prefix[k];
  }
  if (index > from) *--at = static_cast<std::uint8_t>(k);
}

// Writes the chain of walkCode, `length` bytes (its stored length), at
// `write`, back to front. False when the chain does not end exactly there in
// a single byte, or meets a free entry or a code outside the table on the
// way: the length no longer holds, and the caller counts the chain.
bool WriteWithStoredLength(const ShrinkState& s, std::uint32_t walkCode, std::uint32_t length, std::uint8_t* write) {
  std::uint32_t k = walkCode;
  for (std::uint8_t* at = write + length - 1; at > write; --at) {
    if (k - kFirstEntry >= kEntries) return false;  // wraps for a single byte
    *at = SuffixOf(s, k);
    k = s.Prefix[k];
  }
  if (k >= kFirstEntry) return false;
  *write = static_cast<std::uint8_t>(k);
  return true;
}

// 0 for a string of 128 bytes or more (a length kept modulo 128 never leads
// the walk to the end of a longer chain: it is counted).
std::uint32_t StoredLength(const ShrinkState& s, std::uint32_t code) {
  return code < kFirstEntry ? 1u : s.Bytes[code] & kLengthBits;
}

// The walk for short strings: kShortSteps steps along the chain of `walk`
// whatever its length. Each step takes the suffix of the code it is at into
// a word and goes to the code's prefix field (a single byte's is itself, so
// the walk stays there once the chain has ended); it counts the steps that
// were at entries and gathers every prefix field read. The word goes to
// `write` (8 bytes) in any case. True when the chain ended in a single byte
// within those steps and met no free entry (no field with kFreeBit, nor a
// link of 8192): then the string, `entries` + 1 bytes, is at `write` and
// its first byte is in `first`. False leaves the string (a longer one, a
// free code or a damaged chain) to the steps that use the stored length or
// count.
bool WalkShort(const ShrinkState& s, std::uint32_t walk, std::uint8_t* write, std::uint32_t& entries,
               std::uint32_t& first) {
  std::uint32_t k = walk;
  std::uint64_t word = 0;
  std::uint32_t steps = 0;
  std::uint32_t fields = 0;
#pragma GCC unroll 4
  for (std::uint32_t j = 0; j < kShortSteps; ++j) {
    steps += k >= kFirstEntry ? 1u : 0u;
    word = (word << 8) | SuffixOf(s, k);
    const std::uint32_t field = s.Prefix[k];
    fields |= field;
    k = field & (kCodes - 1);
  }
  // Step j's suffix is in byte kShortSteps - 1 - j. The steps at entries
  // hold the string's last `steps` bytes, last first: moved to bytes
  // steps .. 1, they stand in order; byte 0, the suffix the first step at
  // the single byte read, becomes the byte itself.
  word = ((word << 8) >> (8 * (kShortSteps - steps))) & ~std::uint64_t{0xFF};
  StoreLittle64(write, word | k);
  entries = steps;
  first = k;
  return ((fields & ~(kCodes - 1)) | (k & ~0xFFu)) == 0;
}

// Decodes `code` into the room: the whole string when it fits, else the
// part that does (ResumePoint kWritingString, the room full). False when the
// stream is damaged beyond decoding (the member ends).
bool StartString(ShrinkState& s, Cursor& c, std::uint32_t code, bool storedLengths) {
  PendingString p{};
  p.Code = static_cast<std::uint16_t>(code);
  p.WalkCode = static_cast<std::uint16_t>(code);
  if (IsFree(s, code)) {  // the previous string followed by its own first byte
    p.HasTail = 1;
    p.TailByte = s.FirstByte;
    p.WalkCode = s.PreviousCode;
    if (IsFree(s, p.WalkCode)) return false;
  }
  const std::uint32_t room = static_cast<std::uint32_t>(c.OutEnd - c.Out);
  std::uint32_t walkLength = StoredLength(s, p.WalkCode);
  if (storedLengths && walkLength != 0 && walkLength + p.HasTail <= room &&
      WriteWithStoredLength(s, p.WalkCode, walkLength, c.Out)) {
    if (p.HasTail != 0) c.Out[walkLength] = p.TailByte;
  } else {
    walkLength = CountChain(s, p.WalkCode, p.HasTail);
    if (walkLength == 0) return false;
    p.WalkLength = static_cast<std::uint16_t>(walkLength);
    p.Written = static_cast<std::uint16_t>(walkLength + p.HasTail <= room ? walkLength + p.HasTail : room);
    WriteStringPart(s, p, 0, p.Written, c.Out);
  }
  p.WalkLength = static_cast<std::uint16_t>(walkLength);
  s.FirstByte = c.Out[0];  // the room holds at least one byte
  const std::uint32_t total = walkLength + p.HasTail;
  if (total > room) {
    p.Written = static_cast<std::uint16_t>(room);
    s.Pending = p;
    s.ResumePoint = kWritingString;
    c.Out = c.OutEnd;
    return true;
  }
  s.Pending = p;
  c.Out += total;
  return true;
}

// Writes more of a pending string; true once it is complete.
bool ContinueString(ShrinkState& s, Cursor& c) {
  PendingString& p = s.Pending;
  const std::uint32_t total = p.WalkLength + p.HasTail;
  const std::uint32_t room = static_cast<std::uint32_t>(c.OutEnd - c.Out);
  const std::uint32_t to = total - p.Written <= room ? total : p.Written + room;
  WriteStringPart(s, p, p.Written, to, c.Out);
  c.Out += to - p.Written;
  p.Written = static_cast<std::uint16_t>(to);
  return to == total;
}

// The entry at `head` (when the table has room): the previous code followed
// by the first byte of the current string. Returns the head after it.
std::uint32_t DefineAt(ShrinkState& s, std::uint32_t head, std::uint32_t previousCode, std::uint32_t previousLength,
                       std::uint32_t firstByte) {
  if (head >= kCodes) return head;
  const std::uint32_t next = s.Prefix[head] & kLinkMask;
  s.Prefix[head] = static_cast<std::uint16_t>(previousCode);
  SuffixOf(s, head) = static_cast<std::uint8_t>(firstByte);
  LengthMarkOf(s, head) = static_cast<std::uint8_t>((previousLength + 1) & kLengthBits);  // unmarked between clears
  return next;
}

// After a whole string: its entry is made, then this code becomes the
// previous code.
void FinishString(ShrinkState& s) {
  s.FreeHead = static_cast<std::uint16_t>(DefineAt(s, s.FreeHead, s.PreviousCode, s.PreviousLength, s.FirstByte));
  s.PreviousCode = s.Pending.Code;
  s.PreviousLength = static_cast<std::uint16_t>(s.Pending.WalkLength + s.Pending.HasTail);
  s.ResumePoint = kBeforeCode;
}

// The fast loop: whole codes from a word of input while 8 input bytes and
// some room are left, each string written by the walk for short strings
// while 8 bytes of room are left, else with its stored length when it fits
// the room, the free-list head, the call's bounds and the small fields
// in locals. It leaves, before the code, at anything else (a string that
// does not fit or whose length no longer holds) for the careful steps; false
// when the stream is damaged beyond decoding.
// Pre: ResumePoint is kBeforeCode and no escape is pending.
bool DecodeFast(ShrinkState& s, Cursor& c) {
  CodeReaderLsb input{c.In, c.InEnd, s.BitsUsed};
  std::uint8_t* out = c.Out;
  std::uint8_t* const outEnd = c.OutEnd;
  std::uint32_t width = s.Width;
  std::uint32_t head = s.FreeHead;
  std::uint32_t previousCode = s.PreviousCode;
  std::uint32_t previousLength = s.PreviousLength;
  std::uint32_t firstByte = s.FirstByte;
  bool intact = true;
  while (BytesLeft(input) >= 8 && out != outEnd) {  // no code is read once the room is full
    const std::uint64_t window = PeekWord(input);  // a code and a command
    const std::uint32_t mask = (1u << width) - 1u;
    const std::uint32_t code = static_cast<std::uint32_t>(window) & mask;
    if (code == kEscape) {
      const std::uint32_t command = static_cast<std::uint32_t>(window >> width) & mask;
      SkipBits(input, 2 * width);
      s.FreeHead = static_cast<std::uint16_t>(head);
      CarryOutCommand(s, command, true);
      head = s.FreeHead;
      width = s.Width;
      continue;
    }
    // The walk for short strings first: it fails for a free code (the code's
    // own field has the free mark), which the steps after it then decode.
    const std::uint32_t room = static_cast<std::uint32_t>(outEnd - out);
    std::uint32_t length = 0;
    std::uint32_t first = 0;
    std::uint32_t tail = 0;
    if (room >= kShortRoom && WalkShort(s, code, out, length, first)) {
      ++length;
    } else {
      std::uint32_t walk = code;
      if (IsFree(s, code)) {  // the previous string followed by its own first byte
        walk = previousCode;
        tail = 1;
        if (IsFree(s, walk)) {
          intact = false;
          break;
        }
      }
      length = StoredLength(s, walk);
      if (length == 0 || length + tail > room) break;  // the careful steps read this code again
      if (!WriteWithStoredLength(s, walk, length, out)) break;
      first = out[0];
    }
    const std::uint32_t total = length + tail;
    if (tail != 0) out[length] = static_cast<std::uint8_t>(firstByte);
    firstByte = first;
    head = DefineAt(s, head, previousCode, previousLength, firstByte);
    previousCode = code;
    previousLength = total;
    out += total;
    SkipBits(input, width);
  }
  c.In = input.In;
  c.Out = out;
  s.BitsUsed = static_cast<std::uint8_t>(input.BitOffset);
  s.FreeHead = static_cast<std::uint16_t>(head);
  s.PreviousCode = static_cast<std::uint16_t>(previousCode);
  s.PreviousLength = static_cast<std::uint16_t>(previousLength);
  s.FirstByte = static_cast<std::uint8_t>(firstByte);
  return intact;
}

enum class Outcome { Stopped, Finished };

Outcome Run(ShrinkState& s, Cursor& c, bool lastInput, bool storedLengths) {
  for (;;) {
    if (s.ResumePoint == kWritingString) {
      if (!ContinueString(s, c)) return Outcome::Stopped;
      FinishString(s);
    }
    if (s.ResumePoint == kBeforeCode && c.Out == c.OutEnd) {
      return c.In == c.InEnd && lastInput ? Outcome::Finished : Outcome::Stopped;
    }
    if (storedLengths && s.ResumePoint == kBeforeCode && s.EscapePending == 0) {
      if (!DecodeFast(s, c)) {
        c.In = c.InEnd;
        return Outcome::Finished;
      }
      if (c.Out == c.OutEnd) continue;
    }
    std::uint32_t code = 0;
    if (!ReadCode(s, c, code)) return lastInput ? Outcome::Finished : Outcome::Stopped;
    if (s.EscapePending != 0) {
      s.EscapePending = 0;
      CarryOutCommand(s, code, storedLengths);
      continue;
    }
    if (code == kEscape) {
      s.EscapePending = 1;
      continue;
    }
    if (!StartString(s, c, code, storedLengths)) {
      c.In = c.InEnd;
      return Outcome::Finished;
    }
    if (s.ResumePoint == kBeforeCode) FinishString(s);
  }
}

bool Decode(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output, std::uint16_t& outCount,
            DecoderWorkspace& workspace, bool lastInput, bool storedLengths) {
  ShrinkState& s = WorkspaceState<ShrinkState>(workspace);
  Cursor c{input, input + inCount, output, output + outCount};
  const Outcome outcome = Run(s, c, lastInput, storedLengths);
  inCount = static_cast<std::uint16_t>(c.In - input);
  outCount = static_cast<std::uint16_t>(c.Out - output);
  return outcome == Outcome::Finished;
}

}  // namespace

// The format's three sweeps (mark every code of the range, unmark the prefix
// of every code of the range, free what is still marked) are done in two,
// with a "is a prefix" mark per code, the top bit (kPrefixMark) of a byte
// whose other bits the clear leaves as they are: the marks are clear
// between clears (the sweep that frees the leaves clears them again), so no
// sweep is needed to set them up. A prefix at or above the head loses its
// free mark, exactly as in the format's second sweep; codes in the range
// have none.
namespace {

// The first sweep's step for code k: marks its prefix.
void MarkPrefix(std::uint16_t* entryPrefix, std::uint8_t* marks, std::uint32_t head, std::uint32_t k) {
  const auto prefixOf = [entryPrefix](std::uint32_t code) -> std::uint16_t& { return entryPrefix[code - kFirstEntry]; };
  const std::uint32_t parent = prefixOf(k) & kLinkMask;  // 8192 at most
  if (parent >= head) {  // rare: only in a clear of a table that is not full
    if (parent < kCodes) prefixOf(parent) &= kLinkMask;
    return;
  }
  marks[parent] |= kPrefixMark;  // single bytes and entry 256 are marked too, and never looked at
}

// The first sweep, code by code.
void MarkPrefixesPlain(std::uint16_t* entryPrefix, std::uint8_t* marks, std::uint32_t head) {
  for (std::uint32_t k = kFirstClearable; k < head; ++k) MarkPrefix(entryPrefix, marks, head, k);
}

// The first sweep with four prefix fields read as one word while none of
// them lies at or above the head (a field's lane plus 0x8000 - head reaches
// bit 15 exactly then); any that does sends the four through the steps one
// by one, in order (a step for a prefix above the head changes nothing that
// a later step in the range reads). The lanes' order in the word does not
// matter: all four are marked.
void MarkPrefixes(std::uint16_t* entryPrefix, std::uint8_t* marks, std::uint32_t head) {
  constexpr std::uint64_t kLanes = 0x0001000100010001u;
  const std::uint64_t headOffset = (0x8000u - head) * kLanes;
  std::uint32_t k = kFirstClearable;
  for (; k + 4 <= head; k += 4) {
    std::uint64_t four;
    std::memcpy(&four, entryPrefix + (k - kFirstEntry), sizeof four);
    four &= kLinkMask * kLanes;
    if (((four + headOffset) & (0x8000u * kLanes)) != 0) {
      for (std::uint32_t i = 0; i < 4; ++i) MarkPrefix(entryPrefix, marks, head, k + i);
      continue;
    }
    marks[four & 0xFFFFu] |= kPrefixMark;
    marks[(four >> 16) & 0xFFFFu] |= kPrefixMark;
    marks[(four >> 32) & 0xFFFFu] |= kPrefixMark;
    marks[four >> 48] |= kPrefixMark;
  }
  for (; k < head; ++k) MarkPrefix(entryPrefix, marks, head, k);
}

// Bit j set for a leaf among the `count` (up to 64) codes from `first`: their
// marks eight at a time, each byte's top bit moved to its low bit and the
// eight bits gathered by a multiplication; the marks are cleared on the way,
// a word at a time where eight codes are left. Bytes past the count are left
// out (and as they are) whatever they hold.
std::uint64_t TakeLeafBits(std::uint8_t* marks, std::uint32_t first, std::uint32_t count) {
  constexpr std::uint64_t kUnmarked = 0x0101010101010101u * static_cast<std::uint8_t>(~kPrefixMark);
  std::uint64_t prefixes = 0;
  for (std::uint32_t j = 0; j < count; j += 8) {
    std::uint8_t* const at = marks + first + j;
    const std::uint64_t word = LoadLittle64(at);
    const std::uint64_t marked = (word >> 7) & 0x0101010101010101u;
    prefixes |= ((marked * 0x0102040810204080u) >> 56) << j;
    if (count - j >= 8) {
      StoreLittle64(at, word & kUnmarked);
    } else {
      for (std::uint32_t i = 0; i < count - j; ++i) at[i] &= static_cast<std::uint8_t>(~kPrefixMark);
    }
  }
  const std::uint64_t inRange = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1u;
  return ~prefixes & inRange;
}

}  // namespace

// The second sweep goes up the range 64 codes at a time: the leaves among
// them are found from their marks as bits and visited lowest first, each
// leaf's code stored where the last leaf's link goes (at first the head).
// The marks are read a word at a time, up to 7 bytes past the range, within
// the 8193 bytes.
void PartialClear(std::uint16_t* entryPrefix, std::uint8_t* marks, std::uint16_t& freeHead) {
  const std::uint32_t head = freeHead;
  MarkPrefixes(entryPrefix, marks, head);
  std::uint16_t* link = &freeHead;
  for (std::uint32_t first = kFirstClearable; first < head; first += 64) {
    const std::uint32_t count = head - first < 64 ? head - first : 64;
    for (std::uint64_t leaves = TakeLeafBits(marks, first, count); leaves != 0; leaves &= leaves - 1) {
      const std::uint32_t k = first + static_cast<std::uint32_t>(std::countr_zero(leaves));
      *link = static_cast<std::uint16_t>(k | kFreeBit);
      link = &entryPrefix[k - kFirstEntry];
    }
  }
  *link = static_cast<std::uint16_t>(head | kFreeBit);
  freeHead &= kLinkMask;
}

// The first sweep code by code; the second down the range, each code's link
// the lowest leaf above it (the head above all of them).
void PartialClearPlain(std::uint16_t* entryPrefix, std::uint8_t* marks, std::uint16_t& freeHead) {
  const std::uint32_t head = freeHead;
  MarkPrefixesPlain(entryPrefix, marks, head);
  std::uint32_t next = head;
  for (std::uint32_t k = head; k-- > kFirstClearable;) {
    const std::uint32_t keep = 0u - std::uint32_t{static_cast<std::uint8_t>(marks[k] >> 7)};  // all ones for a prefix
    marks[k] &= static_cast<std::uint8_t>(~kPrefixMark);
    std::uint16_t& prefix = entryPrefix[k - kFirstEntry];
    const std::uint32_t link = next | kFreeBit;
    prefix = static_cast<std::uint16_t>(link ^ ((prefix ^ link) & keep));
    next = k ^ ((next ^ k) & keep);
  }
  freeHead = static_cast<std::uint16_t>(next);
}

// The whole state: the assert after the struct keeps it within the workspace.
static_assert(sizeof(ShrinkState) <= kWorkspaceBytes, "the state fits what the header states");
std::uint16_t WorkspaceSize() { return kWorkspaceBytes; }

void PrepareDecoder(DecoderWorkspace& workspace) {
  ShrinkState& s = StartWorkspaceState<ShrinkState>(workspace);
  for (std::uint32_t k = 0; k < kCodes; ++k) {
    s.Prefix[k] = static_cast<std::uint16_t>(k < kFirstEntry ? k : (k + 1) | kFreeBit);
  }
  // No length, no mark; the suffixes are never read from a well-formed
  // stream, and set so that damage decodes the same every time.
  std::memset(s.Bytes, 0, sizeof s.Bytes);
  s.FreeHead = kFirstEntry;
  s.Width = kFirstWidth;
  s.BitsUsed = 0;
  s.Partial = {};
  s.Pending = {};
  s.ResumePoint = kBeforeCode;
  s.EscapePending = 0;
  s.PreviousCode = kFirstEntry;  // free until the first code defines it
  s.PreviousLength = 0;
  s.FirstByte = 0;
}

bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                 std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  return Decode(input, inCount, output, outCount, workspace, lastInput, true);
}

bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  return Decode(input, inCount, output, outCount, workspace, lastInput, false);
}

}  // namespace method101
