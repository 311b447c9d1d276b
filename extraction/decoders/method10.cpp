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
// - A chain longer than the 7936-byte expansion stack can only be a cycle in
//   the prefix chains (the sweep may recycle the previous code or one of its
//   ancestors). It is found while expanding, when the stack would overflow,
//   and ends the member: Finished, with the output written so far.
//
// Memory: all state lies in the 40214-byte workspace, laid out field by field
// as the format's decoder keeps it (packed, no padding).
#include "extraction/decoders/method10.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace method10 {
namespace {

constexpr std::uint16_t kWorkspaceSize = 40214;
constexpr std::uint16_t kMaxEntry = 7935;             // highest entry number
constexpr std::size_t kEntries = kMaxEntry + 1;       // tables indexed 0..7935, entry 0 unused
constexpr std::size_t kStackSize = 7936;              // bytes of the longest string without a cycle
constexpr std::size_t kWindowCodes = 500;
constexpr std::uint16_t kFlagFormatBelow = 375;       // dictionary codes in the window
constexpr std::uint8_t kMaxCodeBits = 13;
constexpr std::uint16_t kLiteralBias = 256;           // the other format: value = r - 256
constexpr std::uint8_t kRunMarker = 0x90;
constexpr std::uint8_t kMissingEntryByte = 0xFF;      // the string of a code above HighestCode
constexpr std::uint8_t kNewAge = 2;
constexpr std::uint8_t kUsedAge = 4;
constexpr unsigned kNoCounter = 257;                  // above any Age
static_assert(kEntries == 7935 + 1);
static_assert(kStackSize == kMaxEntry + 1, "a chain of every entry plus its literal fits the stack");
static_assert((1u << kMaxCodeBits) - kLiteralBias == kEntries, "13 bits reach every entry in both formats");

// Where a call stopped; the next call continues there.
constexpr std::uint16_t kBetweenCodes = 0;     // output room was full
constexpr std::uint16_t kNeedFlag = 1;         // input, before the flag bit
constexpr std::uint16_t kNeedFirstBits = 2;    // input, before the first bits of a code
constexpr std::uint16_t kStackWaiting = 3;     // room, bytes of a string still on the stack
constexpr std::uint16_t kRunWaiting = 4;       // room, copies of a run still to write
constexpr std::uint16_t kNeedMiddleByte = 5;   // input, before the middle byte of a 3-byte code
constexpr std::uint16_t kNeedLastBits = 6;     // input, before the last bits of a code

#pragma pack(push, 1)
struct Method10State {
  std::uint8_t CodeBits;        // width of the next dictionary code, 1..13
  std::uint16_t CodeLimit;      // HighestCode value at which CodeBits grows
  std::uint8_t FlagMode;        // 1: codes are preceded by a flag bit
  std::uint16_t HighestCode;    // entries made so far = highest valid entry, 0..7935
  std::uint16_t FirstByte;      // first byte of the string most recently expanded
  std::int16_t PrevCode;        // code value of the previous code; 0 before the first
  std::int16_t CurCode;         // code value being processed; while a code waits for input, its bits so far
  std::uint16_t ReuseCursor;    // entry after which the next recycling sweep starts
  std::uint16_t StackCount;     // bytes waiting on ExpansionStack
  std::uint16_t WindowStrings;  // ones in CodeWindow
  std::uint16_t WindowPos;      // next position in CodeWindow, 0..499
  std::uint16_t RunPending;     // 1: a marker was taken, its count byte not yet
  std::uint16_t RunLeft;        // copies of LastByte still to write
  std::uint16_t LastByte;       // the byte that a run repeats (low 8 bits)
  std::uint16_t BitPos;         // bits of the current input byte already taken, 0..7;
                                // while a code waits for input: its bits still missing
  std::uint16_t FlagBit;        // flag bit of the code being read
  std::uint16_t BitsWanted;     // while a code waits for input: where the next bits enter CurCode
  std::uint16_t ResumePoint;    // kBetweenCodes .. kNeedLastBits
  std::uint8_t ExpansionStack[kStackSize];  // one string, its last byte at the bottom
  std::int16_t Prefix[kEntries];            // code value of the string that entry e extends
  std::uint8_t Suffix[kEntries];            // byte that entry e appends
  std::uint8_t Age[kEntries];               // usage counter for recycling
  std::uint8_t CodeWindow[kWindowCodes];    // 1: that one of the last 500 codes was a dictionary code
};
#pragma pack(pop)
static_assert(sizeof(Method10State) == kWorkspaceSize, "the state is laid out as the format's 40214 bytes");
static_assert(kWorkspaceSize <= kDecoderWorkspaceSize);

// The scalar fields of the state, held in locals for the length of a call
// and stored back on return: the output and the tables are byte arrays that
// could alias the workspace, so working on the fields in place would make
// the compiler reload them after every byte written.
struct Registers {
  unsigned CodeBits;
  unsigned CodeLimit;
  bool FlagMode;
  unsigned HighestCode;
  unsigned FirstByte;
  int PrevCode;
  int CurCode;
  unsigned ReuseCursor;
  unsigned StackCount;
  unsigned WindowStrings;
  unsigned WindowPos;
  bool RunPending;
  unsigned RunLeft;
  std::uint8_t LastByte;
  unsigned BitPos;
  unsigned FlagBit;
  unsigned BitsWanted;
  unsigned ResumePoint;
};

Registers LoadRegisters(const Method10State& s) {
  Registers r{};
  r.CodeBits = s.CodeBits;
  r.CodeLimit = s.CodeLimit;
  r.FlagMode = s.FlagMode != 0;
  r.HighestCode = s.HighestCode;
  r.FirstByte = s.FirstByte;
  r.PrevCode = s.PrevCode;
  r.CurCode = s.CurCode;
  r.ReuseCursor = s.ReuseCursor;
  r.StackCount = s.StackCount;
  r.WindowStrings = s.WindowStrings;
  r.WindowPos = s.WindowPos;
  r.RunPending = s.RunPending != 0;
  r.RunLeft = s.RunLeft;
  r.LastByte = static_cast<std::uint8_t>(s.LastByte);
  r.BitPos = s.BitPos;
  r.FlagBit = s.FlagBit;
  r.BitsWanted = s.BitsWanted;
  r.ResumePoint = s.ResumePoint;
  return r;
}

void StoreRegisters(const Registers& r, Method10State& s) {
  s.CodeBits = static_cast<std::uint8_t>(r.CodeBits);
  s.CodeLimit = static_cast<std::uint16_t>(r.CodeLimit);
  s.FlagMode = r.FlagMode ? 1 : 0;
  s.HighestCode = static_cast<std::uint16_t>(r.HighestCode);
  s.FirstByte = static_cast<std::uint16_t>(r.FirstByte);
  s.PrevCode = static_cast<std::int16_t>(r.PrevCode);
  s.CurCode = static_cast<std::int16_t>(r.CurCode);
  s.ReuseCursor = static_cast<std::uint16_t>(r.ReuseCursor);
  s.StackCount = static_cast<std::uint16_t>(r.StackCount);
  s.WindowStrings = static_cast<std::uint16_t>(r.WindowStrings);
  s.WindowPos = static_cast<std::uint16_t>(r.WindowPos);
  s.RunPending = r.RunPending ? 1 : 0;
  s.RunLeft = static_cast<std::uint16_t>(r.RunLeft);
  s.LastByte = r.LastByte;
  s.BitPos = static_cast<std::uint16_t>(r.BitPos);
  s.FlagBit = static_cast<std::uint16_t>(r.FlagBit);
  s.BitsWanted = static_cast<std::uint16_t>(r.BitsWanted);
  s.ResumePoint = static_cast<std::uint16_t>(r.ResumePoint);
}

bool WaitsInsideCode(unsigned resumePoint) {
  return resumePoint == kNeedFirstBits || resumePoint == kNeedMiddleByte || resumePoint == kNeedLastBits;
}

// What one call works through: its input, with the bit position in the
// current byte, and its room. Invariant: BitOffset < 8 and, when In == InEnd,
// BitOffset == 0.
struct Cursor {
  const std::uint8_t* In;
  const std::uint8_t* InEnd;
  unsigned BitOffset;
  std::uint8_t* Out;
  std::uint8_t* OutEnd;
};

unsigned LimitFor(unsigned codeBits, bool flagMode) {
  return ((1u << codeBits) - (flagMode ? 0u : kLiteralBias)) & 0xFFFFu;  // a 16-bit field
}

// Width of the code being read: a literal after flag 0 takes 8 bits.
unsigned CodeWidth(const Registers& r) { return (r.FlagMode && r.FlagBit == 0) ? 8u : r.CodeBits; }

int CodeValue(const Registers& r, unsigned raw) {
  if (!r.FlagMode) return static_cast<int>(raw) - static_cast<int>(kLiteralBias);
  if (r.FlagBit == 0) return -static_cast<int>(raw) - 1;
  return static_cast<int>(raw);
}

// Reads one code into CurCode, LSB first, resuming a code that an earlier
// call began. Returns false when the input runs out first: the bits gathered
// so far stay in CurCode, BitsWanted (their count) and BitPos (bits missing),
// and ResumePoint says what is awaited.
bool ReadCode(Registers& r, Cursor& c) {
  unsigned value = 0;
  unsigned shift = 0;
  unsigned missing = 0;
  if (r.ResumePoint == kBetweenCodes || r.ResumePoint == kNeedFlag) {
    if (c.InEnd - c.In >= 3) {
      // The whole code is at hand: at most 7 used + 1 flag + 13 bits.
      const unsigned window =
          (c.In[0] | (unsigned{c.In[1]} << 8) | (unsigned{c.In[2]} << 16)) >> c.BitOffset;
      unsigned used = 0;
      if (r.FlagMode) {
        r.FlagBit = window & 1u;
        used = 1;
      }
      const unsigned width = CodeWidth(r);
      value = (window >> used) & ((1u << width) - 1u);
      used += width + c.BitOffset;
      c.In += used / 8;
      c.BitOffset = used % 8;
      r.CurCode = CodeValue(r, value);
      return true;
    }
    if (r.FlagMode) {
      if (c.In == c.InEnd) {
        r.ResumePoint = kNeedFlag;
        return false;
      }
      r.FlagBit = (*c.In >> c.BitOffset) & 1u;
      if (++c.BitOffset == 8) {
        c.BitOffset = 0;
        ++c.In;
      }
    }
    missing = CodeWidth(r);
  } else {
    // kNeedFirstBits, kNeedMiddleByte, kNeedLastBits: a fresh byte.
    value = static_cast<unsigned>(r.CurCode);
    shift = r.BitsWanted;
    missing = r.BitPos;
  }
  while (missing > 0) {
    if (c.In == c.InEnd) {
      r.CurCode = static_cast<int>(value);
      r.BitsWanted = shift;
      r.BitPos = missing;
      r.ResumePoint = shift == 0 ? kNeedFirstBits : (missing > 8 ? kNeedMiddleByte : kNeedLastBits);
      return false;
    }
    const unsigned take = std::min(8u - c.BitOffset, missing);
    value |= ((unsigned{*c.In} >> c.BitOffset) & ((1u << take) - 1u)) << shift;
    shift += take;
    missing -= take;
    c.BitOffset += take;
    if (c.BitOffset == 8) {
      c.BitOffset = 0;
      ++c.In;
    }
  }
  r.CurCode = CodeValue(r, value);
  return true;
}

// Puts the string of code value v on the stack, its first byte on top, and
// marks every entry of its chain as used. Returns false for a chain longer
// than the stack (a cycle).
bool ExpandCode(Registers& r, Method10State& s, int v) {
  std::size_t count = 0;
  int node = v;
  std::uint8_t first = 0;
  for (;;) {
    if (node <= 0) {
      first = static_cast<std::uint8_t>(-node - 1);
      break;
    }
    if (static_cast<unsigned>(node) > r.HighestCode) {
      first = kMissingEntryByte;
      break;
    }
    if (count == kStackSize) return false;
    s.Age[node] = kUsedAge;
    s.ExpansionStack[count++] = s.Suffix[node];
    node = s.Prefix[node];
  }
  if (count == kStackSize) return false;
  s.ExpansionStack[count++] = first;
  r.StackCount = static_cast<unsigned>(count);
  r.FirstByte = first;
  return true;
}

// Passes the bytes on the stack through the run-length stage. Returns false
// when the room runs out first (ResumePoint says with what still waiting).
bool EmitString(Registers& r, const Method10State& s, Cursor& c) {
  std::uint8_t* out = c.Out;
  std::uint8_t* const end = c.OutEnd;
  const std::uint8_t* const stack = s.ExpansionStack;
  std::size_t count = r.StackCount;
  bool done = false;
  for (;;) {
    if (r.RunLeft > 0) {
      const std::size_t n = std::min<std::size_t>(r.RunLeft, static_cast<std::size_t>(end - out));
      std::memset(out, r.LastByte, n);
      out += n;
      r.RunLeft -= static_cast<unsigned>(n);
      if (r.RunLeft > 0) {
        r.ResumePoint = kRunWaiting;
        break;
      }
    }
    if (count == 0) {
      done = true;
      break;
    }
    if (out == end) {
      r.ResumePoint = kStackWaiting;
      break;
    }
    const std::uint8_t b = stack[--count];
    if (r.RunPending) {
      r.RunPending = false;
      if (b == 0) {
        *out++ = kRunMarker;
      } else {
        r.RunLeft = b - 1u;
      }
    } else if (b == kRunMarker) {
      r.RunPending = true;
    } else {
      *out++ = b;
      r.LastByte = b;
    }
  }
  c.Out = out;
  r.StackCount = static_cast<unsigned>(count);
  return done;
}

// The sweep over the counters of a full dictionary, one entry at a time.
unsigned SweepEntries(Registers& r, Method10State& s) {
  const unsigned start = r.ReuseCursor;
  unsigned e = start;
  unsigned candidate = start;
  unsigned lowest = kNoCounter;
  do {
    e = e == kMaxEntry ? 1 : e + 1;
    const unsigned age = s.Age[e];
    if (age < lowest) {  // strictly lower: the first of equal counters wins
      candidate = e;
      lowest = age;
    }
    s.Age[e] = static_cast<std::uint8_t>(age - 1);
    if (age == 1) break;  // it has just become 0
  } while (e != start);
  r.ReuseCursor = e;
  return candidate;
}

constexpr std::uint64_t kLowBytes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Top bit set in the lowest byte of w that equals `value` (bytes above it may
// be flagged wrongly; only the lowest flag is certain).
std::uint64_t LowestByteEqual(std::uint64_t w, std::uint8_t value) {
  const std::uint64_t x = w ^ (kLowBytes * value);
  return (x - kLowBytes) & ~x & kHighBits;
}

// Chooses the entry that a new entry replaces once the dictionary is full.
// Most sweeps stop within a few entries: when the next 8 counters hold a 1
// and no wrap is near, they are handled at once, with the same result as the
// sweep: it stops at the first counter 1; the candidate is the first counter
// 0 before it if there is one (0 is below every other), else that entry
// (every counter before it is 2 or more); each visited counter drops by 1.
unsigned RecycleEntry(Registers& r, Method10State& s) {
  const unsigned start = r.ReuseCursor;
  if constexpr (std::endian::native == std::endian::little) {
    if (start + 8 <= kMaxEntry) {
      std::uint64_t w = 0;
      std::memcpy(&w, s.Age + start + 1, sizeof w);
      const std::uint64_t ones = LowestByteEqual(w, 1);
      if (ones != 0) {
        const unsigned stop = static_cast<unsigned>(std::countr_zero(ones)) / 8;
        const std::uint64_t zeros = LowestByteEqual(w, 0);
        const unsigned zero = zeros != 0 ? static_cast<unsigned>(std::countr_zero(zeros)) / 8 : 8;
        const std::uint64_t visited = stop == 7 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (stop + 1))) - 1;
        const std::uint64_t lowered = ((w | kHighBits) - kLowBytes) ^ (~w & kHighBits);  // each byte - 1
        w = (w & ~visited) | (lowered & visited);
        std::memcpy(s.Age + start + 1, &w, sizeof w);
        r.ReuseCursor = start + 1 + stop;
        return start + 1 + (zero < stop ? zero : stop);
      }
    }
  }
  return SweepEntries(r, s);
}

