// Method 11: an LZ77 stream whose literals, match lengths and end mark are
// coded with a prefix-code tree sent at the start of the member, and whose
// match distances use a fixed table of 64 codes plus a growing number of
// plain low bits.
//
// Format notes:
// - One continuous bit stream, each byte taken from its least significant
//   bit up; a k-bit field has its first bit as bit 0. Header: N (16 bits,
//   low byte first, at most 629), W (8 bits, 1 to 16), then N entries of W
//   bits packed from the fourth byte on; the symbols follow at the next bit.
// - Tree entries: a value below N names the pair of entries v (bit 0) and
//   v + 1 (bit 1); N or more is a leaf, symbol v - N. The root is the pair
//   N - 2, N - 1. Symbols 0-255 are literals, 256 ends the member, 257-509
//   are matches of length symbol - 254 (3 to 255).
// - A distance is a code H of the fixed table (peeked 8 bits at a time),
//   then n plain low bits: D = H * 2^n + low + 1. n follows from p, the
//   PositionCount (60 at the start, held at 65535) plus the bytes produced
//   so far in the call: the highest set bit of p div 32, at most 7. So the
//   first matches reach 64 bytes back, into a window of spaces.
// - The bit buffer holds at most 16 bits and is refilled two bytes at a time
//   when it runs empty during a tree walk (one byte when only one is left);
//   before a distance code it is topped up to 8 bits with one byte, and
//   before the low bits with one byte when it holds fewer than n. InCount
//   reports exactly the bytes taken this way, in the fast loop too.
// - A match is copied only into room larger than its length; a literal that
//   fills the room ends the call. Room of more than 255 bytes always makes
//   progress. The history window is refreshed at the end of every call that
//   returns false.
//
// Choices where the format leaves the behaviour open:
// - N below 2, W of 0 or above 16, and a tree whose part reachable from the
//   root holds a node reference of N - 1 (its pair would end beyond the
//   table), a leaf above symbol 509, or a cycle of node references, end the
//   member at once (Finished true, nothing produced); the CRC test reports
//   it. Entries that no walk from the root reaches are not looked at.
// - Input that ends (with LastInput) inside a match's distance code or its
//   low bits: the incomplete match is dropped and the member ends there.
//   A distance complete in the bits that remain is used as it stands.
// - A call with no room at all while symbols are due returns false at once.
//
// Memory: the state below takes about 17.5 KB (WorkspaceSize reports it),
// more than the 9462 bytes of the format's own layout (window, tree, counts
// and resume state): it adds the 4096-entry lookup table (8 KB) of the fast
// loop. It lives in the shared 40214-byte DecoderWorkspace, which every
// driver allocates whatever the method, and the static_assert below keeps
// it there.
#include "extraction/decoders/method11.h"

#include <bit>
#include <cstring>

#include "extraction/decoders/bit_reader.h"
#include "extraction/decoders/history_window.h"
#include "extraction/decoders/match_copy.h"
#include "extraction/decoders/method11_format.h"

