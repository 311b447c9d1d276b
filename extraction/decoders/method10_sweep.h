// The recycling sweep of method 10 several counters at a time, which the
// decoder's fast paths and the encoder's model both run inline: the rule is
// SweepEntries' (method10_format.h), and every form here gives its results
// and counters.
#pragma once

#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extraction/decoders/method10_format.h"
#include "extraction/decoders/word_load.h"

namespace method10 {

// SweepAcrossWords visits eight counters at a time where it can,
// RecycleEntry (below) first tries the common case inline.
unsigned SweepAcrossWords(std::uint8_t* age, std::uint16_t& reuseCursor);

namespace sweep_words {

inline constexpr std::uint64_t kLowBytes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

inline unsigned FirstFlagged(std::uint64_t flags) { return static_cast<unsigned>(std::countr_zero(flags)) / 8; }

// Each byte of w less 1, 0 becoming 255.
inline std::uint64_t EachByteLess1(std::uint64_t w) { return ((w | kHighBits) - kLowBytes) ^ (~w & kHighBits); }

}  // namespace sweep_words

// SweepAcrossWords on a copy of the cursor: when the common case below is
// inlined into a loop, the loop's cursor then never has its address taken
// and may stay in a register.
inline unsigned SweepAcrossAfterCopy(std::uint8_t* age, std::uint16_t& reuseCursor) {
  std::uint16_t cursor = reuseCursor;
  const unsigned entry = SweepAcrossWords(age, cursor);
  reuseCursor = cursor;
  return entry;
}

// The common case: among the next sixteen counters the first below 2 is a
// 1, which stops the sweep and is the candidate (every counter before it is
// 2 or more, none 0, so each drops by 1 without wrapping). RecycleInWords
// looks at them as two words of eight, RecycleInVector (SSE2) as one
// vector; RecycleEntry takes the vector where the compiler has it.
// Only the lowest flag of the words' "below 2" test is certain; it alone
// is kept, and its byte's lowest bit tells 1 from 0.
inline unsigned RecycleInWords(std::uint8_t* age, std::uint16_t& reuseCursor) {
  using namespace sweep_words;
  const unsigned first = reuseCursor + 1u;
  if (first + 16 <= kEntries) {
    const std::uint64_t w0 = LoadLittle64(age + first);
    const std::uint64_t low0 = (w0 - 2 * kLowBytes) & ~w0 & kHighBits;
    unsigned at = first;
    std::uint64_t w = w0;
    std::uint64_t low = low0;
    if (low0 == 0) {  // all eight are visited
      at = first + 8;
      w = LoadLittle64(age + at);
      low = (w - 2 * kLowBytes) & ~w & kHighBits;
    }
    const std::uint64_t lowest = low & (0 - low);  // the top bit of the stopping byte; 0: none
    if ((w & (lowest >> 7)) != 0) {
      if (at != first) StoreLittle64(age + first, w0 - kLowBytes);
      StoreLittle64(age + at, w - (kLowBytes & ((lowest << 1) - 1)));  // that byte and those before it
      const unsigned stop = at + FirstFlagged(lowest);
      reuseCursor = static_cast<std::uint16_t>(stop);
      return stop;
    }
  }
  return SweepAcrossAfterCopy(age, reuseCursor);
}

#if defined(__SSE2__)
inline unsigned RecycleInVector(std::uint8_t* age, std::uint16_t& reuseCursor) {
  const unsigned first = reuseCursor + 1u;
  if (first + 16 <= kEntries) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(age + first));
    const auto ones = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8(1))));
    const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_setzero_si128())));
    // A 1 at or before the first 0 (every place when there is none): the
    // first counter below 2 is a 1.
    if ((ones & (zeros ^ (zeros - 1))) != 0) {
      const auto last = static_cast<unsigned>(std::countr_zero(ones));
      // All ones (-1) in the bytes visited, 0 after them.
      alignas(16) static constexpr std::uint8_t kVisited[32] = {
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      const __m128i visited = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kVisited + 15 - last));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(age + first), _mm_add_epi8(w, visited));
      const unsigned stop = first + last;
      reuseCursor = static_cast<std::uint16_t>(stop);
      return stop;
    }
  }
  return SweepAcrossAfterCopy(age, reuseCursor);
}
#endif

inline unsigned RecycleEntry(std::uint8_t* age, std::uint16_t& reuseCursor) {
#if defined(__SSE2__)
  return RecycleInVector(age, reuseCursor);
#else
  return RecycleInWords(age, reuseCursor);
#endif
}

}  // namespace method10
