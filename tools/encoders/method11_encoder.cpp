// Method 11 encoder.
//
// - Matches are found with hash chains over the data preceded by 8192
//   spaces, so a match may reach before the first byte (the decoder's window
//   starts as spaces), as far back as the low distance bits allow at that
//   point: 64 bytes at first, 8192 once 4036 bytes are out. The chains are
//   of 4-byte strings, a 3-byte match taken at the latest place of its
//   bytes: the candidates that hold only 3 bytes, nearly half of those of
//   3-byte chains, cost no steps, and the same depth reaches farther back.
// - One step of lazy matching: a match shorter than 32 bytes is deferred when
//   the next byte starts a longer one; that search tries half the chain when
//   the match has 8 bytes or more, which the next byte seldom beats.
// - The first pass only counts, so it searches a short chain (8
//   candidates); the second, which writes, searches 128. The first pass's
//   counts are an estimate of the second's, which may find lengths the
//   first never took: the second pass takes only the lengths the first
//   took, a longer match cut to the longest of them that fits.
// - A tree of N entries (at most 629) holds at most 315 symbols. When the
//   first pass's lengths and the byte values of the data are more than
//   that, the lengths are cut to as many as fit beside every byte value,
//   chosen one at a time: each the one that saves the most bytes beside
//   those already chosen, a match taken as the longest allowed length, then
//   its rest again at the same distance.
// - The tree comes from the first pass's counts with every match split that
//   way (what is left below the shortest allowed length counted as literals
//   spread as the literals were), every byte of the data and every allowed
//   length counted at least once, so that each has a code.
// - The tree is a Huffman tree over the symbols in use (a second, unused
//   symbol when only one is), its root pair at entries N - 2 and N - 1, the
//   other pairs from entry 0 on, each entry W bits wide with W the smallest
//   width that holds the largest entry.
// - Each pass works at a position only once the longest match and its lazy
//   step lie in the buffer, or the data has ended, so the pieces do not
//   change the parse.
#include "tools/encoders/method11_encoder.h"

#include <algorithm>
#include <bit>
#include <queue>

#include "extraction/decoders/method11_format.h"

