// The match finder of the LZ77 encoders (method 11, methods 106-109): a
// sliding buffer over a stream that comes in pieces of any size, with hash
// chains over the last `window` bytes and the latest place of every 2-byte
// string.
//
// The chains are of 3-byte strings, or of 4-byte strings with the latest
// place of each 3-byte string beside them: then a search of the same depth
// passes over no candidate that holds only 3 bytes, reaches farther back
// for the longer matches, and takes a 3-byte match at the nearest place
// when no longer one is found.
//
// Positions are indices into Buffer. Bytes stay in the buffer while a match
// may still reach them; when the buffer is full the oldest bytes go and
// every position still remembered moves down with the rest, so the results
// never depend on where the pieces began or ended. A parser asks for matches
// at a position only once enough bytes follow it (Lookahead) or the stream
// has ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extraction/decoders/word_load.h"

namespace match_finder {

struct MatchFinder {
  std::vector<std::uint8_t> Buffer;
  std::size_t Filled = 0;           // bytes of the stream in Buffer
  std::uint32_t Window = 0;         // the farthest a match may reach, at most half the chain size
  std::uint32_t ChainMask = 0;      // Previous has ChainMask + 1 slots (a power of 2, at least 2 * Window)
  std::uint32_t Lookahead = 0;      // bytes a parser needs after a position
  unsigned MaxChain = 0;            // candidates tried per search
  std::vector<std::int32_t> Head;       // by hash of 3 (4) bytes: the latest position, -1: none
  std::vector<std::int32_t> Previous;   // by position & ChainMask: the position before it with its hash
  std::vector<std::int32_t> LastPair;   // by 2-byte string: its latest position, -1: none (when kept)
  std::vector<std::int32_t> LastTriple; // by hash of 3 bytes: the latest position, -1: none (chains of 4)
  bool KeepPairs = false;
  bool ChainsOf4 = false;
  // The search budget (SetSearchBudget): the candidates that the searches
  // may try, saved up at BudgetPerByte for each byte between searches, at
  // most BudgetCap. BudgetPerByte 0: no budget, MaxChain alone.
  std::uint32_t BudgetPerByte = 0;
  std::uint32_t BudgetCap = 0;
  std::uint64_t Budget = 0;
  std::size_t BudgetAt = 0;  // the position up to which the bytes have added to the budget
  std::uint64_t Tried = 0;   // candidates tried by all searches so far
};

enum class Chains { Of3, Of4 };

// `lookahead` bytes past a position (the longest match, plus what a lazy
// step needs) must be in the buffer before a parser works at it.
void StartFinder(MatchFinder& f, std::uint32_t window, std::uint32_t lookahead, unsigned maxChain, bool keepPairs,
                 Chains chains = Chains::Of3);

// Makes room for `count` more bytes, dropping the oldest bytes that no
// match can reach from `keepFrom` (the first position not yet parsed) on;
// returns how far every position moved down. Then the bytes may be copied
// to Buffer + Filled.
std::size_t MakeRoom(MatchFinder& f, std::size_t keepFrom, std::size_t count);

// Appends bytes (after MakeRoom).
void AppendBytes(MatchFinder& f, const std::uint8_t* bytes, std::size_t count);

inline constexpr unsigned kHashBits = 15;    // the heads of the chains
inline constexpr unsigned kTripleBits = 15;  // chains of 4: the latest places of 3 bytes
inline constexpr std::uint32_t kMinMatch = 3;

inline std::uint32_t HashOf(std::uint32_t v, unsigned bits = kHashBits) { return (v * 2654435761u) >> (32 - bits); }

// The hash of the 3 bytes at p, for the chains of 3.
inline std::uint32_t Hash3(const std::uint8_t* p) {
  return HashOf(p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16));
}

// The hash of the 3 bytes at p, for the latest places beside chains of 4.
inline std::uint32_t TripleHash(const std::uint8_t* p) {
  return HashOf(p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16), kTripleBits);
}

// The hash of 4 bytes, from the 4 bytes as a little-endian word.
inline std::uint32_t Hash4(std::uint32_t word) { return HashOf(word); }

