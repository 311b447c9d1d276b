// Method 10: an LZW-family dictionary stage followed by a run-length stage.
//
// Stage 1 reads codes least significant bit first. Each code is a literal
// byte, the end code, or a dictionary entry (1..7935) that stands for an
// earlier string (or a literal) extended by one byte. Inside the decoder a
// code is a signed code value: literal b is -(b + 1), the end code is 0, an
// entry is its number. Stage 2 expands the bytes of stage 1: 0x90 is a run
// marker whose next byte is a count.
//
// Format notes:
// - There is no pre-filled table of single bytes: literals have their own
//   coding. In the flag format a code is a flag bit, then 8 bits of literal
//   (flag 0) or CodeBits bits of code value (flag 1, 0 being the end code).
//   In the other format a code is CodeBits bits r, with r - 256 its value:
//   r 0..255 is the literal 255 - r (not r), 256 the end code.
// - The format follows the last 500 codes after the first: while fewer than
//   375 of them were dictionary codes the flag format is used. A switch sets
//   CodeLimit for the new format but keeps CodeBits.
// - The width starts at 1 bit and grows by one whenever HighestCode reaches
//   CodeLimit (2^CodeBits, or 2^CodeBits - 256 in the other format), to 13 at
//   most; it never shrinks and no code resets it.
// - The entry for a pair of codes (previous code, first byte of the current
//   string) is made only after the current code has been decoded, so a code
//   that names the entry about to be made has no string yet: every code above
//   HighestCode decodes as the single byte 0xFF (and counts as a dictionary
//   code in the window).
// - Once 7935 entries exist, each new entry takes the place of one chosen by
//   a sweep over the Age counters (new entry 2, every entry on an expanded
//   chain 4, every visited entry one less per sweep, 0 wrapping to 255).
// - Run-length stage: 0x90 n writes LastByte n - 1 more times for n >= 1 and
//   the byte 0x90 for n = 0; an escaped 0x90 never becomes LastByte. The
//   marker and its count may lie in different strings and different calls.
// - A byte counts as consumed only when all 8 of its bits are taken; a byte
//   of which some bits are used is passed again by the next call.
//
// Choices where the format leaves room:
// - LastByte starts each member as 0, so a member's output never depends on
//   the member decoded before it.
// - A chain that meets an entry above HighestCode (possible only in damaged
//   streams, through a code above HighestCode that later became a prefix)
//   ends there with the byte 0xFF, the string such a code stands for; the
//   decoder never reads an entry that has not been made.
// - A chain longer than the format decoder's 7936-byte expansion stack can
//   only be a cycle in the prefix chains (the sweep may recycle the previous
//   code or one of its ancestors). It is found while the chain is counted,
//   and ends the member: Finished, with the output written so far.
// - A run marker whose count is 1 (a silent run) writes nothing, and no
//   encoder writes one; a stream of them would make the decoder walk chains
//   of thousands of entries for no byte at all (8 MB of stage-1 bytes from
//   10 KB of input). A member may hold one silent run for every byte that
//   it has written and 256 more; the next one ends the member the same way
//   (kEnded), which bounds the stage-1 bytes of any stream by four times
//   its output and 513 more.
//
// How strings are written: a string is produced along its chain, from its
// last byte to its first, and every walk down a chain takes the same step
// (StepBack: the entry is marked as used, its suffix is the next byte back,
// its prefix the next node) on a small struct held in registers (Chain). The
// careful steps below count a string's chain first (CountString). While no
// run is pending, a string that fits the room is written straight into the
// output, and only when it holds a 0x90 do its bytes from there on go
// through the run-length stage, span by span between markers. Otherwise (a
// pending marker, a string larger than the room) its bytes pass through the
// stage in pieces of 256, each piece walked out of the chain into a scratch
// area; the chain does not change while a string is being written, so a
// later call walks it again for its next piece, from the nearest of the
// nodes kept every 256 steps when it was counted (Marks), so that a long
// string is walked once for its pieces in all. Every entry also keeps the
// length of its string when it was made (modulo 256), so that the fast loop
// (method10_fast.inc) walks a string once, checking that the length still
// leads to the end of the chain (recycling changes the strings of the
// entries that extend a recycled one); where it does not, the careful steps
// count the chain. An entry's prefix, suffix and length lie together, so
// that a step of the walk reads one record. Once the dictionary is full
// (after a member's first 7935 codes) the fast loop runs as its own copy:
// there every code value above 0 is an entry (prefixes above 7935 are kept
// as the literal 0xFF, the same byte at the end of a chain), which makes the
// test of an entry a test of sign. Each fast path keeps its plain path
// beside it (DecodeBlockPlain): the stored lengths and the fast loop, and
// the sweep several counters at a time.
//
// Memory: the state below takes 40120 of the 40214 bytes of the workspace;
// the format's own layout has the 7936-byte expansion stack where this one
// has the lengths, the scratch area and the marks, and one bit per code of
// the window where it has a byte. WorkspaceSize reports what the state
// takes.
#include "extraction/decoders/method10.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "extraction/decoders/bit_reader.h"
#include "extraction/decoders/method10_format.h"
#include "extraction/decoders/method10_sweep.h"
#include "extraction/decoders/word_load.h"