namespace method11_encoder {
namespace {

constexpr std::uint32_t kWindow = 8192;
constexpr std::uint32_t kMinMatch = 3;
constexpr std::uint32_t kMaxMatch = 255;
constexpr std::uint32_t kLazyBelow = 32;
constexpr std::uint32_t kGoodLength = 8;
constexpr unsigned kEndSymbol = 256;
constexpr unsigned kMaxTreeSymbols = 315;  // 2 * (315 - 1) = 628 entries <= 629
constexpr unsigned kCountingChain = 8;
constexpr unsigned kWritingChain = 128;
// The search budget (match_finder::SetSearchBudget): 6 candidates a byte,
// saved up to 2^20. Without it, data of two or four letters at random
// fills every chain and each search tries all 128, at 17 MB/s; with it
// 28 MB/s or more. Ordinary data runs it out rarely (of the corpus and the
// mixed 32 MB, only a few matches of the latter change).
constexpr std::uint32_t kBudgetPerByte = 6;
constexpr std::uint32_t kBudgetCap = 1u << 20;

// The distance codes' codewords, made once.
constexpr std::array<method11::DistanceCodeword, 64> kDistanceCodewords = [] {
  std::array<method11::DistanceCodeword, 64> words{};
  for (unsigned code = 0; code < 64; ++code) words[code] = method11::DistanceCodewordOf(code);
  return words;
}();

std::uint32_t FarthestDistance(std::uint64_t produced) {
  const unsigned n = method11::LowDistanceBits(static_cast<std::uint32_t>(std::min<std::uint64_t>(60 + produced, 65535)));
  return std::min<std::uint32_t>(kWindow, 64u << n);
}

unsigned LowBitsAt(std::uint64_t produced) {
  return method11::LowDistanceBits(static_cast<std::uint32_t>(std::min<std::uint64_t>(60 + produced, 65535)));
}

// The allowed match length up to each length, of the lengths kept (0: none).
std::array<std::uint16_t, 256> AllowedOf(const std::array<bool, 256>& keep) {
  std::array<std::uint16_t, 256> allowed{};
  std::uint16_t last = 0;
  for (std::uint32_t l = 0; l <= kMaxMatch; ++l) {
    if (keep[l]) last = static_cast<std::uint16_t>(l);
    allowed[l] = last;
  }
  return allowed;
}

// How the second pass takes a match of `length` when only the allowed
// lengths may be used: the longest allowed, then the rest again (the same
// distance still matches it), until what is left is shorter than every
// allowed length; calls take(piece) for each piece and returns the bytes
// left for literals.
template <class Take>
std::uint32_t SplitMatch(const std::array<std::uint16_t, 256>& allowed, std::uint32_t length, Take&& take) {
  while (length >= kMinMatch && allowed[length] >= kMinMatch) {
    take(allowed[length]);
    length -= allowed[length];
  }
  return length;
}

// Bytes that the first pass's matches (`matches` by length) save with only
// the allowed lengths, each match split as SplitMatch splits it.
std::uint64_t SavedWith(const std::array<std::uint64_t, 256>& matches, const std::array<std::uint16_t, 256>& allowed) {
  std::array<std::uint64_t, 256> saved{};  // by length: bytes a match of that length saves
  std::uint64_t total = 0;
  for (std::uint32_t l = kMinMatch; l <= kMaxMatch; ++l) {
    const std::uint32_t a = allowed[l];
    if (a >= kMinMatch) saved[l] = a - 2u + saved[l - a];
    total += matches[l] * saved[l];
  }
  return total;
}

// Keeps every length the first pass took when they are at most `budget`;
// otherwise `budget` of them, one at a time the one that adds the most
// saved bytes to those kept, so that the shorter matches keep a length to
// be taken as.
std::array<std::uint16_t, 256> ChooseLengths(const std::array<std::uint64_t, 256>& matches, unsigned budget) {
  std::array<bool, 256> keep{};
  unsigned used = 0;
  for (std::uint32_t l = kMinMatch; l <= kMaxMatch; ++l) {
    keep[l] = matches[l] != 0;
    used += keep[l] ? 1u : 0u;
  }
  if (used <= budget) return AllowedOf(keep);
  const std::array<bool, 256> taken = keep;
  keep = {};
  for (unsigned k = 0; k < budget; ++k) {
    std::uint32_t bestLength = 0;
    std::uint64_t bestSaved = 0;
    for (std::uint32_t l = kMinMatch; l <= kMaxMatch; ++l) {
      if (!taken[l] || keep[l]) continue;
      keep[l] = true;
      const std::uint64_t saved = SavedWith(matches, AllowedOf(keep));
      keep[l] = false;
      if (bestLength == 0 || saved > bestSaved) {
        bestLength = l;
        bestSaved = saved;
      }
    }
    keep[bestLength] = true;
  }
  return AllowedOf(keep);
}

struct Tree {
  std::vector<std::uint32_t> Entries;
  std::array<Code, kSymbols> Codes{};
};

// Huffman tree over the used symbols, laid out as SymbolTree entries.
Tree BuildTree(const std::array<std::uint64_t, kSymbols>& frequency) {
  struct Node {
    std::uint64_t Weight;
    int Symbol;  // -1 for inner nodes
    int Child[2];
  };
  std::vector<Node> nodes;
  for (unsigned s = 0; s < kSymbols; ++s) {
    if (frequency[s] != 0) nodes.push_back({frequency[s], static_cast<int>(s), {-1, -1}});
  }
  if (nodes.size() < 2) {  // a tree needs a root pair: add an unused second symbol
    const int dummy = nodes.empty() || nodes[0].Symbol != 0 ? 0 : 1;
    nodes.push_back({0, dummy, {-1, -1}});
  }
  using Item = std::pair<std::uint64_t, int>;  // weight, node (ties: the older node first)
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  for (std::size_t k = 0; k < nodes.size(); ++k) queue.push({nodes[k].Weight, static_cast<int>(k)});
  while (queue.size() > 1) {
    const Item a = queue.top();
    queue.pop();
    const Item b = queue.top();
    queue.pop();
    nodes.push_back({a.first + b.first, -1, {a.second, b.second}});
    queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
  }
  const int root = queue.top().second;
  const std::size_t leaves = (nodes.size() + 1) / 2;
  const std::uint32_t n = static_cast<std::uint32_t>(2 * (leaves - 1));

  Tree tree;
  tree.Entries.assign(n, 0);
  struct Work {
    int Node;
    std::uint32_t Pair;
    Code Prefix;
  };
  std::vector<Work> work = {{root, n - 2, Code{}}};
  std::uint32_t nextPair = 0;
  while (!work.empty()) {
    const Work w = work.back();
    work.pop_back();
    for (unsigned bit = 0; bit < 2; ++bit) {
      const Node& child = nodes[static_cast<std::size_t>(nodes[static_cast<std::size_t>(w.Node)].Child[bit])];
      const Code code{w.Prefix.Bits | (static_cast<std::uint64_t>(bit) << w.Prefix.Length), w.Prefix.Length + 1};
      const int childIndex = nodes[static_cast<std::size_t>(w.Node)].Child[bit];
      if (child.Symbol >= 0) {
        tree.Entries[w.Pair + bit] = n + static_cast<std::uint32_t>(child.Symbol);
        tree.Codes[static_cast<std::size_t>(child.Symbol)] = code;
      } else {
        tree.Entries[w.Pair + bit] = nextPair;
        work.push_back({childIndex, nextPair, code});
        nextPair += 2;
      }
    }
  }
  return tree;
}

// ---------------------------------------------------------------------------
// Writing.

// Bits gather in BitBuffer until 4 whole bytes are there (fewer than 32
// are kept between calls).
void PutBits(Encoder& e, std::uint64_t value, unsigned bits) {  // bits <= 32
  e.BitBuffer |= (value & ((std::uint64_t{1} << bits) - 1)) << e.BitCount;
  e.BitCount += bits;
  if (e.BitCount >= 32) {
    const std::uint8_t word[4] = {static_cast<std::uint8_t>(e.BitBuffer), static_cast<std::uint8_t>(e.BitBuffer >> 8),
                                  static_cast<std::uint8_t>(e.BitBuffer >> 16), static_cast<std::uint8_t>(e.BitBuffer >> 24)};
    e.Output.insert(e.Output.end(), word, word + 4);
    e.BitBuffer >>= 32;
    e.BitCount -= 32;
  }
}

// The whole bytes of BitBuffer into Output (fewer than 8 bits are left).
void FlushWholeBytes(Encoder& e) {
  while (e.BitCount >= 8) {
    e.Output.push_back(static_cast<std::uint8_t>(e.BitBuffer));
    e.BitBuffer >>= 8;
    e.BitCount -= 8;
  }
}

void PutCode(Encoder& e, const Code& code) {
  if (code.Length <= 32) {  // nearly every code
    PutBits(e, code.Bits, code.Length);
    return;
  }
  for (unsigned done = 0; done < code.Length; done += 32) {
    PutBits(e, code.Bits >> done, std::min(32u, code.Length - done));
  }
}

// The tree of the counted symbols, at the start of the stream.
void WriteTree(Encoder& e) {
  e.Frequency[kEndSymbol] = 1;
  const Tree tree = BuildTree(e.Frequency);
  e.Codes = tree.Codes;
  const std::uint32_t n = static_cast<std::uint32_t>(tree.Entries.size());
  const std::uint32_t largest = *std::max_element(tree.Entries.begin(), tree.Entries.end());
  const unsigned width = std::max(1u, static_cast<unsigned>(std::bit_width(largest)));
  PutBits(e, n, 16);
  PutBits(e, width, 8);
  for (std::uint32_t entry : tree.Entries) PutBits(e, entry, width);
}

// ---------------------------------------------------------------------------
// Parsing.

void TakeLiteral(Encoder& e, std::uint8_t byte) {
  if (e.Current == Encoder::Pass::Writing) {
    PutCode(e, e.Codes[byte]);
  } else {
    ++e.Frequency[byte];
  }
  ++e.Produced;
}

void TakeMatch(Encoder& e, std::uint32_t length, std::uint32_t distance) {
  const unsigned symbol = length + 254u;
  if (e.Current == Encoder::Pass::Writing) {
    PutCode(e, e.Codes[symbol]);
    const unsigned lowBits = LowBitsAt(e.Produced);
    const std::uint32_t d = distance - 1u;
    const method11::DistanceCodeword word = kDistanceCodewords[d >> lowBits];
    PutBits(e, word.Bits, word.Length);
    PutBits(e, d & ((1u << lowBits) - 1), lowBits);
  } else {
    ++e.Frequency[symbol];
  }
  e.Produced += length;
}

// The allowed match at `at` (whose data offset is `produced`).
std::uint32_t FindAt(Encoder& e, std::size_t at, std::uint64_t produced, std::uint32_t& distance) {
  const std::uint32_t maxLength = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatch, e.Finder.Filled - at));
  const std::uint32_t length = match_finder::FindMatch(e.Finder, at, FarthestDistance(produced), maxLength, distance);
  return e.Allowed[length];
}

