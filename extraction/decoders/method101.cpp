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
//   defined next. A free code at or above the head that is the prefix of a
//   code of the range loses its free mark: it stays on the free list, its
//   link kept (the field then has bit 14 instead of bit 15), and reads as an
//   entry, whose chain leads to a free one.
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
// Partial clears: a clear after a long stretch of codes sweeps the range
// (PartialClear); clears that come in bursts keep an index instead, so that
// each costs what it frees and what changed since the one before ("Clears
// in bursts" below). The plain path sweeps every time.
//
// Memory: the state below takes about 39.9 KB of the 40214-byte workspace:
// the format's own 32789-byte layout plus the lengths takes 32.5 KB (the
// prefixes are kept for the single bytes too, each its own value, the
// suffixes only for the entries, and a code's mark is the top bit of the
// byte that holds its entry's length), the clear index the rest, its child
// blocks 7 bits a code. WorkspaceSize reports what the state takes.
#include "extraction/decoders/method101.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "extraction/decoders/bit_reader.h"
#include "extraction/decoders/method101_format.h"
#include "extraction/decoders/word_load.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace method101 {
namespace {

constexpr std::uint32_t kCodes = 8192;       // codes 0..8191, the reach of 13 bits
constexpr std::uint32_t kFirstEntry = 256;   // the first code with a table entry
constexpr std::uint32_t kEntries = kCodes - kFirstEntry;
constexpr std::uint32_t kMaxString = 8192;   // the format decoder's string stack
constexpr std::uint16_t kEscape = 256;
constexpr std::uint16_t kFirstClearable = 257;  // a partial clear never frees entry 256
constexpr std::uint16_t kFreeBit = 0x8000;      // prefix bit 15: the entry is free
constexpr std::uint16_t kTakenMarkBit = 0x4000;  // prefix bit 14: a free entry whose free mark a clear took
constexpr std::uint16_t kOnFreeList = kFreeBit | kTakenMarkBit;  // either: the code is on the free list
constexpr std::uint16_t kLinkMask = 0x3FFF;     // a free entry's link to the next free one (8192 at most)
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

// The index that lets a partial clear find its leaves without a sweep of
// the range (see "Clears in bursts" below). Blocks are 64 codes.
constexpr std::uint32_t kBlockBits = 6;
constexpr std::uint32_t kBlocks = kCodes >> kBlockBits;
constexpr std::uint8_t kBlockBias = 3;   // codes 257..8191 lie in blocks 4..127, kept as 1..124
constexpr std::uint8_t kNoChild = 126;   // above every block a head can be in (8192's is 125)
constexpr std::uint32_t kBurstGap = 1024;  // input bytes: a clear closer than this to the last one uses the index
constexpr std::uint32_t kMaxRescans = 64;  // parents looked up one by one after a clear; more, and the index is rebuilt

// Words of 64 bits kept as bytes: an 8-byte member would make the whole
// state 8-byte aligned, which the decoding loop measurably dislikes.
template <std::size_t N>
struct WordArray {
  std::uint8_t Bytes[8 * N];
  std::uint64_t Get(std::size_t i) const { return LoadLittle64(Bytes + 8 * i); }
  void Set(std::size_t i, std::uint64_t word) { StoreLittle64(Bytes + 8 * i, word); }
  void Or(std::size_t i, std::uint64_t word) { Set(i, Get(i) | word); }
};

struct ClearIndex {
  // By code 256 up, 7 bits each: the block of the code's least child, biased
  // (kBlockBias), or kNoChild.
  std::uint8_t ChildBlocks[(7 * kEntries + 7) / 8 + 1];
  std::uint8_t MaxChild[kBlocks];      // by block: at least the largest child block of its codes
  std::uint8_t MinFreeChild[kBlocks];  // by block: at most the smallest child block of its free codes
  WordArray<2> LeafBlocks;             // while a clear runs: the blocks with leaves
  std::uint16_t Rescans[kMaxRescans];  // parents whose least child a clear freed
  std::uint32_t Consumed;      // input bytes consumed by the calls before this one
  std::uint32_t LastClearAt;   // where the last clear came, counted so
  std::uint16_t HeadAfterClear;  // the free-list head that the last clear left
  std::uint8_t Active;         // the index follows the dictionary
  std::uint8_t FreedNothing;   // the last clear with the index freed nothing
};

struct ShrinkState {
  // By code: an entry's prefix code, or kFreeBit + link to the next free
  // entry (kTakenMarkBit + link once a clear took its free mark); a single
  // byte's own value, so that a walk stays on it.
  std::uint16_t Prefix[kCodes];
  // By code 0..8192 (LengthMarkOf): an entry's stored length (kLengthBits:
  // bytes of the string when the entry was made, modulo 128) and a mark
  // (kPrefixMark): between clears, the entry was defined since the last one;
  // during a partial clear, a prefix in the range (8192: a link) or, with
  // the clear index, a leaf; then by entry (SuffixOf): the last byte of the
  // entry's string.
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
  ClearIndex Index;
};
static_assert(sizeof(ShrinkState) <= kDecoderWorkspaceSize, "method 101 state must fit the workspace");
static_assert(alignof(ShrinkState) <= 4);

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

// A prefix at or above the head loses its free mark (an entry in use keeps
// its field); it stays on the free list, its link kept, and reads as an
// entry whose chain leads to a free one.
void TakeFreeMark(std::uint16_t& prefix) {
  if ((prefix & kFreeBit) != 0) prefix = static_cast<std::uint16_t>((prefix & kLinkMask) | kTakenMarkBit);
}

// The call's input and room. BitsUsed (in the state) counts the bits already
// used of *In; ReadCode and the fast loop read from there through the code
// reader, made where they start and put back where they end.
struct Cursor {
  const std::uint8_t* InStart;  // the call's first input byte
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


// ---------------------------------------------------------------------------
// Clears in bursts.
//
// A partial clear frees the codes of the range (257 up to the head) that no
// code of the range has as its prefix. Found by a sweep of the range, as
// PartialClear does, a clear costs the whole table however little it frees:
// a stream of clears, each after a code or two, costs a sweep per clear.
// So where a clear comes soon after the one before (kBurstGap input bytes),
// the decoder keeps an index instead, from which a clear finds what it
// frees at a cost that follows what it frees and what changed since the
// last clear, and the index follows the dictionary from clear to clear.
// The first clear of a burst builds it (a sweep's cost, paid by the gap
// before the burst); a clear after a gap goes back to the sweep.
//
// The index: for every code, the block (64 codes) of its least child, the
// least entry that has the code as its prefix, wherever it lies. That is all
// a clear with head h asks: a code of the range is a leaf when its least
// child is h or above, and a free code at or above the head loses its free
// mark when its least child is below h. The blocks say so for every code
// whose least child lies in another block than h's; for those whose least
// child lies in h's block, the codes of that block say which of them lie
// below h. Per block of codes, a bound on the largest child block (a block
// with none above h's holds no leaf) and one on the least child block of
// its free codes (none below h's: no mark to take) keep the clear from
// looking at blocks with nothing to do.
//
// What changes the index: a code defined (its prefix gets a child; the
// codes defined since the last clear are those whose length byte has
// kDefinedMark), and a leaf freed (its prefix may have lost its least child:
// the prefix's block is looked up again from where it was). The child blocks
// are kept 7 bits a code in the index; while a clear runs, the mark bit of
// the length bytes holds its leaves.

constexpr std::uint8_t kUnknownBlock = 0;  // never a block: a parent waiting to be looked up again

// Takes the marks of codes `from` (a multiple of 8) up to `to`, eight a word.
void ClearMarks(ShrinkState& s, std::uint32_t from, std::uint32_t to) {
  constexpr std::uint64_t kLengths = 0x0101010101010101u * kLengthBits;
  std::uint32_t code = from;
  for (; code + 8 <= to; code += 8) StoreLittle64(s.Bytes + code, LoadLittle64(s.Bytes + code) & kLengths);
  for (; code < to; ++code) LengthMarkOf(s, code) &= kLengthBits;
}

// The block of code `code`, biased.
std::uint8_t BlockOf(std::uint32_t code) { return static_cast<std::uint8_t>((code >> kBlockBits) - kBlockBias); }

// Code `code`'s child block (codes 256 up; the bits of code k begin at bit
// 7 * (k - 256)).
std::uint8_t ChildBlockOf(const ShrinkState& s, std::uint32_t code) {
  const std::uint32_t bit = 7 * (code - kFirstEntry);
  std::uint16_t pair;
  std::memcpy(&pair, s.Index.ChildBlocks + bit / 8, sizeof pair);
  if constexpr (std::endian::native == std::endian::big) pair = static_cast<std::uint16_t>((pair << 8) | (pair >> 8));
  return static_cast<std::uint8_t>((pair >> (bit % 8)) & 0x7F);
}

void SetChildBlock(ShrinkState& s, std::uint32_t code, std::uint8_t block) {
  const std::uint32_t bit = 7 * (code - kFirstEntry);
  std::uint8_t* const at = s.Index.ChildBlocks + bit / 8;
  std::uint32_t pair = at[0] | (std::uint32_t{at[1]} << 8);
  pair = (pair & ~(0x7Fu << (bit % 8))) | (std::uint32_t{block} << (bit % 8));
  at[0] = static_cast<std::uint8_t>(pair);
  at[1] = static_cast<std::uint8_t>(pair >> 8);
}

// The child blocks of block `block`'s 64 codes (block 4 and up).
void ChildBlocksOfBlock(const ShrinkState& s, std::uint32_t block, std::uint8_t (&out)[64]) {
  const std::uint8_t* const bytes = s.Index.ChildBlocks + 56 * (block - (kFirstEntry >> kBlockBits));
  for (std::uint32_t group = 0; group < 8; ++group) {  // 8 codes in 7 bytes (and a byte past them, unused)
    const std::uint64_t bits = LoadLittle64(bytes + 7 * group);
    for (std::uint32_t i = 0; i < 8; ++i) out[8 * group + i] = static_cast<std::uint8_t>((bits >> (7 * i)) & 0x7F);
  }
}

// Bit i set for each of the 64 bytes at `bytes` above `limit` (bytes and
// limit below 128), eight bytes a word: a byte above the limit keeps its
// top bit when the limit + 1 is taken from it with its top bit set.
std::uint64_t BytesAbove(const std::uint8_t* bytes, std::uint8_t limit) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t take = kOnes * (limit + 1u);
  std::uint64_t mask = 0;
  for (std::uint32_t word = 0; word < 8; ++word) {
    const std::uint64_t above = (((LoadLittle64(bytes + 8 * word) | (kOnes << 7)) - take) & (kOnes << 7)) >> 7;
    // One bit a byte, at the byte's lowest: gathered into 8 bits.
    mask |= ((above * 0x0102040810204080u) >> 56) << (8 * word);
  }
  return mask;
}

// Bit i set for each of the 64 bytes at `bytes` with its top bit set; the
// top bits are cleared.
std::uint64_t TakeTopBits(std::uint8_t* bytes) {
  constexpr std::uint64_t kTops = 0x8080808080808080u;
  std::uint64_t mask = 0;
  for (std::uint32_t word = 0; word < 8; ++word) {
    const std::uint64_t value = LoadLittle64(bytes + 8 * word);
    if ((value & kTops) == 0) continue;
    StoreLittle64(bytes + 8 * word, value & ~kTops);
    mask |= ((((value & kTops) >> 7) * 0x0102040810204080u) >> 56) << (8 * word);
  }
  return mask;
}

// The blocks from `block` on, in half `half` of a mask of the 128 blocks.
std::uint64_t BlocksFrom(std::uint32_t block, std::uint32_t half) {
  const std::uint32_t start = 64 * half;
  if (block <= start) return ~std::uint64_t{0};
  if (block >= start + 64) return 0;
  return ~std::uint64_t{0} << (block - start);
}

void MarkBlock(WordArray<2>& mask, std::uint32_t block) { mask.Or(block >> 6, std::uint64_t{1} << (block & 63u)); }

// A leaf found: its length byte's mark, its block in LeafBlocks.
void MarkLeaf(ShrinkState& s, std::uint32_t code) {
  LengthMarkOf(s, code) |= kPrefixMark;
  MarkBlock(s.Index.LeafBlocks, code >> kBlockBits);
}

// The least code from `from` (a multiple of 64) on whose field is the
// entry prefix `parent` (a free field has bit 15 or 14 and never equals
// one); 8192 when none. A search may have to go through the table, so it
// compares whole runs of fields at a time: with SSE2 (every x86-64
// processor) 32 fields to a test, with AVX2 where the processor has it 64,
// else 64 in a loop the compiler may vectorise.
std::uint32_t FirstEqual(const std::uint16_t* fields, std::uint32_t from, std::uint16_t wanted) {
  for (std::uint32_t i = from; i < kCodes; ++i) {
    if (fields[i] == wanted) return i;
  }
  return kCodes;
}

#if defined(__x86_64__)
std::uint32_t FindChildSse2(const std::uint16_t* fields, std::uint32_t from, std::uint16_t wanted) {
  const __m128i key = _mm_set1_epi16(static_cast<short>(wanted));
  for (std::uint32_t at = from; at < kCodes; at += 32) {
    const auto* run = reinterpret_cast<const __m128i*>(fields + at);
    __m128i hit = _mm_cmpeq_epi16(_mm_loadu_si128(run), key);
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(_mm_loadu_si128(run + 1), key));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(_mm_loadu_si128(run + 2), key));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(_mm_loadu_si128(run + 3), key));
    if (_mm_movemask_epi8(hit) != 0) return FirstEqual(fields, at, wanted);
  }
  return kCodes;
}