namespace method10 {
namespace {

constexpr unsigned kStackSize = 7936;                 // the format decoder's expansion stack
constexpr unsigned kWindowWords = (kWindowCodes + 63) / 64;
constexpr std::uint8_t kMissingEntryByte = 0xFF;      // the string of a code above HighestCode
constexpr unsigned kPieceBytes = 256;                 // stage-1 bytes walked out of a chain at a time
constexpr unsigned kShortSpan = 16;                   // spans the run-length stage copies byte by byte
constexpr unsigned kMarks = kStackSize / kPieceBytes - 1;  // nodes kept along a pending string's chain
constexpr unsigned kSilentRunsFree = 256;              // run markers of count 1 allowed beyond the bytes written
static_assert(kStackSize == kMaxEntry + 1, "a chain of every entry plus its literal fits the stack");
static_assert(kStackSize % kPieceBytes == 0, "a mark for every piece's end but the string's last");

// Where a call stopped; the next call continues there.
constexpr std::uint8_t kBetweenCodes = 0;     // output room was full
constexpr std::uint8_t kNeedFlag = 1;         // input, before the flag bit
constexpr std::uint8_t kNeedFirstBits = 2;    // input, before the first bits of a code
constexpr std::uint8_t kStackWaiting = 3;     // room, bytes of a string still to pass
constexpr std::uint8_t kRunWaiting = 4;       // room, copies of a run still to write
constexpr std::uint8_t kNeedMiddleByte = 5;   // input, before the middle byte of a 3-byte code
constexpr std::uint8_t kNeedLastBits = 6;     // input, before the last bits of a code
constexpr std::uint8_t kEnded = 7;            // the member has ended at a damaged stretch

// A code whose bits come from more than one call.
struct PartialCode {
  std::uint16_t Value;   // the bits gathered so far
  std::uint8_t Shift;    // where the next input bits enter Value
  std::uint8_t Missing;  // bits still to read
  std::uint8_t FlagBit;  // the code's flag bit, in the flag format
};

// The string being passed through the run-length stage.
struct PendingString {
  std::int16_t Code;         // its code value
  std::uint16_t Length;      // its stage-1 bytes
  std::uint16_t Next;        // the next of them to pass
  std::uint16_t PieceStart;  // Scratch holds its bytes [PieceStart, PieceEnd)
  std::uint16_t PieceEnd;
};

// A dictionary entry: a step along a chain reads one of these.
struct Entry {
  std::int16_t Prefix;  // code value of the string that the entry extends
  std::uint8_t Suffix;  // the byte that it appends
  std::uint8_t Length;  // stage-1 bytes of its string when it was made, modulo 256
};

struct Method10State {
  Entry Entries[kEntries];         // entry e at e; Entries[0].Length is 1, the length of a single byte
  std::uint8_t Age[kEntries];      // usage counter for recycling
  std::uint64_t CodeWindow[kWindowWords];  // bit i: that one of the last 500 codes was a dictionary code
  std::uint8_t Scratch[kPieceBytes];       // a piece of the pending string
  std::uint16_t CodeLimit;      // HighestCode value at which CodeBits grows
  std::uint16_t HighestCode;    // entries made so far = highest valid entry, 0..7935
  std::uint16_t ReuseCursor;    // entry after which the next recycling sweep starts
  std::uint16_t WindowStrings;  // ones in CodeWindow
  std::uint16_t WindowPos;      // next position in CodeWindow, 0..499
  std::uint16_t RunLeft;        // copies of LastByte still to write
  std::uint16_t PrevLength;     // stage-1 bytes of the previous code's string
  std::int16_t PrevCode;        // code value of the previous code; 0 before the first
  std::uint8_t CodeBits;        // width of the next dictionary code, 1..13
  std::uint8_t FlagMode;        // 1: codes are preceded by a flag bit
  std::uint8_t FirstByte;       // first byte of the string most recently expanded
  std::uint8_t LastByte;        // the byte that a run repeats
  std::uint8_t RunPending;      // 1: a marker was taken, its count byte not yet
  std::uint8_t BitPos;          // bits of the current input byte already taken, 0..7
  std::uint8_t ResumePoint;     // kBetweenCodes .. kEnded
  PartialCode Partial;          // kNeedFirstBits, kNeedMiddleByte, kNeedLastBits
  PendingString Pending;        // kStackWaiting, kRunWaiting
  std::int16_t Marks[kMarks];   // Marks[k]: the node of the pending string's chain 256 (k + 1) steps down
  std::uint64_t WrittenBefore;  // bytes of the member that the calls before this one wrote
  std::uint64_t SilentRuns;     // run markers of count 1 taken so far
};
static_assert(sizeof(Method10State) <= kDecoderWorkspaceSize, "method 10 state must fit the workspace");
static_assert(kWindowWords * 64 >= kWindowCodes);

bool WaitsInsideCode(unsigned resumePoint) {
  return resumePoint == kNeedFirstBits || resumePoint == kNeedMiddleByte || resumePoint == kNeedLastBits;
}

// What one call works through: its input, read through the code reader
// (at its end BitOffset is 0), and its room.
struct Cursor {
  CodeReaderLsb Input;
  std::uint8_t* Out;
  std::uint8_t* OutEnd;
  const std::uint8_t* OutStart;  // the room's first byte: the member's bytes before it are WrittenBefore
};

// ---------------------------------------------------------------------------
// Reading a code.

unsigned LimitFor(unsigned codeBits, bool flagMode) {
  return ((1u << codeBits) - (flagMode ? 0u : kLiteralBias)) & 0xFFFFu;  // a 16-bit field
}

// Width of a code: a literal after flag 0 takes 8 bits.
unsigned CodeWidth(const Method10State& s, unsigned flagBit) {
  return (s.FlagMode != 0 && flagBit == 0) ? 8u : s.CodeBits;
}

int CodeValue(const Method10State& s, unsigned flagBit, unsigned raw) {
  if (s.FlagMode == 0) return static_cast<int>(raw) - static_cast<int>(kLiteralBias);
  if (flagBit == 0) return -static_cast<int>(raw) - 1;
  return static_cast<int>(raw);
}

// Reads one code LSB first, resuming a code that an earlier call began.
// Returns false when the input runs out first: the bits gathered so far stay
// in Partial, and ResumePoint says what is awaited.
bool ReadCode(Method10State& s, Cursor& c, int& v) {
  CodeReaderLsb& r = c.Input;
  PartialBits bits{0, 0, 0};
  unsigned flagBit = s.Partial.FlagBit;
  if (s.ResumePoint == kBetweenCodes || s.ResumePoint == kNeedFlag) {
    if (BytesLeft(r) >= 3) {
      // The whole code is at hand: at most 7 used + 1 flag + 13 bits.
      const std::uint32_t window = PeekThreeBytes(r);
      unsigned used = 0;
      flagBit = 1;
      if (s.FlagMode != 0) {
        flagBit = window & 1u;
        used = 1;
      }
      const unsigned width = CodeWidth(s, flagBit);
      SkipBits(r, used + width);
      v = CodeValue(s, flagBit, (window >> used) & ((1u << width) - 1u));
      return true;
    }
    if (s.FlagMode != 0) {
      PartialBits flag{0, 0, 1};
      if (!GatherBits(r, flag)) {
        s.ResumePoint = kNeedFlag;
        return false;
      }
      flagBit = flag.Value;
    }
    bits.Missing = CodeWidth(s, flagBit);
  } else {
    // kNeedFirstBits, kNeedMiddleByte, kNeedLastBits: a fresh byte.
    bits = {s.Partial.Value, s.Partial.Shift, s.Partial.Missing};
  }
  if (!GatherBits(r, bits)) {
    s.Partial = {static_cast<std::uint16_t>(bits.Value), static_cast<std::uint8_t>(bits.Shift),
                 static_cast<std::uint8_t>(bits.Missing), static_cast<std::uint8_t>(flagBit)};
    s.ResumePoint = bits.Shift == 0 ? kNeedFirstBits : (bits.Missing > 8 ? kNeedMiddleByte : kNeedLastBits);
    return false;
  }
  v = CodeValue(s, flagBit, bits.Value);
  return true;
}

// ---------------------------------------------------------------------------
// A walk down a chain: the one step that every string takes.

// The code value v, or for a code above 7935 the literal 0xFF, which
// expands to the same byte.
int NoHigherThanAnEntry(int v) { return v > static_cast<int>(kMaxEntry) ? -static_cast<int>(kMissingEntryByte) - 1 : v; }

// Where a walk down a chain stands: Node is an entry while the chain goes
// on, and at its end a literal or a code above HighestCode. Full: the
// dictionary is full and Node at most 7935 (NoHigherThanAnEntry), so that
// every Node above 0 is an entry.
template <bool Full>
struct Chain {
  int Node;
  unsigned Highest;  // HighestCode (not read when Full)
};

template <bool Full>
bool AtEntry(const Chain<Full>& w) {
  if constexpr (Full) {
    return w.Node > 0;
  } else {
    return static_cast<unsigned>(w.Node - 1) < w.Highest;
  }
}

// Entry `at` is on the chain of the string being expanded: marked as used,
// and read.
[[gnu::always_inline]] inline Entry Visit(const Entry* entries, std::uint8_t* age, unsigned at) {
  age[at] = kUsedAge;
  return entries[at];
}

// One step back along the chain: the entry's suffix, the string's byte
// before those already passed. Pre: AtEntry.
template <bool Full>
[[gnu::always_inline]] inline std::uint8_t StepBack(Chain<Full>& w, const Entry* entries, std::uint8_t* age) {
  const Entry e = Visit(entries, age, static_cast<unsigned>(w.Node));
  w.Node = e.Prefix;
  return e.Suffix;
}

// The first byte of the string, where the chain has ended: a literal's
// byte, or 0xFF for a code above HighestCode. Pre: not AtEntry.
template <bool Full>
std::uint8_t FirstByteAt(const Chain<Full>& w) {
  if constexpr (Full) {
    return static_cast<std::uint8_t>(-w.Node - 1);
  } else {
    return w.Node <= 0 ? static_cast<std::uint8_t>(-w.Node - 1) : kMissingEntryByte;
  }
}

// ---------------------------------------------------------------------------
// The careful steps of a string: counted, then through the run-length stage.

// Counts the stage-1 bytes of code value v (v != 0) as the format's decoder
// expands them, marking every entry of the chain as used; sets FirstByte,
// and keeps in Marks the node at every 256 steps. Returns 0 for a chain
// longer than the stack (a cycle).
unsigned CountString(Method10State& s, int v) {
  unsigned steps = 0;
  Chain<false> w{v, s.HighestCode};
  for (;;) {
    if (steps % kPieceBytes == 0 && steps != 0) {
      if (steps == kStackSize) return 0;
      s.Marks[steps / kPieceBytes - 1] = static_cast<std::int16_t>(w.Node);
    }
    if (!AtEntry(w)) break;
    StepBack(w, s.Entries, s.Age);
    ++steps;
  }
  s.FirstByte = FirstByteAt(w);
  return steps + 1;
}

// The end of the piece of the pending string that begins at `next`: at
// most 256 bytes on, where the walk down the chain begins at a mark (a
// whole number of 256 steps from the string's last byte), so that every
// piece is walked once from its mark and a string once in all, however
// long.
unsigned PieceEndAfter(unsigned next, unsigned length) {
  return length - (length - next - 1) / kPieceBytes * kPieceBytes;
}

// Writes the stage-1 bytes [from, to) of the pending string at `write`,
// back to front along its chain from the nearest mark (counted, so every
// step is an entry, and marked already, which the steps repeat).
void WriteStringPart(Method10State& s, unsigned from, unsigned to, std::uint8_t* write) {
  const PendingString& p = s.Pending;
  const unsigned skip = p.Length - to;
  Chain<false> w{skip < kPieceBytes ? p.Code : s.Marks[skip / kPieceBytes - 1], s.HighestCode};
  for (unsigned left = skip % kPieceBytes; left > 0; --left) StepBack(w, s.Entries, s.Age);
  std::uint8_t* at = write + (to - from);
  for (unsigned index = to; index > from; --index) {
    *--at = index == 1 ? s.FirstByte : StepBack(w, s.Entries, s.Age);
  }
}

// The member's bytes written before `out`, a place in the room of the call
// whose room begins at outStart.
std::uint64_t WrittenBefore(const Method10State& s, const std::uint8_t* outStart, const std::uint8_t* out) {
  return s.WrittenBefore + static_cast<std::uint64_t>(out - outStart);
}

// A run marker of count 1 writes nothing, and no encoder writes one; a
// string of them costs a walk down its chain for no byte at all. A member
// may hold one for every byte that it has written and kSilentRunsFree more:
// true, and the marker counted; false for the one after them, where the
// member ends as a damaged one (its checksum then fails). `written`: the
// member's bytes written so far.
bool TakeSilentRun(Method10State& s, std::uint64_t written) {
  if (s.SilentRuns >= written + kSilentRunsFree) return false;
  ++s.SilentRuns;
  return true;
}

// Passes stage-1 bytes[pos .. end) through the run-length stage into the
// room, whole spans between markers at a time. True when they are used up
// and no copies are left; false when the room is full first, or when the
// member ends at a silent run (ResumePoint kEnded). outStart: the call's
// room.
bool RunLengthStage(Method10State& s, const std::uint8_t* bytes, unsigned& pos, unsigned end, std::uint8_t*& out,
                    std::uint8_t* outEnd, const std::uint8_t* outStart) {
  for (;;) {
    if (s.RunLeft > 0) {
      const unsigned n = std::min<unsigned>(s.RunLeft, static_cast<unsigned>(outEnd - out));
      std::memset(out, s.LastByte, n);
      out += n;
      s.RunLeft = static_cast<std::uint16_t>(s.RunLeft - n);
      if (s.RunLeft > 0) return false;
    }
    if (pos == end) return true;
    if (out == outEnd) return false;
    if (s.RunPending != 0) {
      const std::uint8_t count = bytes[pos++];
      s.RunPending = 0;
      if (count == 0) {
        *out++ = kRunMarker;
      } else if (count == 1 && !TakeSilentRun(s, WrittenBefore(s, outStart, out))) {
        s.ResumePoint = kEnded;
        return false;
      } else {
        s.RunLeft = static_cast<std::uint16_t>(count - 1u);
      }
      continue;
    }
    // The ordinary bytes up to the next marker: copied one at a time when
    // few are left (most strings are short), else found and copied whole.
    const unsigned limit = std::min(end - pos, static_cast<unsigned>(outEnd - out));
    unsigned span = 0;
    if (limit <= kShortSpan) {
      while (span < limit && bytes[pos + span] != kRunMarker) {
        out[span] = bytes[pos + span];
        ++span;
      }
    } else {
      const void* marker = std::memchr(bytes + pos, kRunMarker, limit);
      span = marker != nullptr ? static_cast<unsigned>(static_cast<const std::uint8_t*>(marker) - (bytes + pos)) : limit;
      std::memcpy(out, bytes + pos, span);
    }
    if (span > 0) {
      out += span;
      pos += span;
      s.LastByte = out[-1];
    }
    if (span < limit) {  // a marker within the room: it writes nothing
      s.RunPending = 1;
      ++pos;
    }
  }
}

// The pending string's stage-1 bytes [written .. length) are at `out`, and
// those before it are final; from here the bytes go through the stage.
void PassFromOutput(Method10State& s, std::uint8_t* out, unsigned from) {
  PendingString& p = s.Pending;
  p.Next = static_cast<std::uint16_t>(from);
  p.PieceStart = static_cast<std::uint16_t>(from);
  p.PieceEnd = static_cast<std::uint16_t>(PieceEndAfter(from, p.Length));
  std::memcpy(s.Scratch, out, p.PieceEnd - p.PieceStart);
}

// Passes more of the pending string; true once all of it (and its run
// copies) is written.
bool ContinueString(Method10State& s, Cursor& c) {
  PendingString& p = s.Pending;
  if (p.Next == 0 && s.RunPending == 0 && s.RunLeft == 0 && p.Length <= c.OutEnd - c.Out) {
    // Straight into the output, as far as the first marker.
    WriteStringPart(s, 0, p.Length, c.Out);
    const void* marker = std::memchr(c.Out, kRunMarker, p.Length);
    const unsigned plain =
        marker != nullptr ? static_cast<unsigned>(static_cast<const std::uint8_t*>(marker) - c.Out) : p.Length;
    if (plain > 0) s.LastByte = c.Out[plain - 1];
    c.Out += plain;
    if (plain == p.Length) {
      p.Next = p.Length;
      return true;
    }
    PassFromOutput(s, c.Out, plain);
  }
  for (;;) {
    if (p.Next == p.Length) {  // only the copies of a run may be left
      unsigned none = 0;
      return RunLengthStage(s, s.Scratch, none, 0, c.Out, c.OutEnd, c.OutStart);
    }
    if (c.Out == c.OutEnd) return false;
    if (p.Next < p.PieceStart || p.Next >= p.PieceEnd) {
      p.PieceStart = p.Next;
      p.PieceEnd = static_cast<std::uint16_t>(PieceEndAfter(p.Next, p.Length));
      WriteStringPart(s, p.PieceStart, p.PieceEnd, s.Scratch);
    }
    unsigned pos = p.Next - p.PieceStart;
    const bool done = RunLengthStage(s, s.Scratch, pos, p.PieceEnd - p.PieceStart, c.Out, c.OutEnd, c.OutStart);
    p.Next = static_cast<std::uint16_t>(p.PieceStart + pos);
    if (!done) return false;
  }
}

// Starts the string of code value v (v != 0): counted, marked, pending.
// False for a cycle: the member stops.
bool StartString(Method10State& s, int v) {
  const unsigned length = CountString(s, v);
  if (length == 0) return false;
  s.Pending = {static_cast<std::int16_t>(v), static_cast<std::uint16_t>(length), 0, 0, 0};
  return true;
}

// ---------------------------------------------------------------------------
// The dictionary update, which the careful steps and the fast loop share.

using sweep_words::EachByteLess1;
using sweep_words::FirstFlagged;
using sweep_words::kHighBits;
using sweep_words::kLowBytes;

// Top bit set in the lowest byte of w that equals `value` (bytes above it may
// be flagged wrongly; only the lowest flag is certain).
std::uint64_t LowestByteEqual(std::uint64_t w, std::uint8_t value) {
  const std::uint64_t x = w ^ (kLowBytes * value);
  return (x - kLowBytes) & ~x & kHighBits;
}

// Each byte of w plus 1, 255 becoming 0.
std::uint64_t EachBytePlus1(std::uint64_t w) { return ((w & ~kHighBits) + kLowBytes) ^ (w & kHighBits); }

// The sweep eight counters at a time, when the counter 1 that stops it
// lies ahead before the end of the table: the candidate is then the first
// counter 0 before it if there is one (0 is below every other), else that
// entry (every counter before it is 2 or more), and each visited counter
// drops by 1, 0 wrapping to 255. When the table ends first, the counters
// are put back and the sweep one at a time runs.
}  // namespace

unsigned SweepAcrossWords(std::uint8_t* age, std::uint16_t& reuseCursor) {
  const unsigned start = reuseCursor;
  unsigned at = start + 1;
  unsigned zero = kEntries;  // the first counter 0 visited; kEntries: none
  std::uint64_t w = 0;
  std::uint64_t ones = 0;
  for (; at + 8 <= kEntries; at += 8) {
    w = LoadLittle64(age + at);
    ones = LowestByteEqual(w, 1);
    const std::uint64_t zeros = LowestByteEqual(w, 0);
    if (zeros != 0) zero = std::min(zero, at + FirstFlagged(zeros));
    if (ones != 0) break;
    StoreLittle64(age + at, EachByteLess1(w));  // the whole word is visited
  }
  if (ones == 0) {  // no counter 1 before the end of the table: undo, and sweep one at a time
    for (unsigned back = start + 1; back < at; back += 8) StoreLittle64(age + back, EachBytePlus1(LoadLittle64(age + back)));
    return SweepEntries(age, reuseCursor);
  }
  const unsigned last = FirstFlagged(ones);  // 0 to 7
  const unsigned stop = at + last;
  const std::uint64_t visited = ~std::uint64_t{0} >> (8 * (7 - last));
  StoreLittle64(age + at, (w & ~visited) | (EachByteLess1(w) & visited));
  reuseCursor = static_cast<std::uint16_t>(stop);
  return zero < stop ? zero : stop;
}

namespace {

// The code window with its current word in a register: bit 0 of Word is the
// code at the window's position, the word being CodeWindow[Index] rotated
// right by the codes of it already passed; each code rotates it on by one,
// and a word is put back when its codes are used up (64, or 52 in the last
// word: 500 in all) or when the loop leaves.
struct WindowWord {
  std::uint64_t Word;
  unsigned Left;   // codes of the word still to pass, 1..64
  unsigned Index;  // word of CodeWindow, 0..kWindowWords - 1
};

unsigned CodesInWord(unsigned index) {
  return index + 1 == kWindowWords ? kWindowCodes - 64 * (kWindowWords - 1) : 64u;
}

WindowWord TakeWindowWord(const Method10State& s) {
  const unsigned index = s.WindowPos / 64;
  const unsigned bit = s.WindowPos % 64;
  return {std::rotr(s.CodeWindow[index], static_cast<int>(bit)), CodesInWord(index) - bit, index};
}

void PutWindowWord(Method10State& s, const WindowWord& w) {
  const unsigned bit = CodesInWord(w.Index) - w.Left;
  s.CodeWindow[w.Index] = std::rotl(w.Word, static_cast<int>(bit));
  s.WindowPos = static_cast<std::uint16_t>(w.Index * 64 + bit);
}

// The code at the window's position, a dictionary code (`now` 1) or not,
// takes the place of the one 500 codes before it, and the position moves
// on. Returns the change in the window's count of dictionary codes.
[[gnu::always_inline]] inline int EnterCodeInWord(Method10State& s, WindowWord& w, unsigned now) {
  const unsigned was = static_cast<unsigned>(w.Word) & 1u;
  w.Word = std::rotr(w.Word ^ (was ^ now), 1);
  if (--w.Left == 0) {
    s.CodeWindow[w.Index] = std::rotl(w.Word, static_cast<int>(CodesInWord(w.Index)));
    w.Index = w.Index + 1 == kWindowWords ? 0 : w.Index + 1;
    w.Word = s.CodeWindow[w.Index];
    w.Left = CodesInWord(w.Index);
  }
  return static_cast<int>(now) - static_cast<int>(was);
}

// The length is kept modulo 256: a longer string's length never leads the
// walk to the end of its chain, so it is counted (0 stands for 256).
// Made whole, so that a walk's load of it soon after is served at once.
// A prefix above 7935 (a code above HighestCode that can never become an
// entry) is kept as the literal 0xFF, the string such a code stands for: a
// chain meets the same byte either way, and every prefix is then at most
// 7935.
void SetEntry(Entry& e, int prefix, std::uint8_t suffix, unsigned length) {
  e = {static_cast<std::int16_t>(NoHigherThanAnEntry(prefix)), suffix, static_cast<std::uint8_t>(length)};
}

// The fields that every code reads or changes, held in registers by the
// loops (stores through the output could otherwise change them in the
// state); a loop that never reads one leaves it to the optimiser.
struct Coder {
  unsigned Highest;        // HighestCode
  unsigned CodeBits;
  unsigned CodeLimit;
  unsigned WindowStrings;
  WindowWord Window;       // CodeWindow and WindowPos
  std::uint16_t ReuseCursor;
  int PrevCode;
  unsigned PrevLength;
};

Coder TakeCoder(const Method10State& s) {
  return {s.HighestCode, s.CodeBits, s.CodeLimit, s.WindowStrings, TakeWindowWord(s), s.ReuseCursor, s.PrevCode,
          s.PrevLength};
}

void PutCoder(Method10State& s, const Coder& d) {
  s.HighestCode = static_cast<std::uint16_t>(d.Highest);
  s.CodeBits = static_cast<std::uint8_t>(d.CodeBits);
  s.CodeLimit = static_cast<std::uint16_t>(d.CodeLimit);
  s.WindowStrings = static_cast<std::uint16_t>(d.WindowStrings);
  PutWindowWord(s, d.Window);
  s.ReuseCursor = d.ReuseCursor;
  s.PrevCode = static_cast<std::int16_t>(d.PrevCode);
  s.PrevLength = static_cast<std::uint16_t>(d.PrevLength);
}

// What the dictionary update did beyond its entry.
enum class Change { None, FormatSwitch, Filled };

// The dictionary update, once the string of code value v (`length` stage-1
// bytes, first byte firstByte; isString: the code was a dictionary code)
// has gone through the run-length stage: the code enters the window, the
// format follows the window, and the pair of the previous code and this
// string's first byte becomes an entry, a new one or a recycled one. The
// careful steps and the fast loop update through it.
// Full: the dictionary is full (HighestCode 7935, CodeBits 13) and PrevCode
// is not 0 and at most 7935; each entry's fields are then stored one by one
// (a walk soon after loads them one by one), else the entry is made whole.
// FastSweep: the sweep several counters at a time.
template <bool Full, bool FastSweep>
[[gnu::always_inline]] inline Change UpdateDictionary(Method10State& s, Coder& d, bool flagFormat, unsigned isString,
                                                      int v, unsigned length, std::uint8_t firstByte) {
  Change change = Change::None;
  if (Full || d.PrevCode != 0) {
    d.WindowStrings += EnterCodeInWord(s, d.Window, isString);
    const bool wanted = d.WindowStrings < kFlagFormatBelow;
    if (wanted != flagFormat) {
      // At least 375 entries exist before the other format can be wanted,
      // so CodeBits is 9 or more here and the limit is positive.
      s.FlagMode = wanted ? 1 : 0;
      d.CodeLimit = LimitFor(Full ? kMaxCodeBits : d.CodeBits, wanted);
      change = Change::FormatSwitch;
    }
    unsigned entry = 0;
    if (!Full && d.Highest < kMaxEntry) {
      entry = ++d.Highest;
      // The rules keep CodeBits at 13 or less; the second test only guards the table reach.
      if (d.Highest >= d.CodeLimit && d.CodeBits < kMaxCodeBits) d.CodeLimit = LimitFor(++d.CodeBits, s.FlagMode != 0);
      if (d.Highest == kMaxEntry && change == Change::None) change = Change::Filled;
    } else {
      std::uint16_t cursor = d.ReuseCursor;  // a copy, so that the loop's may stay in a register
      entry = FastSweep ? RecycleEntry(s.Age, cursor) : SweepEntries(s.Age, cursor);
      d.ReuseCursor = cursor;
    }
    if (Full) {
      s.Entries[entry].Prefix = static_cast<std::int16_t>(d.PrevCode);
      s.Entries[entry].Suffix = firstByte;
      s.Entries[entry].Length = static_cast<std::uint8_t>(d.PrevLength + 1);
    } else {
      SetEntry(s.Entries[entry], d.PrevCode, firstByte, d.PrevLength + 1u);
    }
    s.Age[entry] = kNewAge;
  }
  d.PrevCode = v;
  d.PrevLength = length;
  return change;
}

// The update for a code decoded by the careful steps.
void UpdateDictionaryAfter(Method10State& s, int v, unsigned length, bool fastSweep) {
  Coder d = TakeCoder(s);
  const bool flagFormat = s.FlagMode != 0;
  const unsigned isString = v > 0 ? 1u : 0u;
  if (fastSweep) {
    UpdateDictionary<false, true>(s, d, flagFormat, isString, v, length, s.FirstByte);
  } else {
    UpdateDictionary<false, false>(s, d, flagFormat, isString, v, length, s.FirstByte);
  }
  PutCoder(s, d);
}

}  // namespace
}  // namespace method10