// Once the string of CurCode has gone through the run-length stage.
void UpdateDictionary(Registers& r, Method10State& s) {
  const int v = r.CurCode;
  if (r.PrevCode != 0) {
    std::uint8_t& slot = s.CodeWindow[r.WindowPos];
    r.WindowStrings -= slot;
    slot = v > 0 ? 1 : 0;
    r.WindowStrings += slot;
    r.WindowPos = r.WindowPos + 1 == kWindowCodes ? 0 : r.WindowPos + 1;

    const bool wanted = r.WindowStrings < kFlagFormatBelow;
    if (wanted != r.FlagMode) {
      // At least 375 entries exist before the other format can be wanted,
      // so CodeBits is 9 or more here and the limit is positive.
      r.FlagMode = wanted;
      r.CodeLimit = LimitFor(r.CodeBits, wanted);
    }

    unsigned entry = 0;
    if (r.HighestCode < kMaxEntry) {
      entry = ++r.HighestCode;
      // The rules keep CodeBits at 13 or less; the second test only guards the table reach.
      if (r.HighestCode >= r.CodeLimit && r.CodeBits < kMaxCodeBits) {
        ++r.CodeBits;
        r.CodeLimit = LimitFor(r.CodeBits, r.FlagMode);
      }
    } else {
      entry = RecycleEntry(r, s);
    }
    s.Prefix[entry] = static_cast<std::int16_t>(r.PrevCode);
    s.Suffix[entry] = static_cast<std::uint8_t>(r.FirstByte);
    s.Age[entry] = kNewAge;
  }
  r.PrevCode = v;
}