// Parses while the buffer holds the lookahead of the next position (or to
// the end of the data once it has ended).
void Parse(Encoder& e, bool ended) {
  match_finder::MatchFinder& f = e.Finder;
  while (e.Next < f.Filled && (ended || f.Filled - e.Next >= f.Lookahead)) {
    const std::size_t i = e.Next;
    std::uint32_t distance = e.NextDistance;
    const std::uint32_t length = e.HaveNext ? e.NextLength : FindAt(e, i, e.Produced, distance);
    e.HaveNext = false;
    if (length >= kMinMatch && length < kLazyBelow && i + 1 < f.Filled) {
      match_finder::Insert(f, i);
      std::uint32_t nextDistance = 0;
      const unsigned chain = f.MaxChain;
      if (length >= kGoodLength) f.MaxChain = chain / 2;
      const std::uint32_t nextLength = FindAt(e, i + 1, e.Produced + 1, nextDistance);
      f.MaxChain = chain;
      if (nextLength > length) {
        TakeLiteral(e, f.Buffer[i]);
        e.Next = i + 1;
        e.HaveNext = true;
        e.NextLength = nextLength;
        e.NextDistance = nextDistance;
        continue;
      }
      match_finder::InsertRange(f, i + 1, i + length);
    } else {
      match_finder::InsertRange(f, i, i + std::max<std::uint32_t>(length, 1));
    }
    if (length >= kMinMatch) {
      TakeMatch(e, length, distance);
      e.Next = i + length;
    } else {
      TakeLiteral(e, f.Buffer[i]);
      e.Next = i + 1;
    }
  }
}

