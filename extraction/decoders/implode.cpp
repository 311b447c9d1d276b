// Methods 106-109 decoder: the Imploding method of the ZIP format.
//
// The member is an LZ77 stream over a dictionary of 4096 bytes (8192 with
// LargeDictionary) whose match lengths, high distance parts and, with
// LiteralTree, literal bytes are prefix-coded with trees that the stream
// sends at its start as two or three descriptions.
//
// Format notes:
// - A description is whole bytes: E - 1, then E entries of (repeat count - 1)
//   in the high and (code length - 1) in the low four bits, giving lengths to
//   the symbols from 0 upwards. The literal tree (256 symbols, only with
//   LiteralTree) comes first, then the length tree and the distance tree
//   (64 symbols each).
// - Codes: the (length, symbol) pairs sorted by length, then symbol, get
//   their codes from the last pair backwards out of a 16-bit counter that
//   grows by 2^(16 - length): the longest codes are all zeros and of two
//   codes of one length the higher symbol has the smaller code.
// - After the descriptions the data is one bit stream, each byte from its
//   least significant bit. Plain fields have their first bit as their least
//   significant bit; prefix codes arrive most significant bit first.
// - Symbol: 1 and a literal (a literal-tree code or 8 plain bits), or 0 and a
//   match: B plain bits low (B = 6, or 7 with LargeDictionary), a distance
//   code high, a length code l and, when l is 63, 8 plain bits extra.
//   D = high * 2^B + low + 1; L = l + 2 (+1 with LiteralTree) (+extra).
// - There is no end code: the member ends with its input. A symbol is written
//   when all of its bits are there; a plain field needs its whole width, a
//   prefix code only its own bits. The zero padding of the last byte starts a
//   match that cannot complete and is dropped with it.
// - Matches reaching before the member's first byte read zeros: the history
//   window starts out filled with zeros.
// - A call writes matches only up to room - 3 bytes (a match that crosses that
//   limit is finished by the next call); after a complete match one more
//   literal may follow, so a call writes at most room - 2 bytes. With a room
//   of 3 or less the limit is taken as 1 byte (room - 3 would let no match
//   progress), and no symbol is started once the room is full, so even rooms
//   of 1 and 2 bytes are never overrun.
//
// Malformed descriptions (the format does not prevent them): lengths beyond a
// tree's symbols are ignored, symbols that receive no length get no code, and
// a code that would need an inner node beyond its decoding table is left out.
// A code that reaches a branch where no code leads ends the member, with or
// without LastInput: nothing in the stream can lead on from there.
//
// Speed: the decoding tables are walked one bit at a time, as the format's
// own tables are built; while input and room are far from their ends a
// faster loop looks the first 9 to 11 bits of each code up in tables built
// from the decoding tables (so both agree on every stream, malformed or not)
// and walks only the rest. The lookup tables make the state larger than the
// 9757 bytes of the plain layout; it still fits the 40214-byte workspace,
// and WorkspaceSize reports the larger size.
#include "extraction/decoders/implode.h"

#include <cstring>

#include "extraction/decoders/bit_reader.h"
#include "extraction/decoders/history_window.h"
#include "extraction/decoders/match_copy.h"