// The fast loop and its copies per instruction set.
#include "extraction/decoders/method10_fast.inc"

namespace method10 {
namespace {

// ---------------------------------------------------------------------------
// Decoding: the careful steps, and the fast loop where a path has one.

enum class Outcome { Stopped, Finished };

// Which decoder a call runs: the plain path, or the fast paths with a copy
// of the fast loop.
struct Path {
  const FastLoops* Fast;  // null: the plain path
};

Outcome StopBetweenCodes(const Cursor& c, bool lastInput) {
  return BytesLeft(c.Input) == 0 && lastInput ? Outcome::Finished : Outcome::Stopped;
}

Outcome Run(Method10State& s, Cursor& c, bool lastInput, Path path) {
  const bool fast = path.Fast != nullptr;
  for (;;) {
    switch (s.ResumePoint) {
      case kStackWaiting:
      case kRunWaiting:
        if (!ContinueString(s, c)) {
          if (s.ResumePoint == kEnded) return Outcome::Finished;  // a silent run too many
          s.ResumePoint = s.Pending.Next == s.Pending.Length ? kRunWaiting : kStackWaiting;
          return Outcome::Stopped;
        }
        UpdateDictionaryAfter(s, s.Pending.Code, s.Pending.Length, fast);
        s.ResumePoint = kBetweenCodes;
        if (c.Out == c.OutEnd) return StopBetweenCodes(c, lastInput);
        break;
      case kEnded:  // and so is every later call of the member
        return Outcome::Finished;
      case kBetweenCodes:
        if (c.Out == c.OutEnd) return StopBetweenCodes(c, lastInput);
        if (fast) {
          if (DecodeFast(s, c, *path.Fast)) return Outcome::Finished;  // the end code
          if (s.ResumePoint == kEnded) return Outcome::Finished;        // a silent run too many
          if (s.ResumePoint != kBetweenCodes) return Outcome::Stopped;  // the room cut a string
          if (c.Out == c.OutEnd) return StopBetweenCodes(c, lastInput);
        }
        [[fallthrough]];
      default: {
        int v = 0;
        if (!ReadCode(s, c, v)) {
          // A partial code at the very end of the member is dropped.
          return lastInput ? Outcome::Finished : Outcome::Stopped;
        }
        s.ResumePoint = kBetweenCodes;
        if (v == 0) return Outcome::Finished;                // the end code
        if (!StartString(s, v)) return Outcome::Finished;    // a cycle: the member stops
        s.ResumePoint = kStackWaiting;
        break;
      }
    }
  }
}

bool Decode(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output, std::uint16_t& outCount,
            DecoderWorkspace& workspace, bool lastInput, Path path) {
  Method10State& s = WorkspaceState<Method10State>(workspace);
  Cursor c{{input, input + inCount, WaitsInsideCode(s.ResumePoint) ? 0u : s.BitPos}, output, output + outCount,
           output};
  if (inCount == 0) c.Input.BitOffset = 0;
  const Outcome outcome = Run(s, c, lastInput, path);
  outCount = static_cast<std::uint16_t>(c.Out - output);
  s.WrittenBefore += outCount;
  if (outcome == Outcome::Stopped) {
    inCount = static_cast<std::uint16_t>(c.Input.In - input);  // a partly used byte is passed again
    s.BitPos = static_cast<std::uint8_t>(WaitsInsideCode(s.ResumePoint) ? 0u : c.Input.BitOffset);
  }  // Finished: all input counts as consumed
  return outcome == Outcome::Finished;
}

bool DecodeBlockBaseline(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                         std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  return Decode(input, inCount, output, outCount, workspace, lastInput, Path{&kBaselineLoops});
}

#if defined(__x86_64__) || defined(__i386__)
bool DecodeBlockBmi2(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                     std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  return Decode(input, inCount, output, outCount, workspace, lastInput, Path{&kBmi2Loops});
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// The entry points.

// The sweep over the counters of a full dictionary, one entry at a time.
unsigned SweepEntries(std::uint8_t* age, std::uint16_t& reuseCursor) {
  const unsigned start = reuseCursor;
  unsigned e = start;
  unsigned candidate = start;
  unsigned lowest = 257;  // above any counter
  do {
    e = e == kMaxEntry ? 1 : e + 1;
    const unsigned counter = age[e];
    if (counter < lowest) {  // strictly lower: the first of equal counters wins
      candidate = e;
      lowest = counter;
    }
    age[e] = static_cast<std::uint8_t>(counter - 1);
    if (counter == 1) break;  // it has just become 0
  } while (e != start);
  reuseCursor = static_cast<std::uint16_t>(e);
  return candidate;
}

// The whole state: the assert after the struct keeps it within the workspace.
static_assert(sizeof(Method10State) <= kWorkspaceBytes, "the state fits what the header states");
std::uint16_t WorkspaceSize() { return kWorkspaceBytes; }

void PrepareDecoder(DecoderWorkspace& workspace) {
  Method10State& s = StartWorkspaceState<Method10State>(workspace);
  s.CodeBits = 1;
  s.CodeLimit = 2;
  s.FlagMode = 1;
  s.HighestCode = 0;
  s.PrevCode = 0;
  s.PrevLength = 0;
  s.ReuseCursor = 1;
  s.WindowStrings = 0;
  s.WindowPos = 0;
  s.RunPending = 0;
  s.RunLeft = 0;
  s.LastByte = 0;
  s.BitPos = 0;
  s.FirstByte = 0;
  s.ResumePoint = kBetweenCodes;
  s.Partial = {};
  s.Pending = {};
  s.WrittenBefore = 0;
  s.SilentRuns = 0;
  std::memset(s.CodeWindow, 0, sizeof s.CodeWindow);
  s.Entries[0].Length = 1;
}

bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                 std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  static const FastLoops* const best = ChooseFastLoops();  // chosen once
  return Decode(input, inCount, output, outCount, workspace, lastInput, Path{best});
}

bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  return Decode(input, inCount, output, outCount, workspace, lastInput, Path{nullptr});
}

std::span<const FastVariant> FastVariants() {
  static constexpr FastVariant kBaseline[] = {{"baseline", DecodeBlockBaseline}};
#if defined(__x86_64__) || defined(__i386__)
  static constexpr FastVariant kBoth[] = {{"baseline", DecodeBlockBaseline}, {"bmi2", DecodeBlockBmi2}};
  static const bool bmi2 = HasBmi2();
  if (bmi2) return kBoth;
#endif
  return kBaseline;
}

}  // namespace method10