// The counts of the second pass, estimated from the first pass's: each
// match split as SplitMatch splits it, literals for what is left (spread as
// the literals were), every present byte and allowed length at least once,
// so that each has a code.
void EstimateAllowedCounts(Encoder& e) {
  std::array<std::uint64_t, kSymbols> estimate{};
  std::uint64_t literals = 0;
  for (unsigned b = 0; b < 256; ++b) literals += e.Frequency[b];
  std::uint64_t extraLiterals = 0;
  for (std::uint32_t l = kMinMatch; l <= kMaxMatch; ++l) {
    const std::uint64_t matches = e.Frequency[l + 254];
    if (matches == 0) continue;
    const std::uint32_t left = SplitMatch(e.Allowed, l, [&](std::uint32_t piece) { estimate[piece + 254] += matches; });
    extraLiterals += matches * left;
  }
  for (unsigned b = 0; b < 256; ++b) {
    if (!e.Present[b]) continue;
    const std::uint64_t spread = literals == 0 ? 0 : extraLiterals * e.Frequency[b] / literals;
    estimate[b] = std::max<std::uint64_t>(1, e.Frequency[b] + spread);
  }
  for (std::uint32_t l = kMinMatch; l <= kMaxMatch; ++l) {
    if (e.Allowed[l] == l) estimate[l + 254] = std::max<std::uint64_t>(1, estimate[l + 254]);
  }
  e.Frequency = estimate;
}

