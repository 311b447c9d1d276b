// Encoder for methods 106-109 (Imploding).
//
// Greedy LZ77 with hash chains over the last 4096 or 8192 bytes, matches of
// 2 bytes (3 with the literal tree) up to the longest that the length code
// 63 and its extra byte allow (320, or 321 with the literal tree); a match
// of 2 bytes is the latest place of its pair. The code lengths come from the
// symbol counts of the first pass by the usual merging of the two least
// frequent groups, with every symbol counted at least once so that each tree
// gives a code to all of its symbols; counts are halved until no code is
// longer than 16 bits. The lengths then form a complete prefix code, and the
// codes are assigned as the decoder assigns them: pairs sorted by length and
// symbol, codes taken from the last pair backwards out of a 16-bit counter.
// Both passes parse alike: a position is parsed only once the longest match
// after it lies in the buffer, or the data has ended.
#include "tools/encoders/implode_encoder.h"

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <utility>

namespace implode_encoder {
namespace {

constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMaxChain = 48;
// The search budget (match_finder::SetSearchBudget): 4 candidates a byte,
// saved up to 2^20. Data of two or four letters at random fills every
// chain, and each search then tries all 48 (20 MB/s); with the budget,
// 28 MB/s or more. Ordinary data never runs it out (the corpus and the
// mixed 32 MB pack as without it).
constexpr std::uint32_t kBudgetPerByte = 4;
constexpr std::uint32_t kBudgetCap = 1u << 20;

// Code lengths of a complete prefix code for the counts (each taken as at
// least 1), none longer than 16 bits.
std::vector<std::uint8_t> CodeLengths(std::vector<std::uint32_t> counts) {
  const std::size_t n = counts.size();
  for (auto& c : counts) c = std::max<std::uint32_t>(c, 1);
  for (;;) {
    // Nodes 0..n-1 are the symbols; merged nodes follow.
    std::vector<std::uint32_t> parent(2 * n, 0);
    using Item = std::pair<std::uint64_t, std::uint32_t>;  // weight, node
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (std::uint32_t i = 0; i < n; ++i) queue.push({counts[i], i});
    std::uint32_t next = static_cast<std::uint32_t>(n);
    while (queue.size() > 1) {
      const Item a = queue.top();
      queue.pop();
      const Item b = queue.top();
      queue.pop();
      parent[a.second] = next;
      parent[b.second] = next;
      queue.push({a.first + b.first, next});
      ++next;
    }
    const std::uint32_t root = next - 1;
    std::vector<std::uint8_t> lengths(n);
    bool fits = true;
    for (std::size_t i = 0; i < n; ++i) {
      unsigned depth = 0;
      for (std::uint32_t node = static_cast<std::uint32_t>(i); node != root; node = parent[node]) ++depth;
      if (depth > kMaxCodeLength) fits = false;
      lengths[i] = static_cast<std::uint8_t>(depth);
    }
    if (fits) return lengths;
    for (auto& c : counts) c = (c + 1) / 2;
  }
}

// Codes as the decoder assigns them, each held in the order its bits go
// out: a prefix code's most significant bit first, so code[s] holds
// length[s] bits reversed.
std::vector<std::uint16_t> AssignCodes(const std::vector<std::uint8_t>& lengths) {
  std::vector<std::uint16_t> codes(lengths.size());
  std::uint16_t v = 0;
  for (unsigned length = kMaxCodeLength; length >= 1; --length) {
    for (std::size_t symbol = lengths.size(); symbol-- > 0;) {
      if (lengths[symbol] != length) continue;
      const std::uint32_t code = v >> (16 - length);
      std::uint32_t reversed = 0;
      for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
      codes[symbol] = static_cast<std::uint16_t>(reversed);
      v = static_cast<std::uint16_t>(v + (1u << (16 - length)));
    }
  }
  return codes;
}

// The description of a tree: E - 1, then runs of (count - 1, length - 1).
void PutDescription(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& lengths) {
  std::vector<std::uint8_t> entries;
  for (std::size_t i = 0; i < lengths.size();) {
    std::size_t run = 1;
    while (i + run < lengths.size() && run < 16 && lengths[i + run] == lengths[i]) ++run;
    entries.push_back(static_cast<std::uint8_t>(((run - 1) << 4) | (lengths[i] - 1u)));
    i += run;
  }
  out.push_back(static_cast<std::uint8_t>(entries.size() - 1));
  out.insert(out.end(), entries.begin(), entries.end());
}

// ---------------------------------------------------------------------------
// Writing.

void PutBits(Encoder& e, std::uint32_t value, unsigned bits) {  // first bit of a field is its least significant bit
  e.BitBuffer |= std::uint64_t{value} << e.BitCount;
  e.BitCount += bits;
  if (e.BitCount >= 32) {  // a whole word out; the rest waits for the next field or the end
    const auto word = static_cast<std::uint32_t>(e.BitBuffer);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    e.Output.insert(e.Output.end(), bytes, bytes + 4);
    e.BitBuffer >>= 32;
    e.BitCount -= 32;
  }
}

// A prefix code, its bits already in the order they go out.
void PutCode(Encoder& e, std::uint32_t code, unsigned length) { PutBits(e, code, length); }

unsigned LowBits(const Encoder& e) { return e.LargeDictionary ? 7 : 6; }
std::uint32_t MinLength(const Encoder& e) { return e.LiteralTree ? 3 : 2; }

void TakeLiteral(Encoder& e, std::uint8_t byte) {
  if (!e.Writing) {
    ++e.LiteralCounts[byte];
    return;
  }
  PutBits(e, 1, 1);
  if (e.LiteralTree) {
    PutCode(e, e.LiteralCodes[byte], e.LiteralLengths[byte]);
  } else {
    PutBits(e, byte, 8);
  }
}

void TakeMatch(Encoder& e, std::uint32_t length, std::uint32_t distance) {
  const std::uint32_t d = distance - 1u;
  const std::uint32_t high = d >> LowBits(e);
  const std::uint32_t l = std::min<std::uint32_t>(length - MinLength(e), 63);
  if (!e.Writing) {
    ++e.LengthCounts[l];
    ++e.DistanceCounts[high];
    return;
  }
  PutBits(e, 0, 1);
  PutBits(e, d & ((1u << LowBits(e)) - 1), LowBits(e));
  PutCode(e, e.DistanceCodes[high], e.DistanceLengths[high]);
  PutCode(e, e.LengthCodes[l], e.LengthLengths[l]);
  if (l == 63) PutBits(e, length - MinLength(e) - 63, 8);
}

// Parses while the buffer holds the longest match after the next position
// (or to the end of the data once it has ended).
void Parse(Encoder& e, bool ended) {
  match_finder::MatchFinder& f = e.Finder;
  const std::uint32_t minLength = MinLength(e);
  const std::uint32_t maxLength = minLength + 63 + 255;
  while (e.Next < f.Filled && (ended || f.Filled - e.Next >= f.Lookahead)) {
    const std::size_t p = e.Next;
    const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::size_t>(maxLength, f.Filled - p));
    std::uint32_t distance = 0;
    std::uint32_t length = match_finder::FindMatch(f, p, f.Window, limit, distance);
    if (length < 3 && minLength <= 2) {
      const std::int64_t c = match_finder::LatestPair(f, p);
      if (c >= 0 && p - static_cast<std::size_t>(c) <= f.Window) {
        length = 2;
        distance = static_cast<std::uint32_t>(p - static_cast<std::size_t>(c));
      }
    }
    if (length >= minLength) {
      TakeMatch(e, length, distance);
      for (std::uint32_t i = 0; i < length; ++i) match_finder::Insert(f, p + i);
      e.Next = p + length;
    } else {
      TakeLiteral(e, f.Buffer[p]);
      match_finder::Insert(f, p);
      e.Next = p + 1;
    }
  }
}

}  // namespace