namespace implode {
namespace {

constexpr std::uint16_t kPlainWorkspaceSize = 9757;

constexpr unsigned kLiteralSymbols = 256;
constexpr unsigned kLengthSymbols = 64;
constexpr unsigned kDistanceSymbols = 64;
constexpr unsigned kMaxCodeLength = 16;

// Decoding table entries: an inner node's number, a leaf, or no code.
constexpr std::uint16_t kLeaf = 0x8000;
constexpr std::uint16_t kNoCode = 0xFFFF;

// Lookup entries of the fast loop: value << 16 | kind << 8 | bits to consume.
constexpr std::uint32_t kLookupLeaf = 0;      // value: the symbol
constexpr std::uint32_t kLookupInner = 1;     // value: the inner node reached
constexpr std::uint32_t kLookupNoCode = 2;    // the path ends in no code
constexpr unsigned kLiteralLookupBits = 11;
constexpr unsigned kLengthLookupBits = 9;
constexpr unsigned kDistanceLookupBits = 9;

// The longest symbol: 1 + 7 low + 16 + 16 + 8 extra bits.
constexpr unsigned kMaxSymbolBits = 1 + 7 + kMaxCodeLength + kMaxCodeLength + 8;
// The fast loop runs while this much room is left below the limit: the
// longest match (321), what its word copies may write beyond it, and one
// literal.
constexpr std::uint32_t kFastRoomMargin = 321 + kMatchCopySlack + 1;
constexpr std::uint32_t kFastInputMargin = 8;  // one 64-bit load

// Where decoding stands between calls.
enum Step : std::uint8_t {
  kStart = 0,          // nothing read
  kGathering = 1,      // copying the descriptions into the window
  kBeforeSymbol = 2,   // before a symbol's first bit
  kLiteralBits = 3,    // literal without tree: its 8 plain bits
  kLiteralCode = 4,    // inside a literal-tree code (Node)
  kLowBits = 5,        // match: the B low distance bits
  kDistanceCode = 6,   // inside a distance-tree code (Low, Node)
  kLengthCode = 7,     // inside a length-tree code (Distance, Node)
  kExtraBits = 8,      // length code 63: its 8 extra bits (Distance)
  kCopying = 9,        // match partly copied (Distance, Remaining)
};

// Scratch use of the window before the trees are built.
constexpr unsigned kMaxDescriptions = 3;
constexpr unsigned kMaxDescriptionBytes = 1 + 256;
constexpr unsigned kLengthsScratch = 1024;  // one code length per symbol
static_assert(kMaxDescriptions * kMaxDescriptionBytes <= kLengthsScratch);
static_assert(kLengthsScratch + kLiteralSymbols <= kHistorySize);

struct ImplodeState {
  // The bytes produced before this call; until the trees are built it holds
  // the gathered descriptions and then the code lengths being expanded.
  HistoryWindow Window;
  // Decoding tables: inner node j uses entries j (bit 0) and j + 1 (bit 1);
  // the root is node 0. Two entries per symbol.
  std::uint16_t LiteralTable[2 * kLiteralSymbols];
  std::uint16_t DistanceTable[2 * kDistanceSymbols];
  std::uint16_t LengthTable[2 * kLengthSymbols];
  // Lookup tables of the fast loop, indexed by the next bits of the stream.
  std::uint32_t LiteralLookup[1u << kLiteralLookupBits];
  std::uint32_t DistanceLookup[1u << kDistanceLookupBits];
  std::uint32_t LengthLookup[1u << kLengthLookupBits];
  std::uint64_t Bits;          // bits taken from the input and not yet used, next bit lowest
  std::uint32_t BitCount;      // valid bits in Bits (0 to 63); the bits above are zero
  std::uint16_t Gathered;      // description bytes gathered so far
  std::uint16_t CopyLeft;      // bytes of the current description still to copy (0: at its first byte)
  std::uint8_t DescriptionsLeft;  // descriptions not yet complete
  Step ResumePoint;
  std::uint16_t Node;          // current inner node inside a code
  std::uint16_t Low;           // the low distance bits (kDistanceCode)
  std::uint16_t Distance;      // match distance, 1 to 8192
  std::uint16_t Remaining;     // match bytes still to copy (kCopying)
  std::uint16_t LengthBase;    // 2, or 3 with LiteralTree
  std::uint8_t LowBits;        // B: 6, or 7 with LargeDictionary
  bool LiteralTree;            // a literal tree is present
};
static_assert(sizeof(ImplodeState) <= kDecoderWorkspaceSize);
static_assert(sizeof(HistoryWindow) == 8192);
static_assert(sizeof(ImplodeState::LiteralTable) + sizeof(ImplodeState::DistanceTable) +
                  sizeof(ImplodeState::LengthTable) ==
              1536);

// ---------------------------------------------------------------------------
// Building the trees.

// Expands a description into one length per symbol (0: no code).
void ExpandLengths(const std::uint8_t* description, unsigned symbols, std::uint8_t* lengths) {
  std::memset(lengths, 0, symbols);
  const unsigned entries = description[0] + 1u;
  unsigned symbol = 0;
  for (unsigned i = 1; i <= entries; ++i) {
    const unsigned length = (description[i] & 0x0F) + 1u;
    const unsigned count = (description[i] >> 4) + 1u;
    for (unsigned r = 0; r < count && symbol < symbols; ++r) lengths[symbol++] = static_cast<std::uint8_t>(length);
  }
}

// Enters one code into a decoding table; leaves it out when it would need an
// inner node beyond the table.
void EnterCode(std::uint16_t* table, unsigned tableSize, std::uint16_t& lastNode, unsigned code, unsigned length,
               unsigned symbol) {
  unsigned node = 0;
  for (unsigned i = length - 1; i > 0; --i) {
    const unsigned bit = (code >> i) & 1u;
    const std::uint16_t entry = table[node + bit];
    if (entry & kLeaf) {  // no inner node here yet (no code, or a clashing leaf)
      const unsigned next = lastNode + 2u;
      if (next + 1 >= tableSize) return;
      lastNode = static_cast<std::uint16_t>(next);
      table[node + bit] = lastNode;
      table[next] = kNoCode;
      table[next + 1] = kNoCode;
      node = next;
    } else {
      node = entry;
    }
  }
  table[node + (code & 1u)] = static_cast<std::uint16_t>(kLeaf + symbol);
}

// Assigns the codes of one tree and fills its decoding table.
void BuildDecodingTable(const std::uint8_t* lengths, unsigned symbols, std::uint16_t* table) {
  const unsigned tableSize = 2 * symbols;
  for (unsigned i = 0; i < tableSize; ++i) table[i] = kNoCode;
  std::uint16_t lastNode = 0;
  std::uint16_t v = 0;
  // The sorted list from its last pair to its first: longest first, and the
  // higher symbol first among equal lengths.
  for (unsigned length = kMaxCodeLength; length >= 1; --length) {
    for (unsigned symbol = symbols; symbol-- > 0;) {
      if (lengths[symbol] != length) continue;
      EnterCode(table, tableSize, lastNode, v >> (16 - length), length, symbol);
      v = static_cast<std::uint16_t>(v + (1u << (16 - length)));
    }
  }
}

// Fills a lookup table by walking the decoding table along every index's
// bits (first bit lowest), so that it agrees with the bit-at-a-time walk.
void BuildLookup(const std::uint16_t* table, unsigned bits, std::uint32_t* lookup) {
  for (unsigned index = 0; index < (1u << bits); ++index) {
    unsigned node = 0;
    std::uint32_t result = (std::uint32_t{0} << 16) | (kLookupInner << 8) | bits;
    for (unsigned depth = 1; depth <= bits; ++depth) {
      const std::uint16_t entry = table[node + ((index >> (depth - 1)) & 1u)];
      if (entry == kNoCode) {
        result = (kLookupNoCode << 8) | depth;
        break;
      }
      if (entry & kLeaf) {
        result = (std::uint32_t{entry & 0x7FFFu} << 16) | (kLookupLeaf << 8) | depth;
        break;
      }
      node = entry;
      result = (std::uint32_t{node} << 16) | (kLookupInner << 8) | bits;
    }
    lookup[index] = result;
  }
}

void BuildTrees(ImplodeState& s) {
  const std::uint8_t* description = s.Window.Bytes;
  std::uint8_t* lengths = s.Window.Bytes + kLengthsScratch;
  if (s.LiteralTree) {
    ExpandLengths(description, kLiteralSymbols, lengths);
    BuildDecodingTable(lengths, kLiteralSymbols, s.LiteralTable);
    description += description[0] + 2u;
  }
  ExpandLengths(description, kLengthSymbols, lengths);
  BuildDecodingTable(lengths, kLengthSymbols, s.LengthTable);
  description += description[0] + 2u;
  ExpandLengths(description, kDistanceSymbols, lengths);
  BuildDecodingTable(lengths, kDistanceSymbols, s.DistanceTable);
  if (s.LiteralTree) BuildLookup(s.LiteralTable, kLiteralLookupBits, s.LiteralLookup);
  BuildLookup(s.LengthTable, kLengthLookupBits, s.LengthLookup);
  BuildLookup(s.DistanceTable, kDistanceLookupBits, s.DistanceLookup);
  FillHistory(s.Window, 0);
}

// Copies description bytes from the input; true once all are present.
bool GatherDescriptions(ImplodeState& s, const std::uint8_t*& in, const std::uint8_t* inEnd) {
  while (s.DescriptionsLeft > 0) {
    if (in == inEnd) return false;
    if (s.CopyLeft == 0) s.CopyLeft = static_cast<std::uint16_t>(*in + 2u);  // E - 1, then E entries
    const std::size_t available = static_cast<std::size_t>(inEnd - in);
    const std::size_t take = available < s.CopyLeft ? available : s.CopyLeft;
    std::memcpy(s.Window.Bytes + s.Gathered, in, take);
    in += take;
    s.Gathered = static_cast<std::uint16_t>(s.Gathered + take);
    s.CopyLeft = static_cast<std::uint16_t>(s.CopyLeft - take);
    if (s.CopyLeft == 0) --s.DescriptionsLeft;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Decoding.

// One call's input, output and bit buffer, kept in locals during the call.
struct Cursor {
  const std::uint8_t* In;
  const std::uint8_t* InEnd;
  std::uint8_t* Out;
  std::uint32_t Produced;
  std::uint32_t Room;
  std::uint32_t Limit;  // matches are copied up to here
  std::uint64_t Bits;
  std::uint32_t BitCount;
};

enum class Stop { Input, Room, NoCode };

// Takes a plain field of `width` (1 to 8) bits, one input byte at a time.
// False, with nothing taken from the buffer, when the input ends first.
inline bool TakeField(Cursor& c, unsigned width, std::uint32_t& value) {
  while (c.BitCount < width) {
    if (c.In == c.InEnd) return false;
    c.Bits |= std::uint64_t{*c.In++} << c.BitCount;
    c.BitCount += 8;
  }
  value = static_cast<std::uint32_t>(c.Bits & ((1u << width) - 1));
  c.Bits >>= width;
  c.BitCount -= width;
  return true;
}

enum class Walk { Leaf, Input, NoCode };

// Walks a prefix code one bit at a time from `node`; on Input the node
// reached is kept for the next call.
inline Walk WalkCode(Cursor& c, const std::uint16_t* table, std::uint16_t& node, std::uint32_t& symbol) {
  for (;;) {
    std::uint32_t bit;
    if (!TakeField(c, 1, bit)) return Walk::Input;
    const std::uint16_t entry = table[node + bit];
    if (entry == kNoCode) return Walk::NoCode;
    if (entry & kLeaf) {
      symbol = entry & 0x7FFFu;
      return Walk::Leaf;
    }
    node = entry;
  }
}

// A prefix code through a lookup table and, for the longer codes, the rest
// of the walk; the reader holds enough bits for any code. False on no code.
inline bool LookUpCode(const std::uint32_t* lookup, unsigned lookupBits, const std::uint16_t* table,
                       BitReaderLsb& bits, std::uint32_t& symbol) {
  const std::uint32_t entry = lookup[PeekBits(bits, lookupBits)];
  DropBits(bits, entry & 0xFF);
  const std::uint32_t kind = (entry >> 8) & 0xFF;
  if (kind == kLookupLeaf) {
    symbol = entry >> 16;
    return true;
  }
  if (kind == kLookupNoCode) return false;
  std::uint32_t node = entry >> 16;
  for (;;) {
    const std::uint16_t next = table[node + TakeBits(bits, 1)];
    if (next == kNoCode) return false;
    if (next & kLeaf) {
      symbol = next & 0x7FFFu;
      return true;
    }
    node = next;
  }
}

// Decodes whole symbols while at least 8 input bytes and kFastRoomMargin
// bytes of room below the limit are left; returns false on a code that
// leads nowhere. Starts and ends before a symbol's first bit.
template <bool LiteralTree, unsigned LowBits>
bool FastLoop(ImplodeState& s, Cursor& c) {
  BitReaderLsb bits{c.Bits, c.BitCount, c.In};
  std::uint8_t* out = c.Out;
  std::uint32_t produced = c.Produced;
  bool ok = true;
  while (c.InEnd - bits.Next >= static_cast<std::ptrdiff_t>(kFastInputMargin) &&
         produced + kFastRoomMargin <= c.Limit) {
    RefillWord(bits);
    static_assert(kMaxSymbolBits <= 56);
    if (TakeBits(bits, 1) != 0) {
      std::uint32_t literal;
      if constexpr (LiteralTree) {
        if (!LookUpCode(s.LiteralLookup, kLiteralLookupBits, s.LiteralTable, bits, literal)) {
          ok = false;
          break;
        }
      } else {
        literal = TakeBits(bits, 8);
      }
      out[produced++] = static_cast<std::uint8_t>(literal);
      continue;
    }
    const std::uint32_t low = TakeBits(bits, LowBits);
    std::uint32_t high;
    std::uint32_t l;
    if (!LookUpCode(s.DistanceLookup, kDistanceLookupBits, s.DistanceTable, bits, high) ||
        !LookUpCode(s.LengthLookup, kLengthLookupBits, s.LengthTable, bits, l)) {
      ok = false;
      break;
    }
    std::uint32_t length = l + (LiteralTree ? 3u : 2u);
    if (l == 63) length += TakeBits(bits, 8);
    const std::uint32_t distance = (high << LowBits) + low + 1;
    if (distance <= produced) {
      CopyMatchFast(out + produced, distance, length);
      produced += length;
    } else {
      produced = CopyMatch(s.Window, out, produced, distance, length);
    }
  }
  KeepCountedBits(bits);
  c.Bits = bits.Bits;
  c.BitCount = bits.Count;
  c.In = bits.Next;
  c.Produced = produced;
  return ok;
}

bool RunFastLoop(ImplodeState& s, Cursor& c) {
  if (s.LiteralTree) return s.LowBits == 7 ? FastLoop<true, 7>(s, c) : FastLoop<true, 6>(s, c);
  return s.LowBits == 7 ? FastLoop<false, 7>(s, c) : FastLoop<false, 6>(s, c);
}

// Writes a literal; true when the call must stop for room.
inline bool WriteLiteral(ImplodeState& s, Cursor& c, std::uint32_t literal) {
  c.Out[c.Produced++] = static_cast<std::uint8_t>(literal);
  s.ResumePoint = kBeforeSymbol;
  return c.Produced >= c.Limit;
}

// Copies as much of the pending match as the limit allows.
inline bool CopyPending(ImplodeState& s, Cursor& c) {
  const std::uint32_t space = c.Limit > c.Produced ? c.Limit - c.Produced : 0;
  const std::uint32_t take = s.Remaining < space ? s.Remaining : space;
  c.Produced = CopyMatch(s.Window, c.Out, c.Produced, s.Distance, take);
  s.Remaining = static_cast<std::uint16_t>(s.Remaining - take);
  if (s.Remaining > 0) return false;
  s.ResumePoint = kBeforeSymbol;
  return true;
}

// The symbol loop, resuming at the step the state names; `fast`: the lookup
// loop runs where input and room allow.
Stop DecodeSymbols(ImplodeState& s, Cursor& c, bool fast) {
  for (;;) {
    switch (s.ResumePoint) {
      case kBeforeSymbol: {
        if (fast && !RunFastLoop(s, c)) return Stop::NoCode;
        if (c.Produced >= c.Room) return Stop::Room;
        std::uint32_t first;
        if (!TakeField(c, 1, first)) return Stop::Input;
        s.Node = 0;
        s.ResumePoint = first ? (s.LiteralTree ? kLiteralCode : kLiteralBits) : kLowBits;
        break;
      }
      case kLiteralBits: {
        std::uint32_t literal;
        if (!TakeField(c, 8, literal)) return Stop::Input;
        if (WriteLiteral(s, c, literal)) return Stop::Room;
        break;
      }
      case kLiteralCode: {
        std::uint32_t literal = 0;
        const Walk walk = WalkCode(c, s.LiteralTable, s.Node, literal);
        if (walk != Walk::Leaf) return walk == Walk::Input ? Stop::Input : Stop::NoCode;
        if (WriteLiteral(s, c, literal)) return Stop::Room;
        break;
      }
      case kLowBits: {
        std::uint32_t low;
        if (!TakeField(c, s.LowBits, low)) return Stop::Input;
        s.Low = static_cast<std::uint16_t>(low);
        s.Node = 0;
        s.ResumePoint = kDistanceCode;
        break;
      }
      case kDistanceCode: {
        std::uint32_t high = 0;
        const Walk walk = WalkCode(c, s.DistanceTable, s.Node, high);
        if (walk != Walk::Leaf) return walk == Walk::Input ? Stop::Input : Stop::NoCode;
        s.Distance = static_cast<std::uint16_t>((high << s.LowBits) + s.Low + 1);
        s.Node = 0;
        s.ResumePoint = kLengthCode;
        break;
      }
      case kLengthCode: {
        std::uint32_t l = 0;
        const Walk walk = WalkCode(c, s.LengthTable, s.Node, l);
        if (walk != Walk::Leaf) return walk == Walk::Input ? Stop::Input : Stop::NoCode;
        if (l == 63) {
          s.ResumePoint = kExtraBits;
          break;
        }
        s.Remaining = static_cast<std::uint16_t>(l + s.LengthBase);
        s.ResumePoint = kCopying;
        break;
      }
      case kExtraBits: {
        std::uint32_t extra;
        if (!TakeField(c, 8, extra)) return Stop::Input;
        s.Remaining = static_cast<std::uint16_t>(63 + s.LengthBase + extra);
        s.ResumePoint = kCopying;
        break;
      }
      case kCopying:
        if (!CopyPending(s, c)) return Stop::Room;
        break;
      case kStart:
      case kGathering:
        return Stop::NoCode;  // not reached: the trees are built before
    }
  }
}

}  // namespace

static_assert(sizeof(ImplodeState) >= kPlainWorkspaceSize && sizeof(ImplodeState) <= kDecoderWorkspaceSize);
static_assert(sizeof(ImplodeState) <= kWorkspaceBytes, "the state fits what the header states");
std::uint16_t WorkspaceSize() { return kWorkspaceBytes; }

void PrepareDecoder(DecoderWorkspace& workspace, bool literalTree, bool largeDictionary) {
  ImplodeState& s = StartWorkspaceState<ImplodeState>(workspace);
  s.ResumePoint = kStart;
  s.LiteralTree = literalTree;
  s.LengthBase = literalTree ? 3 : 2;
  s.LowBits = largeDictionary ? 7 : 6;
  s.Bits = 0;
  s.BitCount = 0;
  s.Gathered = 0;
  s.CopyLeft = 0;
  s.DescriptionsLeft = literalTree ? 3 : 2;
  s.Node = 0;
  s.Low = 0;
  s.Distance = 1;
  s.Remaining = 0;
}

namespace {

bool Decode(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output, std::uint16_t& outCount,
            DecoderWorkspace& workspace, bool lastInput, bool fast) {
  ImplodeState& s = WorkspaceState<ImplodeState>(workspace);
  const std::uint8_t* in = input;
  const std::uint8_t* inEnd = input + inCount;

  if (s.ResumePoint == kStart || s.ResumePoint == kGathering) {
    s.ResumePoint = kGathering;
    if (!GatherDescriptions(s, in, inEnd)) {
      inCount = static_cast<std::uint16_t>(in - input);
      outCount = 0;
      return lastInput;  // the input ended inside the descriptions
    }
    BuildTrees(s);
    s.ResumePoint = kBeforeSymbol;
  }

  const std::uint32_t room = outCount;
  Cursor c{};
  c.In = in;
  c.InEnd = inEnd;
  c.Out = output;
  c.Produced = 0;
  c.Room = room;
  c.Limit = room > 3 ? room - 3 : (room > 0 ? 1 : 0);
  c.Bits = s.Bits;
  c.BitCount = s.BitCount;

  const Stop stop = DecodeSymbols(s, c, fast);

  s.Bits = c.Bits;
  s.BitCount = c.BitCount;
  inCount = static_cast<std::uint16_t>(c.In - input);
  outCount = static_cast<std::uint16_t>(c.Produced);
  if (stop == Stop::NoCode || (stop == Stop::Input && lastInput)) return true;
  UpdateHistory(s.Window, output, c.Produced);
  return false;
}

}  // namespace

bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output, std::uint16_t& outCount,
                 DecoderWorkspace& workspace, bool lastInput) {
  return Decode(input, inCount, output, outCount, workspace, lastInput, true);
}

bool DecodeBlockPlain(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                      std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput) {
  return Decode(input, inCount, output, outCount, workspace, lastInput, false);
}

}  // namespace implode