namespace method11 {
namespace {

constexpr std::uint16_t kMaxEntries = 629;
constexpr std::uint16_t kLeafFlag = 0x8000;
constexpr std::uint16_t kBadLeaf = 0xFFFF;  // converted leaf above symbol 509
constexpr unsigned kEndSymbol = 256;
constexpr unsigned kLastSymbol = 509;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 255;
static_assert(kLastSymbol - 254 == kMaxMatch && 257 - 254 == kMinMatch);
constexpr std::uint16_t kStartPositionCount = 60;

// Fast loop: the tree looked up kFastBits bits at a time. An entry holds
// either a leaf (its symbol, and the code length in bits 9-12) or, with
// kFastContinue set, a code longer than kFastBits (left to the plain walk).
constexpr unsigned kFastBits = 12;
constexpr std::uint16_t kFastContinue = 0x8000;
static_assert(kLastSymbol < 512 && kFastBits < 16);
// The fast loop runs while the room left exceeds the longest match plus what
// its word copies may write beyond it, and while a word can be loaded.
constexpr std::uint32_t kFastRoomMargin = kMaxMatch + kMatchCopySlack + 1;
// After a refill (56 bits or more) a code and either a second code or a
// whole distance (8 bits of code at most, 7 low bits) need no other.
static_assert(56 >= kFastBits + (kFastBits > 15 ? kFastBits : 15));
constexpr std::uint32_t kFastInputMargin = 8;

enum : std::uint8_t {
  kStateLowByte = 0,      // before N's low byte
  kStateHighByte = 1,     // before N's high byte
  kStateWidth = 2,        // before W
  kStateEntries = 3,      // inside the entries
  kStateWalk = 4,         // inside a symbol's tree walk
  kStateSymbol = 5,       // between symbols
  kStateRoom = 6,         // match length known, waiting for room
  kStateDistance = 7,     // match length known, fewer than 8 bits for the code
  kStateLowBits = 8,      // distance code known, too few bits for the low part
};

struct Method11State {
  HistoryWindow Window;                 // the bytes before this call's output; spaces at first
  std::uint16_t SymbolTree[kMaxEntries];  // converted: node reference, or 0x8000 + symbol
  std::uint16_t EntryCount;             // N
  std::uint16_t PositionCount;          // 60 at the start, + bytes produced, held at 65535
  std::uint32_t BitBuffer;              // bits taken and not used, next bit in bit 0, zero above
  std::uint8_t BitCount;                // valid bits: at most 16, up to 23 inside the entries
  std::uint8_t ResumePoint;             // where DecodeBlock resumes (enum above)
  std::uint8_t Width;                   // W (state 3)
  std::uint8_t DistanceCode;            // H (state 8)
  std::uint8_t LowBits;                 // n (state 8)
  std::uint16_t EntriesLeft;            // entries still to read (state 3)
  std::uint16_t Node;                   // first entry of the current pair (state 4)
  std::uint16_t MatchLength;            // L (states 6 to 8)
  std::uint16_t FastTable[1u << kFastBits];  // the tree by the next kFastBits bits
};
static_assert(sizeof(Method11State) <= kDecoderWorkspaceSize);
static_assert(sizeof(HistoryWindow) == 8192);

constexpr std::uint32_t kDistanceCodesLengthSum = [] {
  std::uint32_t sum = 0;
  for (unsigned code = 0; code < kDistanceCodes; ++code) sum += 256u >> kDistanceCodeTable.Length[code];
  return sum;
}();
static_assert(kDistanceCodesLengthSum == 256, "the distance codes form a complete prefix code");

// Converts the raw W-bit entries in place and checks the part of the tree
// that walks from the root can reach. False: the tree is malformed.
bool ConvertTree(Method11State& s) {
  const std::uint16_t n = s.EntryCount;
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint16_t v = s.SymbolTree[i];
    if (v < n) continue;
    s.SymbolTree[i] = static_cast<unsigned>(v - n) <= kLastSymbol ? static_cast<std::uint16_t>(kLeafFlag + (v - n)) : kBadLeaf;
  }
  // Depth-first over the pairs reachable from the root, colour 1 while a
  // pair is on the path (meeting it again is a cycle), 2 once done.
  std::uint8_t colour[kMaxEntries] = {};
  struct Frame {
    std::uint16_t Pair;
    std::uint8_t Next;  // which of the pair's two entries comes next
  };
  Frame stack[kMaxEntries];
  unsigned depth = 0;
  stack[depth++] = {static_cast<std::uint16_t>(n - 2), 0};
  colour[n - 2] = 1;
  while (depth > 0) {
    Frame& top = stack[depth - 1];
    if (top.Next == 2) {
      colour[top.Pair] = 2;
      --depth;
      continue;
    }
    const std::uint16_t e = s.SymbolTree[top.Pair + top.Next];
    ++top.Next;
    if (e & kLeafFlag) {
      if (e == kBadLeaf) return false;
      continue;
    }
    if (e >= n - 1 || colour[e] == 1) return false;
    if (colour[e] == 0) {
      colour[e] = 1;
      stack[depth++] = {e, 0};  // at most one frame per pair, so depth < 629
    }
  }
  return true;
}

// Fills the lookup table from the (checked, acyclic) tree: every code of at
// most kFastBits bits fills the entries whose low bits are that code.
void BuildFastTable(Method11State& s) {
  struct Frame {
    std::uint16_t Pair;
    std::uint16_t Prefix;
    std::uint8_t Depth;  // bits of Prefix
    std::uint8_t Next;
  };
  Frame stack[kFastBits + 1];
  unsigned depth = 0;
  stack[depth++] = {static_cast<std::uint16_t>(s.EntryCount - 2), 0, 0, 0};
  while (depth > 0) {
    Frame& top = stack[depth - 1];
    if (top.Next == 2) {
      --depth;
      continue;
    }
    const unsigned bit = top.Next++;
    const std::uint16_t e = s.SymbolTree[top.Pair + bit];
    const std::uint16_t prefix = static_cast<std::uint16_t>(top.Prefix | (bit << top.Depth));
    const unsigned length = top.Depth + 1u;
    if (e & kLeafFlag) {
      const std::uint16_t value = static_cast<std::uint16_t>((e & 0x1FF) | (length << 9));
      for (unsigned rest = 0; rest < (1u << (kFastBits - length)); ++rest) {
        s.FastTable[prefix | (rest << length)] = value;
      }
    } else if (length == kFastBits) {
      s.FastTable[prefix] = kFastContinue;
    } else {
      stack[depth++] = {e, prefix, static_cast<std::uint8_t>(length), 0};
    }
  }
}

// The call's positions, shared by the careful steps and the fast loop.
struct Call {
  const std::uint8_t* Input;
  std::uint32_t InAvail;
  std::uint32_t In = 0;  // bytes taken
  std::uint8_t* Output;
  std::uint32_t Room;
  std::uint32_t Out = 0;  // bytes written
  bool LastInput;
};

// The format's bit buffer after a tree code of `length` bits (at most 16):
// when the walk ran it empty, two bytes were taken. No branch: it is
// unpredictable.
inline void TakeCodeBits(unsigned& held, std::uint32_t& in, unsigned length) {
  const unsigned refilled = held < length;
  held += 16 * refilled - length;
  in += 2 * refilled;
}

// Pre: between symbols. Decodes symbols while input and room are far from
// their ends, keeping the bit buffer and the byte count exactly as the
// careful steps would: the reader looks ahead a word at a time, `held`
// follows the format's 16-bit buffer and `in` the bytes it has taken.
// Stops before a code longer than kFastBits bits. Returns true when it met
// the end symbol.
bool RunFastLoop(Method11State& s, Call& c) {
  BitReaderLsb bits{s.BitBuffer, s.BitCount, c.Input + c.In};
  unsigned held = s.BitCount;
  const std::uint8_t* const end = c.Input + c.InAvail;
  std::uint32_t in = c.In;
  std::uint32_t out = c.Out;
  std::uint8_t* const output = c.Output;
  const std::uint32_t positionCount = s.PositionCount;
  bool finished = false;

  while (static_cast<std::size_t>(end - bits.Next) >= kFastInputMargin && c.Room - out > kFastRoomMargin) {
    RefillWord(bits);
    const std::uint16_t entry = s.FastTable[PeekBits(bits, kFastBits)];
    if (entry & kFastContinue) break;
    const unsigned length = entry >> 9;
    const unsigned symbol = entry & 0x1FF;
    DropBits(bits, length);
    TakeCodeBits(held, in, length);
    if (symbol < 256) {
      output[out++] = static_cast<std::uint8_t>(symbol);
      // At least 44 bits remain: a second literal needs no refill. Any
      // other symbol is looked up again after the refill.
      const std::uint16_t second = s.FastTable[PeekBits(bits, kFastBits)];
      if ((second & kFastContinue) || (second & 0x1FF) >= 256) continue;
      const unsigned secondLength = second >> 9;
      DropBits(bits, secondLength);
      TakeCodeBits(held, in, secondLength);
      output[out++] = static_cast<std::uint8_t>(second);
      continue;
    }
    if (symbol == kEndSymbol) {
      finished = true;
      break;
    }
    const std::uint32_t matchLength = symbol - 254;
    {  // at least 8 bits before the distance code
      const unsigned topped = held < 8;
      held += 8 * topped;
      in += topped;
    }
    const unsigned code = kDistanceCodeTable.CodeByBits[PeekBits(bits, 8)];
    const unsigned codeLength = kDistanceCodeTable.Length[code];
    DropBits(bits, codeLength);
    held -= codeLength;
    const unsigned lowBits = LowDistanceBits(positionCount + out);
    {  // at least n bits before the low part
      const unsigned topped = held < lowBits;
      held += 8 * topped;
      in += topped;
    }
    const std::uint32_t low = TakeBits(bits, lowBits);
    held -= lowBits;
    const std::uint32_t distance = (code << lowBits) + low + 1;
    if (distance <= out) {
      CopyMatchFast(output + out, distance, matchLength);
      out += matchLength;
    } else {
      out = CopyMatch(s.Window, output, out, distance, matchLength);
    }
  }
  s.BitBuffer = static_cast<std::uint32_t>(bits.Bits & ((1u << held) - 1));
  s.BitCount = static_cast<std::uint8_t>(held);
  c.In = in;
  c.Out = out;
  return finished;
}

// Takes one input byte into the top of the bit buffer, if one is left.
inline bool TakeByte(Method11State& s, Call& c) {
  if (c.In == c.InAvail) return false;
  s.BitBuffer |= static_cast<std::uint32_t>(c.Input[c.In++]) << s.BitCount;
  s.BitCount = static_cast<std::uint8_t>(s.BitCount + 8);
  return true;
}

// The state machine. Returns Finished; on false the state says where the
// next call resumes.
bool Run(Method11State& s, Call& c, bool fast) {
  for (;;) {
    switch (s.ResumePoint) {
      case kStateLowByte:
        if (c.In == c.InAvail) return c.LastInput;
        s.EntryCount = c.Input[c.In++];
        s.ResumePoint = kStateHighByte;
        [[fallthrough]];
      case kStateHighByte:
        if (c.In == c.InAvail) return c.LastInput;
        s.EntryCount = static_cast<std::uint16_t>(s.EntryCount | (c.Input[c.In++] << 8));
        if (s.EntryCount > kMaxEntries || s.EntryCount < 2) return true;
        s.ResumePoint = kStateWidth;
        [[fallthrough]];
      case kStateWidth:
        if (c.In == c.InAvail) return c.LastInput;
        s.Width = c.Input[c.In++];
        if (s.Width == 0 || s.Width > 16) return true;
        s.EntriesLeft = s.EntryCount;
        s.BitBuffer = 0;
        s.BitCount = 0;
        s.ResumePoint = kStateEntries;
        [[fallthrough]];
      case kStateEntries:
        while (s.EntriesLeft > 0) {
          while (s.BitCount < s.Width) {
            if (!TakeByte(s, c)) return c.LastInput;
          }
          s.SymbolTree[s.EntryCount - s.EntriesLeft] =
              static_cast<std::uint16_t>(s.BitBuffer & ((1u << s.Width) - 1));
          s.BitBuffer >>= s.Width;
          s.BitCount = static_cast<std::uint8_t>(s.BitCount - s.Width);
          --s.EntriesLeft;
        }
        if (!ConvertTree(s)) return true;
        BuildFastTable(s);
        FillHistory(s.Window, 0x20);
        s.ResumePoint = kStateSymbol;
        break;

      case kStateSymbol:
        if (c.Out == c.Room) return false;  // no room was given at all
        if (fast && RunFastLoop(s, c)) return true;
        s.Node = static_cast<std::uint16_t>(s.EntryCount - 2);
        s.ResumePoint = kStateWalk;
        [[fallthrough]];
      case kStateWalk: {
        if (c.Out == c.Room) return false;
        std::uint16_t node = s.Node;
        std::uint16_t e;
        for (;;) {
          if (s.BitCount == 0) {
            const std::uint32_t left = c.InAvail - c.In;
            if (left == 0) {
              s.Node = node;
              return c.LastInput;  // with LastInput the unfinished symbol is dropped
            }
            if (left >= 2) {
              s.BitBuffer = c.Input[c.In] | (static_cast<std::uint32_t>(c.Input[c.In + 1]) << 8);
              c.In += 2;
              s.BitCount = 16;
            } else {
              s.BitBuffer = c.Input[c.In++];
              s.BitCount = 8;
            }
          }
          const unsigned bit = s.BitBuffer & 1u;
          s.BitBuffer >>= 1;
          --s.BitCount;
          e = s.SymbolTree[node + bit];
          if (e & kLeafFlag) break;
          node = e;
        }
        const unsigned symbol = e & 0x7FFFu;
        if (symbol < 256) {
          c.Output[c.Out++] = static_cast<std::uint8_t>(symbol);
          s.ResumePoint = kStateSymbol;
          if (c.Out == c.Room) return false;
          break;
        }
        if (symbol == kEndSymbol) return true;
        s.MatchLength = static_cast<std::uint16_t>(symbol - 254);
        s.ResumePoint = kStateDistance;
        [[fallthrough]];
      }
      case kStateDistance:
        if (s.BitCount < 8 && !TakeByte(s, c) && !c.LastInput) return false;
        s.ResumePoint = kStateRoom;
        [[fallthrough]];
      case kStateRoom: {
        if (c.Room - c.Out <= s.MatchLength) return false;
        const unsigned code = kDistanceCodeTable.CodeByBits[s.BitBuffer & 0xFF];
        const unsigned codeLength = kDistanceCodeTable.Length[code];
        if (codeLength > s.BitCount) return true;  // LastInput: the distance code is incomplete
        s.BitBuffer >>= codeLength;
        s.BitCount = static_cast<std::uint8_t>(s.BitCount - codeLength);
        s.DistanceCode = static_cast<std::uint8_t>(code);
        s.LowBits = static_cast<std::uint8_t>(LowDistanceBits(s.PositionCount + c.Out));
        s.ResumePoint = kStateLowBits;
        [[fallthrough]];
      }
      case kStateLowBits: {
        if (s.BitCount < s.LowBits && !TakeByte(s, c)) return c.LastInput;  // LastInput: incomplete, dropped
        const std::uint32_t low = s.BitBuffer & ((1u << s.LowBits) - 1);
        s.BitBuffer >>= s.LowBits;
        s.BitCount = static_cast<std::uint8_t>(s.BitCount - s.LowBits);
        const std::uint32_t distance = (static_cast<std::uint32_t>(s.DistanceCode) << s.LowBits) + low + 1;
        c.Out = CopyMatch(s.Window, c.Output, c.Out, distance, s.MatchLength);
        s.ResumePoint = kStateSymbol;
        break;
      }
      default:
        return true;  // a state this decoder never sets
    }
  }
}

bool Decode(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output, std::uint16_t& outCount,
            DecoderWorkspace& workspace, bool lastInput, bool fast) {
  Method11State& s = WorkspaceState<Method11State>(workspace);
  Call c{input, inCount, 0, output, outCount, 0, lastInput};
  const bool finished = Run(s, c, fast);
  inCount = static_cast<std::uint16_t>(c.In);
  outCount = static_cast<std::uint16_t>(c.Out);
  const std::uint32_t position = s.PositionCount + c.Out;
  s.PositionCount = static_cast<std::uint16_t>(position < 65535 ? position : 65535);
  if (!finished) UpdateHistory(s.Window, output, c.Out);
  return finished;
}

}  // namespace

static_assert(sizeof(Method11State) <= kDecoderWorkspaceSize);
static_assert(sizeof(Method11State) <= kWorkspaceBytes, "the state fits what the header states");
std::uint16_t WorkspaceSize() { return kWorkspaceBytes; }

void PrepareDecoder(DecoderWorkspace& workspace) {
  Method11State& s = StartWorkspaceState<Method11State>(workspace);
  s.ResumePoint = kStateLowByte;
  s.EntryCount = 0;
  s.EntriesLeft = 0;
  s.PositionCount = kStartPositionCount;
  s.BitBuffer = 0;
  s.BitCount = 0;
}

bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output, std::uint16_t& outCount,
                 DecoderWorkspace& workspace, bool lastInput) {
  return Decode(input, inCount, output, outCount, workspace, lastInput, true);
}

bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  return Decode(input, inCount, output, outCount, workspace, lastInput, false);
}

}  // namespace method11