__attribute__((target("avx2"))) std::uint32_t FindChildAvx2(const std::uint16_t* fields, std::uint32_t from,
                                                            std::uint16_t wanted) {
  const __m256i key = _mm256_set1_epi16(static_cast<short>(wanted));
  for (std::uint32_t at = from; at < kCodes; at += 64) {
    const auto* run = reinterpret_cast<const __m256i*>(fields + at);
    __m256i hit = _mm256_cmpeq_epi16(_mm256_loadu_si256(run), key);
    hit = _mm256_or_si256(hit, _mm256_cmpeq_epi16(_mm256_loadu_si256(run + 1), key));
    hit = _mm256_or_si256(hit, _mm256_cmpeq_epi16(_mm256_loadu_si256(run + 2), key));
    hit = _mm256_or_si256(hit, _mm256_cmpeq_epi16(_mm256_loadu_si256(run + 3), key));
    if (!_mm256_testz_si256(hit, hit)) return FirstEqual(fields, at, wanted);
  }
  return kCodes;
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
std::uint32_t FindChildAnywhere(const std::uint16_t* fields, std::uint32_t from, std::uint16_t wanted) {
  for (std::uint32_t block = from; block < kCodes; block += 64) {
    unsigned any = 0;
    for (std::uint32_t i = 0; i < 64; ++i) any |= fields[block + i] == wanted ? 1u : 0u;
    if (any != 0) return FirstEqual(fields, block, wanted);
  }
  return kCodes;
}
#endif

std::uint32_t FindChild(const ShrinkState& s, std::uint32_t from, std::uint32_t parent) {
  const auto wanted = static_cast<std::uint16_t>(parent);
#if defined(__x86_64__)
  static const bool avx2 = HasAvx2();
  return avx2 ? FindChildAvx2(s.Prefix, from, wanted) : FindChildSse2(s.Prefix, from, wanted);
#else
  return FindChildAnywhere(s.Prefix, from, wanted);
#endif
}

// The exact bounds of block `block` (4 and up), from its child blocks.
std::uint8_t Largest(const std::uint8_t (&blocks)[64]) {
  std::uint8_t largest = 0;
  for (std::uint8_t b : blocks) largest = std::max(largest, b);
  return largest;
}

std::uint8_t LeastFree(const ShrinkState& s, std::uint32_t block, const std::uint8_t (&blocks)[64]) {
  std::uint8_t least = kNoChild;
  for (std::uint32_t i = 0; i < 64; ++i) {
    if ((s.Prefix[(block << kBlockBits) + i] & kFreeBit) != 0) least = std::min(least, blocks[i]);
  }
  return least;
}

// The index from the dictionary as it stands: a sweep down the table, so
// that each code's least child is the last one seen. The definitions so far
// are in it: their marks go.
void BuildIndex(ShrinkState& s) {
  ClearIndex& x = s.Index;
  for (std::uint32_t code = kFirstEntry; code < kCodes; ++code) SetChildBlock(s, code, kNoChild);
  for (std::uint32_t child = kCodes - 1; child >= kFirstClearable; --child) {
    const std::uint32_t field = s.Prefix[child];
    if ((field & kOnFreeList) == 0 && field >= kFirstClearable) SetChildBlock(s, field, BlockOf(child));
  }
  for (std::uint32_t block = 0; block < kBlocks; ++block) {
    x.MaxChild[block] = 0;
    x.MinFreeChild[block] = kNoChild;
    if (block < (kFirstEntry >> kBlockBits)) continue;
    std::uint8_t blocks[64];
    ChildBlocksOfBlock(s, block, blocks);
    x.MaxChild[block] = Largest(blocks);
    x.MinFreeChild[block] = LeastFree(s, block, blocks);
  }
  ClearMarks(s, 0, kMarkBytes);
  x.Active = 1;
  x.FreedNothing = 0;
  x.HeadAfterClear = s.FreeHead;
}

// Entry `child` was defined with prefix `parent`.
void NoteChild(ShrinkState& s, std::uint32_t parent, std::uint32_t child) {
  if (parent < kFirstClearable) return;  // single bytes and entry 256 are never in question
  const std::uint8_t block = BlockOf(child);
  if (block >= ChildBlockOf(s, parent)) return;
  SetChildBlock(s, parent, block);
  if ((s.Prefix[parent] & kFreeBit) != 0) {
    std::uint8_t& bound = s.Index.MinFreeChild[parent >> kBlockBits];
    bound = std::min(bound, block);
  }
}

// The codes defined since the last clear (their marks go). False when
// there are none.
bool TakeDefinitions(ShrinkState& s) {
  const std::uint32_t head = s.FreeHead;
  bool any = false;
  // The head went up from where the last clear left it, over the codes defined.
  for (std::uint32_t block = s.Index.HeadAfterClear >> kBlockBits; (block << kBlockBits) < head; ++block) {
    for (std::uint64_t defined = TakeTopBits(s.Bytes + (block << kBlockBits)); defined != 0; defined &= defined - 1) {
      const std::uint32_t code = (block << kBlockBits) + static_cast<std::uint32_t>(std::countr_zero(defined));
      NoteChild(s, s.Prefix[code], code);
      any = true;
    }
  }
  return any;
}

// The leaves among block `block`'s codes whose least child block is above
// `headBlock` (all of the block's codes that `inRange` allows are in the
// range); the block's bound becomes exact.
void FindLeavesAbove(ShrinkState& s, std::uint32_t block, std::uint8_t headBlock, std::uint64_t inRange) {
  std::uint8_t blocks[64];
  ChildBlocksOfBlock(s, block, blocks);
  s.Index.MaxChild[block] = Largest(blocks);
  for (std::uint64_t leaves = BytesAbove(blocks, headBlock) & inRange; leaves != 0; leaves &= leaves - 1) {
    MarkLeaf(s, (block << kBlockBits) + static_cast<std::uint32_t>(std::countr_zero(leaves)));
  }
}

// The free codes of block `block` that `allowed` lets through whose least
// child block is below `headBlock` lose their free mark; the block's bound
// becomes exact for the free codes left.
void TakeMarksBelow(ShrinkState& s, std::uint32_t block, std::uint8_t headBlock, std::uint64_t allowed) {
  std::uint8_t blocks[64];
  ChildBlocksOfBlock(s, block, blocks);
  std::uint8_t least = kNoChild;
  for (std::uint32_t i = 0; i < 64; ++i) {
    std::uint16_t& field = s.Prefix[(block << kBlockBits) + i];
    if ((field & kFreeBit) == 0) continue;
    if (blocks[i] < headBlock && ((allowed >> i) & 1u) != 0) {
      TakeFreeMark(field);
    } else {
      least = std::min(least, blocks[i]);
    }
  }
  s.Index.MinFreeChild[block] = least;
}

// The codes with children in the head's block (not at its start), met in
// the order of their children. A free code with a child below the head
// loses its free mark. A code of the range whose first child here is below
// the head is no leaf; one whose first child here is at or above it is a
// leaf when it has no child in a block below (its least child block is the
// head's). Only those look their block up.
void SettleHeadBlock(ShrinkState& s, std::uint32_t head) {
  const std::uint32_t first = head & ~63u;
  const std::uint8_t headBlock = BlockOf(head);
  std::uint64_t settled[kBlocks] = {};  // codes of the range already met
  for (std::uint32_t child = first; child < first + 64; ++child) {
    const std::uint32_t field = s.Prefix[child];
    if ((field & kOnFreeList) != 0 || field < kFirstClearable) continue;
    if (field >= head) {
      if (child < head) TakeFreeMark(s.Prefix[field]);  // an entry in use keeps its field
      continue;
    }
    std::uint64_t& word = settled[field >> kBlockBits];
    const std::uint64_t bit = std::uint64_t{1} << (field & 63u);
    if ((word & bit) != 0) continue;
    word |= bit;
    if (child >= head && ChildBlockOf(s, field) == headBlock) MarkLeaf(s, field);
  }
}

// Frees the leaves marked (clearing the marks), lowest first at the front
// of the free list, and looks up again the least child of the prefixes
// whose least child went. False when too many prefixes are to be looked up:
// the caller rebuilds the index.
bool FreeLeaves(ShrinkState& s) {
  ClearIndex& x = s.Index;
  const std::uint32_t head = s.FreeHead;
  std::uint16_t* link = &s.FreeHead;
  std::uint8_t from[kMaxRescans];  // each looked-up prefix's former block
  std::uint32_t rescans = 0;
  bool fits = true;
  bool freed = false;
  for (std::uint32_t half = 0; half < 2; ++half) {
    for (std::uint64_t blocks = x.LeafBlocks.Get(half); blocks != 0; blocks &= blocks - 1) {
      const std::uint32_t block = 64 * half + static_cast<std::uint32_t>(std::countr_zero(blocks));
      for (std::uint64_t leaves = TakeTopBits(s.Bytes + (block << kBlockBits)); leaves != 0; leaves &= leaves - 1) {
        const std::uint32_t k = (block << kBlockBits) + static_cast<std::uint32_t>(std::countr_zero(leaves));
        const std::uint32_t parent = s.Prefix[k];
        if (parent >= kFirstClearable && ChildBlockOf(s, parent) == BlockOf(k)) {
          if (rescans < kMaxRescans) {
            from[rescans] = BlockOf(k);
            x.Rescans[rescans++] = static_cast<std::uint16_t>(parent);
            SetChildBlock(s, parent, kUnknownBlock);  // so that it joins the list once
          } else {
            fits = false;
          }
        }
        std::uint8_t& bound = x.MinFreeChild[block];
        bound = std::min(bound, ChildBlockOf(s, k));
        *link = static_cast<std::uint16_t>(k | kFreeBit);
        link = &s.Prefix[k];
        freed = true;
      }
    }
    x.LeafBlocks.Set(half, 0);
  }
  *link = static_cast<std::uint16_t>(head | kFreeBit);
  s.FreeHead &= kLinkMask;
  x.FreedNothing = freed ? 0 : 1;
  if (!fits) return false;
  for (std::uint32_t i = 0; i < rescans; ++i) {
    const std::uint32_t parent = x.Rescans[i];
    const std::uint32_t child = FindChild(s, (from[i] + kBlockBias) << kBlockBits, parent);
    const std::uint8_t least = child < kCodes ? BlockOf(child) : kNoChild;
    SetChildBlock(s, parent, least);
    std::uint8_t& bound = x.MaxChild[parent >> kBlockBits];
    bound = std::max(bound, least);
  }
  return true;
}

// A partial clear with the index; the result is PartialClear's.
void ClearWithIndex(ShrinkState& s) {
  ClearIndex& x = s.Index;
  const bool defined = TakeDefinitions(s);
  const std::uint32_t head = s.FreeHead;
  if ((!defined && x.FreedNothing != 0) || head <= kFirstClearable) {
    // The range and the marks are as the last clear left them, which freed
    // nothing (its marks are taken), or the range is empty.
    x.FreedNothing = 1;
    x.HeadAfterClear = s.FreeHead;
    return;
  }
  const std::uint8_t headBlock = BlockOf(head);
  const std::uint32_t whole = head >> kBlockBits;  // blocks wholly below the head
  const std::uint32_t part = head & 63u;           // codes of the head's block below it
  const std::uint32_t firstBlock = kFirstEntry >> kBlockBits;
  // Leaves: in the blocks below the head's whose bound is above its block.
  const std::uint64_t candidates[2] = {BytesAbove(x.MaxChild, headBlock) & BlocksFrom(firstBlock, 0) & ~BlocksFrom(whole, 0),
                                       BytesAbove(x.MaxChild + 64, headBlock) & ~BlocksFrom(whole, 1)};
  for (std::uint32_t half = 0; half < 2; ++half) {
    for (std::uint64_t blocks = candidates[half]; blocks != 0; blocks &= blocks - 1) {
      const std::uint32_t block = 64 * half + static_cast<std::uint32_t>(std::countr_zero(blocks));
      FindLeavesAbove(s, block, headBlock, block == firstBlock ? ~std::uint64_t{1} : ~std::uint64_t{0});
    }
  }
  if (part != 0) {
    const std::uint64_t below = (std::uint64_t{1} << part) - 1u;
    if (x.MaxChild[whole] > headBlock) {
      FindLeavesAbove(s, whole, headBlock, whole == firstBlock ? below & ~std::uint64_t{1} : below);
    }
    if (x.MinFreeChild[whole] < headBlock) TakeMarksBelow(s, whole, headBlock, ~below);
    SettleHeadBlock(s, head);
  }
  // Marks taken: in the blocks above the head's whose bound for free codes
  // is below its block (free codes lie at or above the head).
  if (headBlock > 1) {
    const auto limit = static_cast<std::uint8_t>(headBlock - 1);
    const std::uint32_t first = part != 0 ? whole + 1 : whole;
    const std::uint64_t below[2] = {~BytesAbove(x.MinFreeChild, limit) & BlocksFrom(first, 0),
                                    ~BytesAbove(x.MinFreeChild + 64, limit) & BlocksFrom(first, 1)};
    for (std::uint32_t half = 0; half < 2; ++half) {
      for (std::uint64_t blocks = below[half]; blocks != 0; blocks &= blocks - 1) {
        const std::uint32_t block = 64 * half + static_cast<std::uint32_t>(std::countr_zero(blocks));
        TakeMarksBelow(s, block, headBlock, ~std::uint64_t{0});
      }
    }
  }
  if (!FreeLeaves(s)) BuildIndex(s);
  x.HeadAfterClear = s.FreeHead;
}

// The sweep of PartialClear, which wants the range's marks clear: the marks
// of the definitions since the last clear go first.
void SweepClear(ShrinkState& s, bool fast) {
  ClearMarks(s, kFirstEntry, s.FreeHead);
  if (fast) {
    PartialClear(s.Prefix + kFirstEntry, s.Bytes, s.FreeHead);
  } else {
    PartialClearPlain(s.Prefix + kFirstEntry, s.Bytes, s.FreeHead);
  }
}

// The fast path's partial clear: with the index in a burst of clears, else
// by the sweep (and the index is let go).
void ClearOnFastPath(ShrinkState& s, std::uint32_t position) {
  ClearIndex& x = s.Index;
  const std::uint32_t gap = position - x.LastClearAt;
  x.LastClearAt = position;
  if (gap >= kBurstGap) {
    x.Active = 0;
    SweepClear(s, true);
    return;
  }
  if (x.Active == 0) BuildIndex(s);
  ClearWithIndex(s);
}

// `position`: the input byte of the call that the command's last bits are in.
// Out of line: rare, and kept out of the fast loop's code.
[[gnu::noinline]] void CarryOutCommand(ShrinkState& s, std::uint32_t command, bool fast, const Cursor& c,
                                       const std::uint8_t* position) {
  if (command == kCommandWiden) {
    if (s.Width < kLastWidth) ++s.Width;
  } else if (fast) {
    ClearOnFastPath(s, s.Index.Consumed + static_cast<std::uint32_t>(position - c.InStart));
  } else {
    SweepClear(s, false);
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
  LengthMarkOf(s, head) = static_cast<std::uint8_t>(((previousLength + 1) & kLengthBits) | kPrefixMark);  // defined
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
      CarryOutCommand(s, command, true, c, input.In);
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
      CarryOutCommand(s, code, storedLengths, c, c.In);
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
  Cursor c{input, input, input + inCount, output, output + outCount};
  const Outcome outcome = Run(s, c, lastInput, storedLengths);
  inCount = static_cast<std::uint16_t>(c.In - input);
  s.Index.Consumed += inCount;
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
    if (parent < kCodes) TakeFreeMark(prefixOf(parent));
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

void ReadDictionary(const DecoderWorkspace& workspace, std::uint16_t* prefix, std::uint16_t& freeHead) {
  const ShrinkState& s = *std::launder(reinterpret_cast<const ShrinkState*>(workspace.Bytes));
  std::memcpy(prefix, s.Prefix, sizeof s.Prefix);
  freeHead = s.FreeHead;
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
  std::memset(s.Index.LeafBlocks.Bytes, 0, sizeof s.Index.LeafBlocks.Bytes);
  s.Index.Consumed = 0;
  s.Index.LastClearAt = 0;
  s.Index.HeadAfterClear = kFirstEntry;
  s.Index.Active = 0;
  s.Index.FreedNothing = 0;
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
