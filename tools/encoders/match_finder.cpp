#include "tools/encoders/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "extraction/decoders/word_load.h"

namespace match_finder {
namespace {

// Four times the largest piece that Feed brings, and small enough for positions to fit 32-bit
// signed entries.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// Bytes equal at a and b, up to `limit`, a word at a time.
std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
  std::uint32_t length = 0;
  while (length + 8 <= limit) {
    // The first byte in memory is the lowest of the word, so the trailing zero bits count the
    // equal bytes: 19 zeros mean 2.
    const std::uint64_t differ = LoadLittle64(a + length) ^ LoadLittle64(b + length);
    if (differ != 0) return length + static_cast<std::uint32_t>(std::countr_zero(differ)) / 8;
    length += 8;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// Positions below `shift` have left the buffer and become -1; an entry of -1 stays so.
void MoveDown(std::vector<std::int32_t>& positions, std::int32_t shift) {
  for (std::int32_t& p : positions) p = p >= shift ? p - shift : -1;
}

}  // namespace

void StartFinder(MatchFinder& f, std::uint32_t window, std::uint32_t lookahead, unsigned maxChain, bool keepPairs,
                 Chains chains) {
  f.Buffer.assign(kBufferSize, 0);
  f.Filled = 0;
  f.Window = window;
  f.ChainMask = static_cast<std::uint32_t>(std::bit_ceil(2u * window)) - 1;
  f.Lookahead = lookahead;
  f.MaxChain = maxChain;
  f.Head.assign(std::size_t{1} << kHashBits, -1);
  f.Previous.assign(f.ChainMask + 1u, -1);
  f.KeepPairs = keepPairs;
  f.LastPair.assign(keepPairs ? 65536 : 0, -1);
  f.ChainsOf4 = chains == Chains::Of4;
  f.LastTriple.assign(f.ChainsOf4 ? std::size_t{1} << kTripleBits : 0, -1);
  f.BudgetPerByte = 0;
  f.BudgetCap = 0;
  f.Budget = 0;
  f.BudgetAt = 0;
  f.Tried = 0;
}

void SetSearchBudget(MatchFinder& f, std::uint32_t perByte, std::uint32_t cap) {
  f.BudgetPerByte = perByte;
  f.BudgetCap = cap;
  f.Budget = cap;
  f.BudgetAt = 0;
}

std::size_t MakeRoom(MatchFinder& f, std::size_t keepFrom, std::size_t count) {
  if (f.Filled + count <= f.Buffer.size()) return 0;
  // Keep what a match from keepFrom on may reach; move by whole chain
  // lengths, so that a position keeps its slot in Previous.
  const std::size_t chain = f.ChainMask + 1u;
  const std::size_t reach = keepFrom > f.Window ? keepFrom - f.Window : 0;
  const std::size_t shift = reach / chain * chain;
  if (shift == 0) return 0;
  std::memmove(f.Buffer.data(), f.Buffer.data() + shift, f.Filled - shift);
  f.Filled -= shift;
  MoveDown(f.Head, static_cast<std::int32_t>(shift));
  MoveDown(f.Previous, static_cast<std::int32_t>(shift));
  MoveDown(f.LastPair, static_cast<std::int32_t>(shift));
  MoveDown(f.LastTriple, static_cast<std::int32_t>(shift));
  f.BudgetAt = f.BudgetAt > shift ? f.BudgetAt - shift : 0;
  return shift;
}

void AppendBytes(MatchFinder& f, const std::uint8_t* bytes, std::size_t count) {
  std::memcpy(f.Buffer.data() + f.Filled, bytes, count);
  f.Filled += count;
}

namespace {

// FindMatch over chains of 4-byte strings: every candidate must hold the
// first 4 bytes (which a candidate of another string with the same hash
// fails) or, once a match is found, the best's last 4 bytes and one more;
// without a match of 4 bytes, the latest place of the first 3 bytes.
std::uint32_t FindInChainsOf4(const MatchFinder& f, std::size_t position, std::uint32_t maxDistance,
                              std::uint32_t maxLength, unsigned maxChain, unsigned& tried, std::uint32_t& distance) {
  const std::uint8_t* const here = f.Buffer.data() + position;
  // The next byte is searched next (a lazy step, or after a literal): its
  // chain's head and latest place are fetched while this search runs.
  if (maxLength >= 5) {
    const std::uint32_t next = LoadLittle32(here + 1);
    __builtin_prefetch(f.Head.data() + Hash4(next));
    __builtin_prefetch(f.LastTriple.data() + HashOf(next & 0xFFFFFF, kTripleBits));
  }
  std::uint32_t best = 0;
  if (maxLength >= 4) {
    std::uint32_t at = 0;  // where a candidate must hold 4 bytes of here's to be longer
    std::uint32_t want = LoadLittle32(here);
    // Candidates come newest first, each older than the one before: the
    // walk ends at the first one before `oldest` (or -1, none).
    const auto oldest = static_cast<std::int32_t>(position > maxDistance ? position - maxDistance : 0);
    const std::uint8_t* const buffer = f.Buffer.data();
    const std::int32_t* const previous = f.Previous.data();
    const std::uint32_t mask = f.ChainMask;
    std::int32_t candidate = f.Head[Hash4(want)];
    if (static_cast<std::size_t>(candidate) >= position) candidate = -1;  // none before this position
    for (unsigned left = maxChain; candidate >= oldest && left > 0; --left) {
      ++tried;
      const std::uint8_t* const there = buffer + candidate;
      if (LoadLittle32(there + at) == want) {
        const std::uint32_t length = CommonLength(there, here, maxLength);
        if (length > best) {
          best = length;
          distance = static_cast<std::uint32_t>(position - static_cast<std::size_t>(candidate));
          if (length == maxLength) break;
          at = best - 3;
          want = LoadLittle32(here + at);
        }
      }
      const std::int32_t next = previous[static_cast<std::uint32_t>(candidate) & mask];
      if (next >= candidate) break;  // a slot a newer position took
      candidate = next;
    }
  }
  if (best == 0) {
    const std::int32_t latest = f.LastTriple[TripleHash(here)];
    if (latest >= 0 && static_cast<std::size_t>(latest) < position &&
        position - static_cast<std::size_t>(latest) <= maxDistance) {
      const std::uint8_t* const there = f.Buffer.data() + latest;
      if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) {
        best = CommonLength(there, here, maxLength);
        distance = static_cast<std::uint32_t>(position - static_cast<std::size_t>(latest));
      }
    }
  }
  // And the byte after the match, where the search after it begins.
  if (best >= kMinMatch && position + best + 4 <= f.Filled) {
    __builtin_prefetch(f.Head.data() + Hash4(LoadLittle32(here + best)));
  }
  return best >= kMinMatch ? best : 0;
}

}  // namespace

namespace {

// The candidates a search may try: MaxChain, or fewer when the budget is
// short, the budget first given the bytes since the last search.
unsigned SearchChain(MatchFinder& f, std::size_t position) {
  if (f.BudgetPerByte == 0) return f.MaxChain;
  if (position > f.BudgetAt) {
    f.Budget = std::min<std::uint64_t>(f.BudgetCap, f.Budget + std::uint64_t{f.BudgetPerByte} * (position - f.BudgetAt));
    f.BudgetAt = position;
  }
  return static_cast<unsigned>(std::min<std::uint64_t>(f.MaxChain, f.Budget));
}

void Spend(MatchFinder& f, unsigned tried) {
  f.Tried += tried;
  if (f.BudgetPerByte != 0) f.Budget -= tried;
}

}  // namespace

std::uint32_t FindMatch(MatchFinder& f, std::size_t position, std::uint32_t maxDistance,
                        std::uint32_t maxLength, std::uint32_t& distance) {
  if (maxLength < kMinMatch || position + kMinMatch > f.Filled) return 0;
  const unsigned maxChain = SearchChain(f, position);
  unsigned tried = 0;
  if (f.ChainsOf4) {
    const std::uint32_t length = FindInChainsOf4(f, position, maxDistance, maxLength, maxChain, tried, distance);
    Spend(f, tried);
    return length;
  }
  const std::uint8_t* const here = f.Buffer.data() + position;
  std::uint32_t best = 0;
  std::int32_t candidate = f.Head[Hash3(here)];
  for (unsigned chain = 0; candidate >= 0 && chain < maxChain; ++chain) {
    ++tried;
    const auto c = static_cast<std::size_t>(candidate);
    if (c >= position || position - c > maxDistance) break;
    const std::uint8_t* const there = f.Buffer.data() + c;
    // To be longer, a match must hold the best's last bytes and one more.
    if (best >= kMinMatch ? LoadLittle32(there + best - 3) == LoadLittle32(here + best - 3) : there[best] == here[best]) {
      const std::uint32_t length = CommonLength(there, here, maxLength);
      if (length > best) {
        best = length;
        distance = static_cast<std::uint32_t>(position - c);
        if (length == maxLength) break;
      }
    }
    const std::int32_t next = f.Previous[c & f.ChainMask];
    if (next >= candidate) break;  // a slot a newer position took
    candidate = next;
  }
  Spend(f, tried);
  return best >= kMinMatch ? best : 0;
}

// Needs keepPairs, else LastPair is empty. The position may lie beyond Window; the caller checks
// the distance.
std::int64_t LatestPair(const MatchFinder& f, std::size_t position) {
  if (position + 2 > f.Filled) return -1;
  return f.LastPair[PairOf(f.Buffer.data() + position)];
}

}  // namespace match_finder
