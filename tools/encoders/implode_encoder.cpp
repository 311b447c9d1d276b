// Encoder for methods 106-109 (Imploding).
//
// Greedy LZ77 with hash chains over the last 4096 or 8192 bytes, matches of
// 2 bytes (3 with the literal tree) up to the longest that the length code
// 63 and its extra byte allow (320, or 321 with the literal tree). The code
// lengths come from the symbol counts by the usual merging of the two least
// frequent groups, with every symbol counted at least once so that each tree
// gives a code to all of its symbols; counts are halved until no code is
// longer than 16 bits. The lengths then form a complete prefix code, and the
// codes are assigned as the decoder assigns them: pairs sorted by length and
// symbol, codes taken from the last pair backwards out of a 16-bit counter.
#include "tools/encoders/implode_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <queue>
#include <utility>

namespace implode_encoder {
namespace {

constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kHashBits = 15;
constexpr unsigned kMaxChain = 48;

struct Token {
  std::uint16_t Length;    // 0 for a literal
  std::uint16_t Value;     // the literal byte, or the distance (1 to 8192)
};

struct BitWriter {  // first bit of a field is its least significant bit
  std::vector<std::uint8_t> Bytes;
  std::uint32_t Buffer = 0;
  unsigned Count = 0;
  void Put(std::uint32_t value, unsigned bits) {
    Buffer |= value << Count;
    Count += bits;
    while (Count >= 8) {
      Bytes.push_back(static_cast<std::uint8_t>(Buffer));
      Buffer >>= 8;
      Count -= 8;
    }
  }
  // A prefix code goes out most significant bit first.
  void PutCode(std::uint32_t code, unsigned length) {
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
    Put(reversed, length);
  }
  void Flush() {  // the last byte is padded with zero bits
    if (Count > 0) Bytes.push_back(static_cast<std::uint8_t>(Buffer));
    Buffer = 0;
    Count = 0;
  }
};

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

// Codes as the decoder assigns them; code[s] holds length[s] bits.
std::vector<std::uint16_t> AssignCodes(const std::vector<std::uint8_t>& lengths) {
  std::vector<std::uint16_t> codes(lengths.size());
  std::uint16_t v = 0;
  for (unsigned length = kMaxCodeLength; length >= 1; --length) {
    for (std::size_t symbol = lengths.size(); symbol-- > 0;) {
      if (lengths[symbol] != length) continue;
      codes[symbol] = static_cast<std::uint16_t>(v >> (16 - length));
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

std::uint32_t Hash3(const std::uint8_t* p) {
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  return (v * 2654435761u) >> (32 - kHashBits);
}

std::vector<Token> FindMatches(const std::vector<std::uint8_t>& data, std::uint32_t window, std::uint32_t minLength,
                               std::uint32_t maxLength) {
  std::vector<Token> tokens;
  const std::uint32_t size = static_cast<std::uint32_t>(data.size());
  std::vector<std::int32_t> head(1u << kHashBits, -1);
  std::vector<std::int32_t> previous(size, -1);
  std::vector<std::int32_t> lastPair(65536, -1);  // latest position of each 2-byte string
  auto insert = [&](std::uint32_t p) {
    if (p + 2 < size) {
      const std::uint32_t h = Hash3(&data[p]);
      previous[p] = head[h];
      head[h] = static_cast<std::int32_t>(p);
    }
    if (p + 1 < size) lastPair[(std::uint32_t{data[p]} << 8) | data[p + 1]] = static_cast<std::int32_t>(p);
  };
  std::uint32_t p = 0;
  while (p < size) {
    std::uint32_t bestLength = 0;
    std::uint32_t bestDistance = 0;
    const std::uint32_t limit = std::min(maxLength, size - p);
    if (p + 2 < size) {
      std::int32_t candidate = head[Hash3(&data[p])];
      for (unsigned chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
        const std::uint32_t c = static_cast<std::uint32_t>(candidate);
        if (p - c > window) break;
        std::uint32_t length = 0;
        while (length < limit && data[c + length] == data[p + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestDistance = p - c;
          if (length == limit) break;
        }
        candidate = previous[c];
      }
    }
    if (bestLength < 3 && minLength <= 2 && p + 1 < size) {
      const std::int32_t c = lastPair[(std::uint32_t{data[p]} << 8) | data[p + 1]];
      if (c >= 0 && p - static_cast<std::uint32_t>(c) <= window) {
        bestLength = 2;
        bestDistance = p - static_cast<std::uint32_t>(c);
      }
    }
    if (bestLength >= minLength) {
      tokens.push_back({static_cast<std::uint16_t>(bestLength), static_cast<std::uint16_t>(bestDistance)});
      for (std::uint32_t i = 0; i < bestLength; ++i) insert(p + i);
      p += bestLength;
    } else {
      tokens.push_back({0, data[p]});
      insert(p);
      ++p;
    }
  }
  return tokens;
}

}  // namespace

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data, bool literalTree, bool largeDictionary) {
  const unsigned lowBits = largeDictionary ? 7 : 6;
  const std::uint32_t window = largeDictionary ? 8192 : 4096;
  const std::uint32_t minLength = literalTree ? 3 : 2;
  const std::uint32_t maxLength = minLength + 63 + 255;
  const std::vector<Token> tokens = FindMatches(data, window, minLength, maxLength);

  std::vector<std::uint32_t> literalCounts(256, 0);
  std::vector<std::uint32_t> lengthCounts(64, 0);
  std::vector<std::uint32_t> distanceCounts(64, 0);
  for (const Token& t : tokens) {
    if (t.Length == 0) {
      ++literalCounts[t.Value];
    } else {
      ++lengthCounts[std::min<std::uint32_t>(t.Length - minLength, 63)];
      ++distanceCounts[(t.Value - 1u) >> lowBits];
    }
  }
  const auto literalLengths = CodeLengths(literalCounts);
  const auto lengthLengths = CodeLengths(lengthCounts);
  const auto distanceLengths = CodeLengths(distanceCounts);
  const auto literalCodes = AssignCodes(literalLengths);
  const auto lengthCodes = AssignCodes(lengthLengths);
  const auto distanceCodes = AssignCodes(distanceLengths);

  std::vector<std::uint8_t> out;
  if (literalTree) PutDescription(out, literalLengths);
  PutDescription(out, lengthLengths);
  PutDescription(out, distanceLengths);

  BitWriter bits;
  bits.Bytes = std::move(out);
  for (const Token& t : tokens) {
    if (t.Length == 0) {
      bits.Put(1, 1);
      if (literalTree) {
        bits.PutCode(literalCodes[t.Value], literalLengths[t.Value]);
      } else {
        bits.Put(t.Value, 8);
      }
      continue;
    }
    const std::uint32_t d = t.Value - 1u;
    const std::uint32_t high = d >> lowBits;
    const std::uint32_t l = std::min<std::uint32_t>(t.Length - minLength, 63);
    bits.Put(0, 1);
    bits.Put(d & ((1u << lowBits) - 1), lowBits);
    bits.PutCode(distanceCodes[high], distanceLengths[high]);
    bits.PutCode(lengthCodes[l], lengthLengths[l]);
    if (l == 63) bits.Put(t.Length - minLength - 63, 8);
  }
  bits.Flush();
  return std::move(bits.Bytes);
}

}  // namespace implode_encoder
