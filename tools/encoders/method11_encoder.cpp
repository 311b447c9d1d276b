// Method 11 encoder.
//
// - Matches are found with hash chains over the input preceded by 8192
//   spaces, so a match may reach before the first byte (the decoder's window
//   starts as spaces), as far back as the low distance bits allow at that
//   point: 64 bytes at first, 8192 once 4036 bytes are out.
// - One step of lazy matching: a match is deferred when the next byte starts
//   a longer one.
// - A tree of N entries (at most 629) holds at most 315 symbols. When the
//   input would need more (all byte values and many match lengths), the
//   match lengths are cut to the most useful ones that fit beside every byte
//   value of the input, and each match is shortened to the longest allowed
//   length.
// - The tree is a Huffman tree over the symbols in use (a second, unused
//   symbol when only one is), its root pair at entries N - 2 and N - 1, the
//   other pairs from entry 0 on, each entry W bits wide with W the smallest
//   width that holds the largest entry.
#include "tools/encoders/method11_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <queue>

#include "extraction/decoders/method11_internal.h"

namespace method11_encoder {
namespace {

constexpr std::uint32_t kWindow = 8192;
constexpr std::uint32_t kMinMatch = 3;
constexpr std::uint32_t kMaxMatch = 255;
constexpr unsigned kSymbols = 510;
constexpr unsigned kEndSymbol = 256;
constexpr unsigned kMaxTreeSymbols = 315;  // 2 * (315 - 1) = 628 entries <= 629
constexpr unsigned kHashBits = 15;
constexpr unsigned kMaxChain = 96;

struct Token {
  std::uint16_t Length;    // 0: a literal
  std::uint16_t Distance;  // or the literal byte
};

struct MatchFinder {
  const std::vector<std::uint8_t>& Buffer;  // 8192 spaces, then the input
  std::vector<std::int32_t> Head;
  std::vector<std::int32_t> Previous;  // by position modulo 2 * kWindow

  explicit MatchFinder(const std::vector<std::uint8_t>& buffer)
      : Buffer(buffer), Head(1u << kHashBits, -1), Previous(2 * kWindow, -1) {}