inline std::uint32_t PairOf(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// Remembers `position` in the hash chains (and the 2-byte or 3-byte table);
// positions whose 3 or 4 (2, 3) bytes are not all in the buffer are not
// remembered. Inline: the parsers call it for every byte.
inline void Insert(MatchFinder& f, std::size_t position) {
  if (f.ChainsOf4) {
    const std::uint8_t* const p = f.Buffer.data() + position;
    if (position + 4 <= f.Filled) {
      const std::uint32_t word = LoadLittle32(p);
      f.LastTriple[HashOf(word & 0xFFFFFF, kTripleBits)] = static_cast<std::int32_t>(position);
      const std::uint32_t h = Hash4(word);
      f.Previous[position & f.ChainMask] = f.Head[h];
      f.Head[h] = static_cast<std::int32_t>(position);
    } else if (position + 3 <= f.Filled) {
      f.LastTriple[TripleHash(p)] = static_cast<std::int32_t>(position);
    }
    return;
  }
  if (position + kMinMatch <= f.Filled) {
    const std::uint32_t h = Hash3(f.Buffer.data() + position);
    f.Previous[position & f.ChainMask] = f.Head[h];
    f.Head[h] = static_cast<std::int32_t>(position);
  }
  if (f.KeepPairs && position + 2 <= f.Filled) f.LastPair[PairOf(f.Buffer.data() + position)] = static_cast<std::int32_t>(position);
}

// Insert for the positions from `from` to before `to`, in order.
inline void InsertRange(MatchFinder& f, std::size_t from, std::size_t to) {
  if (f.ChainsOf4) {
    // Positions whose 4 bytes are all in the buffer, in one loop.
    const std::size_t whole = f.Filled >= 4 ? std::min(to, f.Filled - 3) : from;
    const std::uint8_t* const buffer = f.Buffer.data();
    std::int32_t* const head = f.Head.data();
    std::int32_t* const previous = f.Previous.data();
    std::int32_t* const lastTriple = f.LastTriple.data();
    const std::uint32_t mask = f.ChainMask;
    for (; from < whole; ++from) {
      const std::uint32_t word = LoadLittle32(buffer + from);
      lastTriple[HashOf(word & 0xFFFFFF, kTripleBits)] = static_cast<std::int32_t>(from);
      const std::uint32_t h = Hash4(word);
      previous[from & mask] = head[h];
      head[h] = static_cast<std::int32_t>(from);
    }
  }
  for (; from < to; ++from) Insert(f, from);
}

// A bound on the searches' work, whatever the data: a search tries no more
// candidates than the budget holds, and the budget grows by `perByte` for
// each byte the searches move on, up to `cap`. Where chains are long on
// every byte (data of two or four letters at random, say), the budget keeps
// the cost per byte at about `perByte` candidates; ordinary data never
// runs it out, so its matches are the same as without it.
void SetSearchBudget(MatchFinder& f, std::uint32_t perByte, std::uint32_t cap);

// The longest match at `position` of at most `maxLength` bytes, at most
// `maxDistance` back, among the latest MaxChain positions with the same
// hash (fewer when the search budget runs out); 0 when none of 3 bytes or
// more. The first of equal lengths wins. With chains of 4, a match of 3
// bytes is found only at the latest place of their hash, when no longer
// match is. Searches come at positions that never go back.
std::uint32_t FindMatch(MatchFinder& f, std::size_t position, std::uint32_t maxDistance,
                        std::uint32_t maxLength, std::uint32_t& distance);

// The latest position of the 2 bytes at `position`, or -1.
std::int64_t LatestPair(const MatchFinder& f, std::size_t position);

// Bytes taken into the finder at a time.
inline constexpr std::size_t kFeedPiece = std::size_t{1} << 16;

// Takes the data into the finder a piece at a time and calls `parse()`
// after each; `next`, the parser's first position not yet parsed, moves
// down with the buffer.
template <class Parse>
void Feed(MatchFinder& f, std::size_t& next, const std::uint8_t* data, std::size_t count, Parse&& parse) {
  while (count > 0) {
    const std::size_t take = count < kFeedPiece ? count : kFeedPiece;
    next -= MakeRoom(f, next, take);
    AppendBytes(f, data, take);
    parse();
    data += take;
    count -= take;
  }
}

}  // namespace match_finder