enum class Outcome { Stopped, Finished };

Outcome Run(Registers& r, Method10State& s, Cursor& c, bool lastInput) {
  for (;;) {
    switch (r.ResumePoint) {
      case kStackWaiting:
      case kRunWaiting:
        if (!EmitString(r, s, c)) return Outcome::Stopped;
        UpdateDictionary(r, s);
        r.ResumePoint = kBetweenCodes;
        if (c.Out == c.OutEnd) {
          if (c.In == c.InEnd && lastInput) return Outcome::Finished;
          return Outcome::Stopped;
        }
        break;
      case kBetweenCodes:
        if (c.Out == c.OutEnd) {
          if (c.In == c.InEnd && lastInput) return Outcome::Finished;
          return Outcome::Stopped;
        }
        [[fallthrough]];
      default:
        if (!ReadCode(r, c)) {
          // A partial code at the very end of the member is dropped.
          return lastInput ? Outcome::Finished : Outcome::Stopped;
        }
        r.ResumePoint = kBetweenCodes;
        if (r.CurCode == 0) return Outcome::Finished;               // the end code
        if (!ExpandCode(r, s, r.CurCode)) return Outcome::Finished;  // a cycle: the member stops
        r.ResumePoint = kStackWaiting;
        break;
    }
  }
}

}  // namespace