  std::uint32_t Hash(std::size_t position) const {
    const std::uint32_t v = Buffer[position] | (Buffer[position + 1] << 8) | (Buffer[position + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  void Insert(std::size_t position) {
    if (position + kMinMatch > Buffer.size()) return;
    const std::uint32_t h = Hash(position);
    Previous[position % (2 * kWindow)] = Head[h];
    Head[h] = static_cast<std::int32_t>(position);
  }
  // Longest match at `position` within `maxDistance`, of at most `maxLength`.
  std::uint32_t Find(std::size_t position, std::uint32_t maxDistance, std::uint32_t maxLength,
                     std::uint32_t& distance) const {
    std::uint32_t best = 0;
    if (maxLength < kMinMatch) return 0;
    std::int32_t candidate = Head[Hash(position)];
    const std::uint8_t* here = Buffer.data() + position;
    for (unsigned chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
      const std::size_t c = static_cast<std::size_t>(candidate);
      if (c >= position || position - c > maxDistance) break;
      const std::uint8_t* there = Buffer.data() + c;
      if (there[best] == here[best]) {
        std::uint32_t length = 0;
        while (length < maxLength && there[length] == here[length]) ++length;
        if (length > best) {
          best = length;
          distance = static_cast<std::uint32_t>(position - c);
          if (length == maxLength) break;
        }
      }
      const std::int32_t next = Previous[c % (2 * kWindow)];
      if (next >= candidate) break;  // a stale slot
      candidate = next;
    }
    return best >= kMinMatch ? best : 0;
  }
};

std::uint32_t FarthestDistance(std::size_t produced) {
  const unsigned n = method11::LowDistanceBits(static_cast<std::uint32_t>(std::min<std::size_t>(60 + produced, 65535)));
  return std::min<std::uint32_t>(kWindow, 64u << n);
}

// allowed[L]: the longest allowed match length not above L (0: none).
std::vector<Token> Parse(const std::vector<std::uint8_t>& data, const std::array<std::uint16_t, 256>& allowed) {
  std::vector<std::uint8_t> buffer(kWindow + data.size(), 0x20);
  std::copy(data.begin(), data.end(), buffer.begin() + kWindow);
  MatchFinder finder(buffer);
  for (std::size_t p = 0; p < kWindow; ++p) finder.Insert(p);

  std::vector<Token> tokens;
  tokens.reserve(data.size() / 3 + 16);
  std::size_t i = 0;  // bytes of the input done
  auto findAt = [&](std::size_t at, std::uint32_t& distance) {
    const std::uint32_t maxLength = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatch, data.size() - at));
    const std::uint32_t length = finder.Find(kWindow + at, FarthestDistance(at), maxLength, distance);
    return static_cast<std::uint32_t>(allowed[length]);
  };
  std::uint32_t distance = 0;
  std::uint32_t length = data.empty() ? 0 : findAt(0, distance);
  while (i < data.size()) {
    std::uint32_t nextDistance = 0;
    std::uint32_t nextLength = 0;
    if (length >= kMinMatch && length < 32 && i + 1 < data.size()) {
      finder.Insert(kWindow + i);
      nextLength = findAt(i + 1, nextDistance);
      if (nextLength > length) {
        tokens.push_back({0, data[i]});
        ++i;
        length = nextLength;
        distance = nextDistance;
        continue;
      }
      for (std::size_t k = 1; k < length; ++k) finder.Insert(kWindow + i + k);
    } else if (length >= kMinMatch) {
      for (std::size_t k = 0; k < length; ++k) finder.Insert(kWindow + i + k);
    } else {
      finder.Insert(kWindow + i);
    }
    if (length >= kMinMatch) {
      tokens.push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
      i += length;
    } else {
      tokens.push_back({0, data[i]});
      ++i;
    }
    length = i < data.size() ? findAt(i, distance) : 0;
  }
  return tokens;
}

unsigned SymbolOf(const Token& t) { return t.Length == 0 ? t.Distance : t.Length + 254u; }

std::array<std::uint16_t, 256> AllLengths() {
  std::array<std::uint16_t, 256> allowed{};
  for (std::uint32_t l = kMinMatch; l <= kMaxMatch; ++l) allowed[l] = static_cast<std::uint16_t>(l);
  return allowed;
}

// Keeps the `budget` lengths that save the most bytes.
std::array<std::uint16_t, 256> ChooseLengths(const std::vector<Token>& tokens, unsigned budget) {
  std::array<std::uint64_t, 256> saved{};
  for (const Token& t : tokens) {
    if (t.Length != 0) saved[t.Length] += t.Length - 2u;
  }
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t l = kMinMatch; l <= kMaxMatch; ++l) lengths.push_back(l);
  std::stable_sort(lengths.begin(), lengths.end(), [&](std::uint32_t a, std::uint32_t b) { return saved[a] > saved[b]; });
  std::array<bool, 256> keep{};
  for (unsigned k = 0; k < budget && k < lengths.size(); ++k) keep[lengths[k]] = true;
  std::array<std::uint16_t, 256> allowed{};
  std::uint16_t last = 0;
  for (std::uint32_t l = 0; l <= kMaxMatch; ++l) {
    if (keep[l]) last = static_cast<std::uint16_t>(l);
    allowed[l] = last;
  }
  return allowed;
}

struct Code {
  std::uint64_t Bits = 0;  // first bit as bit 0
  unsigned Length = 0;
};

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

struct BitWriter {
  std::vector<std::uint8_t> Bytes;
  std::uint64_t Pending = 0;
  unsigned Count = 0;
  void Put(std::uint64_t value, unsigned bits) {  // bits <= 32
    Pending |= (value & ((std::uint64_t{1} << bits) - 1)) << Count;
    Count += bits;
    while (Count >= 8) {
      Bytes.push_back(static_cast<std::uint8_t>(Pending));
      Pending >>= 8;
      Count -= 8;
    }
  }
  void PutCode(const Code& code) {
    for (unsigned done = 0; done < code.Length; done += 32) {
      Put(code.Bits >> done, std::min(32u, code.Length - done));
    }
  }
  void Flush() {
    if (Count > 0) Bytes.push_back(static_cast<std::uint8_t>(Pending));
    Pending = 0;
    Count = 0;
  }
};

}  // namespace

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data) {
  std::vector<Token> tokens = Parse(data, AllLengths());

  std::array<bool, kSymbols> used{};
  for (const Token& t : tokens) used[SymbolOf(t)] = true;
  used[kEndSymbol] = true;
  if (static_cast<unsigned>(std::count(used.begin(), used.end(), true)) > kMaxTreeSymbols) {
    std::array<bool, 256> present{};
    for (std::uint8_t b : data) present[b] = true;
    const unsigned bytes = static_cast<unsigned>(std::count(present.begin(), present.end(), true));
    tokens = Parse(data, ChooseLengths(tokens, kMaxTreeSymbols - 1 - bytes));
  }

  std::array<std::uint64_t, kSymbols> frequency{};
  for (const Token& t : tokens) ++frequency[SymbolOf(t)];
  frequency[kEndSymbol] = 1;
  const Tree tree = BuildTree(frequency);

  BitWriter out;
  const std::uint32_t n = static_cast<std::uint32_t>(tree.Entries.size());
  const std::uint32_t largest = *std::max_element(tree.Entries.begin(), tree.Entries.end());
  const unsigned width = std::max(1u, static_cast<unsigned>(std::bit_width(largest)));
  out.Put(n, 16);
  out.Put(width, 8);
  for (std::uint32_t e : tree.Entries) out.Put(e, width);

  std::size_t produced = 0;
  for (const Token& t : tokens) {
    out.PutCode(tree.Codes[SymbolOf(t)]);
    if (t.Length == 0) {
      ++produced;
      continue;
    }
    const unsigned lowBits =
        method11::LowDistanceBits(static_cast<std::uint32_t>(std::min<std::size_t>(60 + produced, 65535)));
    const std::uint32_t d = t.Distance - 1u;
    const method11::DistanceCodeword word = method11::DistanceCodewordOf(d >> lowBits);
    out.Put(word.Bits, word.Length);
    out.Put(d & ((1u << lowBits) - 1), lowBits);
    produced += t.Length;
  }
  out.PutCode(tree.Codes[kEndSymbol]);
  out.Flush();
  return out.Bytes;
}

}  // namespace method11_encoder