void StartEncoder(Encoder& encoder, bool literalTree, bool largeDictionary) {
  encoder.LiteralTree = literalTree;
  encoder.LargeDictionary = largeDictionary;
  encoder.Writing = false;
  encoder.Output.clear();
  encoder.BitBuffer = 0;
  encoder.BitCount = 0;
}

void StartPass(Encoder& encoder) {
  Encoder& e = encoder;
  // Ahead of a position: the longest match, and the 3 bytes that the hash
  // chains take of its last byte.
  const std::uint32_t maxLength = MinLength(e) + 63 + 255;
  match_finder::StartFinder(e.Finder, e.LargeDictionary ? 8192 : 4096, maxLength + 2, kMaxChain, true);
  match_finder::SetSearchBudget(e.Finder, kBudgetPerByte, kBudgetCap);
  e.Next = 0;
  if (!e.Writing) {
    e.LiteralCounts.assign(256, 0);
    e.LengthCounts.assign(64, 0);
    e.DistanceCounts.assign(64, 0);
  }
}

void PassBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count) {
  Encoder& e = encoder;
  match_finder::Feed(e.Finder, e.Next, data, count, [&e] { Parse(e, false); });
}

bool FinishPass(Encoder& encoder) {
  Encoder& e = encoder;
  Parse(e, true);
  if (!e.Writing) {
    e.LiteralLengths = CodeLengths(e.LiteralCounts);
    e.LengthLengths = CodeLengths(e.LengthCounts);
    e.DistanceLengths = CodeLengths(e.DistanceCounts);
    e.LiteralCodes = AssignCodes(e.LiteralLengths);
    e.LengthCodes = AssignCodes(e.LengthLengths);
    e.DistanceCodes = AssignCodes(e.DistanceLengths);
    if (e.LiteralTree) PutDescription(e.Output, e.LiteralLengths);
    PutDescription(e.Output, e.LengthLengths);
    PutDescription(e.Output, e.DistanceLengths);
    e.Writing = true;
    return false;
  }
  for (; e.BitCount > 0; e.BitCount = e.BitCount > 8 ? e.BitCount - 8 : 0) {  // the last byte padded with zero bits
    e.Output.push_back(static_cast<std::uint8_t>(e.BitBuffer));
    e.BitBuffer >>= 8;
  }
  e.BitBuffer = 0;
  e.BitCount = 0;
  return true;
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data, bool literalTree, bool largeDictionary) {
  Encoder e;
  StartEncoder(e, literalTree, largeDictionary);
  do {
    StartPass(e);
    PassBytes(e, data.data(), data.size());
  } while (!FinishPass(e));
  return std::move(e.Output);
}

}  // namespace implode_encoder