// The whole state, which the asserts after the struct make the format's 40214 bytes.
std::uint16_t WorkspaceSize() { return sizeof(Method10State); }

void PrepareDecoder(DecoderWorkspace& workspace) {
  Method10State& s = StartWorkspaceState<Method10State>(workspace);
  s.CodeBits = 1;
  s.CodeLimit = 2;
  s.FlagMode = 1;
  s.HighestCode = 0;
  s.PrevCode = 0;
  s.ReuseCursor = 1;
  s.StackCount = 0;
  s.WindowStrings = 0;
  s.WindowPos = 0;
  s.RunPending = 0;
  s.RunLeft = 0;
  s.LastByte = 0;
  s.BitPos = 0;
  s.ResumePoint = kBetweenCodes;
  std::memset(s.CodeWindow, 0, sizeof s.CodeWindow);
}

bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                 std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  Method10State& s = WorkspaceState<Method10State>(workspace);
  Registers r = LoadRegisters(s);
  Cursor c{input, input + inCount, WaitsInsideCode(r.ResumePoint) ? 0u : r.BitPos, output, output + outCount};
  if (c.In == c.InEnd) c.BitOffset = 0;
  const Outcome outcome = Run(r, s, c, lastInput);
  outCount = static_cast<std::uint16_t>(c.Out - output);
  if (outcome == Outcome::Stopped) {
    inCount = static_cast<std::uint16_t>(c.In - input);  // a partly used byte is passed again
    if (!WaitsInsideCode(r.ResumePoint)) r.BitPos = c.BitOffset;
  }  // Finished: all input counts as consumed
  StoreRegisters(r, s);
  return outcome == Outcome::Finished;
}

}  // namespace method10