std::array<std::uint16_t, 256> AllLengths() {
  std::array<std::uint16_t, 256> allowed{};
  for (std::uint32_t l = kMinMatch; l <= kMaxMatch; ++l) allowed[l] = static_cast<std::uint16_t>(l);
  return allowed;
}

}  // namespace

void StartEncoder(Encoder& encoder) {
  encoder.Current = Encoder::Pass::Counting;
  encoder.Allowed = AllLengths();
  encoder.Present = {};
  encoder.Output.clear();
  encoder.BitBuffer = 0;
  encoder.BitCount = 0;
}

void StartPass(Encoder& encoder) {
  Encoder& e = encoder;
  // Ahead of a position: a lazy step's longest match and the 4 bytes that
  // the hash chains take of a match's last byte.
  const unsigned chain = e.Current == Encoder::Pass::Counting ? kCountingChain : kWritingChain;
  match_finder::StartFinder(e.Finder, kWindow, kMaxMatch + 3, chain, false, match_finder::Chains::Of4);
  match_finder::SetSearchBudget(e.Finder, kBudgetPerByte, kBudgetCap);
  std::vector<std::uint8_t> spaces(kWindow, 0x20);
  match_finder::AppendBytes(e.Finder, spaces.data(), spaces.size());
  match_finder::InsertRange(e.Finder, 0, kWindow);
  e.Next = kWindow;
  e.Produced = 0;
  e.HaveNext = false;
  e.Frequency = {};
}

void PassBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count) {
  Encoder& e = encoder;
  if (e.Current == Encoder::Pass::Counting) {
    for (std::size_t k = 0; k < count; ++k) e.Present[data[k]] = true;
  }
  match_finder::Feed(e.Finder, e.Next, data, count, [&e] { Parse(e, false); });
}

bool FinishPass(Encoder& encoder) {
  Encoder& e = encoder;
  Parse(e, true);
  if (e.Current == Encoder::Pass::Counting) {
    const unsigned bytes = static_cast<unsigned>(std::count(e.Present.begin(), e.Present.end(), true));
    std::array<std::uint64_t, 256> matches{};
    for (std::uint32_t l = kMinMatch; l <= kMaxMatch; ++l) matches[l] = e.Frequency[l + 254];
    e.Allowed = ChooseLengths(matches, kMaxTreeSymbols - 1 - bytes);
    EstimateAllowedCounts(e);
    WriteTree(e);
    FlushWholeBytes(e);
    e.Current = Encoder::Pass::Writing;
    return false;
  }
  PutCode(e, e.Codes[kEndSymbol]);
  FlushWholeBytes(e);
  if (e.BitCount > 0) e.Output.push_back(static_cast<std::uint8_t>(e.BitBuffer));
  e.BitBuffer = 0;
  e.BitCount = 0;
  return true;
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data) {
  Encoder e;
  StartEncoder(e);
  do {
    StartPass(e);
    PassBytes(e, data.data(), data.size());
  } while (!FinishPass(e));
  return std::move(e.Output);
}

}  // namespace method11_encoder
