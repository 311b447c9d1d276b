#include "extraction/checksums.h"

#include <array>

#include "extraction/checksums_internal.h"
#include "extraction/decoders/word_load.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace checksums {
namespace {

// ---------------------------------------------------------------------------
// Tables.

// The standard rule for a reflected table: entry i is i shifted right eight
// times, XOR-ing the polynomial in whenever a one bit falls out.
template <class Word>
constexpr std::array<Word, 256> ReflectedTable(Word polynomial) {
  std::array<Word, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    Word value = static_cast<Word>(i);
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1u) != 0 ? static_cast<Word>((value >> 1) ^ polynomial) : static_cast<Word>(value >> 1);
    }
    table[i] = value;
  }
  return table;
}

// Slicing by 16: table k gives the checksum of a byte followed by k zero
// bytes, so the 16 bytes of a block are looked up independently and their
// values XOR-ed: the byte at offset j of the block uses table 15 - j.
constexpr unsigned kSlice = 16;

template <class Word>
using SliceTables = std::array<std::array<Word, 256>, kSlice>;

template <class Word>
constexpr SliceTables<Word> MakeSliceTables(Word polynomial) {
  SliceTables<Word> tables{};
  tables[0] = ReflectedTable<Word>(polynomial);
  for (unsigned k = 1; k < kSlice; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const Word previous = tables[k - 1][i];
      tables[k][i] = static_cast<Word>(tables[0][previous & 0xFFu] ^ (previous >> 8));
    }
  }
  return tables;
}

constexpr SliceTables<std::uint16_t> kCrc16Tables = MakeSliceTables<std::uint16_t>(0xA001);
constexpr SliceTables<std::uint32_t> kCrc32Tables = MakeSliceTables<std::uint32_t>(0xEDB88320u);

// Anchors of the tables as the format documents them.
static_assert(kCrc16Tables[0][1] == 0xC0C1 && kCrc16Tables[0][255] == 0x4040);
static_assert(kCrc32Tables[0][1] == 0x77073096u && kCrc32Tables[0][255] == 0x2D02EF8Du);

template <class Word>
std::uint32_t PlainCrc(const SliceTables<Word>& tables, std::uint32_t crc, const std::uint8_t* bytes,
                       std::size_t count) {
  auto value = static_cast<Word>(crc);
  for (std::size_t i = 0; i < count; ++i) value = static_cast<Word>(tables[0][(value ^ bytes[i]) & 0xFFu] ^ (value >> 8));
  return value;
}

// Pre: crc fits the checksum's width (so it touches only its first bytes).
template <class Word>
std::uint32_t SlicedCrc(const SliceTables<Word>& t, std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  while (count >= kSlice) {
    const std::uint32_t a = LoadLittle32(bytes) ^ crc;
    const std::uint32_t b = LoadLittle32(bytes + 4);
    const std::uint32_t c = LoadLittle32(bytes + 8);
    const std::uint32_t d = LoadLittle32(bytes + 12);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^  //
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^    //
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^      //
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    bytes += kSlice;
    count -= kSlice;
  }
  return PlainCrc(t, crc, bytes, count);
}

// ---------------------------------------------------------------------------
// Folding by carry-less multiplication.
//
// A reflected checksum of width w over a message M is M * x^w mod P, the
// message's first bit being its highest coefficient. 16 bytes loaded as a
// little-endian 128-bit lane X hold coefficients x^127 (bit 0) down to x^0
// (bit 127); their low half is the upper part H and their high half the
// lower part L of X = H x^64 + L. The running value enters by XOR into the
// first bytes of the message.
//
// Folding X into the lane D bits further on adds X x^D mod P there, which
// two multiplications give without reducing: a carry-less product of two
// reflected 64-bit halves is the reflected 128-bit product times x, so
//   X x^D = H x^(64+D) + L x^D  ==  H (x^(D+63) mod P) x + L (x^(D-1) mod P) x,
// a polynomial of degree below 97 that fits the lane. Four lanes run side
// by side (D = 512 bits), then fold into one (D = 128); the last lane and
// the bytes after it go through the table, starting from 0: the checksum of
// the lane alone is exactly X x^w mod P.

// x^e mod P, P given with its x^w term, as a polynomial of degree below w.
constexpr std::uint64_t PowerOfXMod(unsigned e, std::uint64_t polynomial, unsigned width) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < e; ++i) {
    r <<= 1;
    if ((r >> width) & 1u) r ^= polynomial;
  }
  return r;
}

// Coefficient j in bit 63 - j.
constexpr std::uint64_t Reflect64(std::uint64_t value) {
  std::uint64_t r = 0;
  for (unsigned j = 0; j < 64; ++j) {
    if ((value >> j) & 1u) r |= std::uint64_t{1} << (63 - j);
  }
  return r;
}

struct FoldConstants {
  std::uint64_t High;  // multiplies the lane's low half (H)
  std::uint64_t Low;   // multiplies the lane's high half (L)
};

constexpr FoldConstants FoldBy(unsigned bits, std::uint64_t polynomial, unsigned width) {
  return {Reflect64(PowerOfXMod(bits + 63, polynomial, width)), Reflect64(PowerOfXMod(bits - 1, polynomial, width))};
}

struct FoldPair {
  FoldConstants FourLanes;     // D = 512
  FoldConstants OneLane;       // D = 128
  FoldConstants SixteenLanes;  // D = 2048, of the wide folding
};

constexpr std::uint64_t kCrc16Polynomial = 0x18005;       // x^16 + x^15 + x^2 + 1
constexpr std::uint64_t kCrc32Polynomial = 0x104C11DB7u;  // the ZIP format's
static_assert(Reflect64(kCrc32Polynomial & 0xFFFFFFFFu) >> 32 == 0xEDB88320u, "the reflected polynomial");
static_assert(Reflect64(kCrc16Polynomial & 0xFFFFu) >> 48 == 0xA001u, "the reflected polynomial");

constexpr FoldPair kCrc16Fold{FoldBy(512, kCrc16Polynomial, 16), FoldBy(128, kCrc16Polynomial, 16),
                              FoldBy(2048, kCrc16Polynomial, 16)};
constexpr FoldPair kCrc32Fold{FoldBy(512, kCrc32Polynomial, 32), FoldBy(128, kCrc32Polynomial, 32),
                              FoldBy(2048, kCrc32Polynomial, 32)};

constexpr std::size_t kFoldBlock = 64;   // four lanes
constexpr std::size_t kWideBlock = 256;  // sixteen lanes, in four registers

#if defined(__x86_64__)

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i LoadLane(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Pre: count >= 64. Folds the whole 16-byte lanes of the bytes, the running
// value XOR-ed into the first, into `rest`; returns the bytes folded.
__attribute__((target("pclmul,sse2"))) std::size_t FoldLanes(std::uint32_t crc, const std::uint8_t* bytes,
                                                             std::size_t count, const FoldPair& k,
                                                             std::uint8_t rest[16]) {
  const __m128i four = _mm_set_epi64x(static_cast<long long>(k.FourLanes.Low), static_cast<long long>(k.FourLanes.High));
  const __m128i one = _mm_set_epi64x(static_cast<long long>(k.OneLane.Low), static_cast<long long>(k.OneLane.High));
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + (count & ~std::size_t{15});
  __m128i x0 = _mm_xor_si128(LoadLane(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = LoadLane(p + 16);
  __m128i x2 = LoadLane(p + 32);
  __m128i x3 = LoadLane(p + 48);
  p += kFoldBlock;
  while (end - p >= static_cast<std::ptrdiff_t>(kFoldBlock)) {
    x0 = _mm_xor_si128(Fold(x0, four), LoadLane(p));
    x1 = _mm_xor_si128(Fold(x1, four), LoadLane(p + 16));
    x2 = _mm_xor_si128(Fold(x2, four), LoadLane(p + 32));
    x3 = _mm_xor_si128(Fold(x3, four), LoadLane(p + 48));
    p += kFoldBlock;
  }
  __m128i x = _mm_xor_si128(Fold(x0, one), x1);
  x = _mm_xor_si128(Fold(x, one), x2);
  x = _mm_xor_si128(Fold(x, one), x3);
  for (; p < end; p += 16) x = _mm_xor_si128(Fold(x, one), LoadLane(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return static_cast<std::size_t>(p - bytes);
}

// The wide folding: the same lanes four to a 64-byte register (AVX-512
// VPCLMULQDQ multiplies the four pairs of halves at once), sixteen lanes in
// four registers side by side (D = 2048 bits), folded into one register
// (D = 512), and its four lanes into one as above.

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i FoldWide(__m512i lanes, __m512i constants,
                                                                      __m512i next) {
  // XOR of the two products and the next lanes in one instruction (0x96: a ^ b ^ c).
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, constants, 0x00),
                                   _mm512_clmulepi64_epi128(lanes, constants, 0x11), next, 0x96);
}

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i LoadLanes(const std::uint8_t* bytes) {
  return _mm512_loadu_si512(bytes);
}

// The constants of a fold in every lane of a register.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i EveryLane(const FoldConstants& k) {
  const auto high = static_cast<long long>(k.High);
  const auto low = static_cast<long long>(k.Low);
  return _mm512_set_epi64(low, high, low, high, low, high, low, high);
}

// Pre: count >= 256. As FoldLanes.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) std::size_t FoldLanesWide(std::uint32_t crc,
                                                                                    const std::uint8_t* bytes,
                                                                                    std::size_t count,
                                                                                    const FoldPair& k,
                                                                                    std::uint8_t rest[16]) {
  const __m512i sixteen = EveryLane(k.SixteenLanes);
  const __m512i four = EveryLane(k.FourLanes);
  const __m128i one = _mm_set_epi64x(static_cast<long long>(k.OneLane.Low), static_cast<long long>(k.OneLane.High));
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + (count & ~std::size_t{15});
  __m512i y0 = _mm512_xor_si512(LoadLanes(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i y1 = LoadLanes(p + 64);
  __m512i y2 = LoadLanes(p + 128);
  __m512i y3 = LoadLanes(p + 192);
  p += kWideBlock;
  while (end - p >= static_cast<std::ptrdiff_t>(kWideBlock)) {
    y0 = FoldWide(y0, sixteen, LoadLanes(p));
    y1 = FoldWide(y1, sixteen, LoadLanes(p + 64));
    y2 = FoldWide(y2, sixteen, LoadLanes(p + 128));
    y3 = FoldWide(y3, sixteen, LoadLanes(p + 192));
    p += kWideBlock;
  }
  __m512i y = FoldWide(y0, four, y1);
  y = FoldWide(y, four, y2);
  y = FoldWide(y, four, y3);
  for (; end - p >= static_cast<std::ptrdiff_t>(kFoldBlock); p += kFoldBlock) y = FoldWide(y, four, LoadLanes(p));
  std::uint8_t last[64];
  _mm512_storeu_si512(last, y);
  __m128i x = _mm_xor_si128(Fold(LoadLane(last), one), LoadLane(last + 16));
  x = _mm_xor_si128(Fold(x, one), LoadLane(last + 32));
  x = _mm_xor_si128(Fold(x, one), LoadLane(last + 48));
  for (; p < end; p += 16) x = _mm_xor_si128(Fold(x, one), LoadLane(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return static_cast<std::size_t>(p - bytes);
}

// The folded lanes' remainder and the bytes after them through the table.
template <class Word>
std::uint32_t AfterFolding(const SliceTables<Word>& tables, const std::uint8_t rest[16], const std::uint8_t* bytes,
                           std::size_t count) {
  return SlicedCrc(tables, SlicedCrc(tables, 0, rest, 16), bytes, count);
}

template <class Word>
std::uint32_t FoldedCrc(const SliceTables<Word>& tables, const FoldPair& k, std::uint32_t crc,
                        const std::uint8_t* bytes, std::size_t count) {
  if (count < kFoldBlock) return SlicedCrc(tables, crc, bytes, count);
  std::uint8_t rest[16];
  const std::size_t folded = FoldLanes(crc, bytes, count, k, rest);
  return AfterFolding(tables, rest, bytes + folded, count - folded);
}

template <class Word>
std::uint32_t WideFoldedCrc(const SliceTables<Word>& tables, const FoldPair& k, std::uint32_t crc,
                            const std::uint8_t* bytes, std::size_t count) {
  if (count < kWideBlock) return FoldedCrc(tables, k, crc, bytes, count);
  std::uint8_t rest[16];
  const std::size_t folded = FoldLanesWide(crc, bytes, count, k, rest);
  return AfterFolding(tables, rest, bytes + folded, count - folded);
}

#else

template <class Word>
std::uint32_t FoldedCrc(const SliceTables<Word>& tables, const FoldPair&, std::uint32_t crc, const std::uint8_t* bytes,
                        std::size_t count) {
  return SlicedCrc(tables, crc, bytes, count);  // not reached: CanFold() is false
}

template <class Word>
std::uint32_t WideFoldedCrc(const SliceTables<Word>& tables, const FoldPair&, std::uint32_t crc,
                            const std::uint8_t* bytes, std::size_t count) {
  return SlicedCrc(tables, crc, bytes, count);  // not reached: CanFoldWide() is false
}

#endif

}  // namespace

std::uint32_t Crc16ArcPlain(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return PlainCrc(kCrc16Tables, crc, bytes, count);
}

std::uint32_t Crc32ZipPlain(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return PlainCrc(kCrc32Tables, crc, bytes, count);
}

std::uint32_t Crc16ArcSliced(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return SlicedCrc(kCrc16Tables, crc & 0xFFFFu, bytes, count);
}

std::uint32_t Crc32ZipSliced(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return SlicedCrc(kCrc32Tables, crc, bytes, count);
}

bool CanFold() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul");
#else
  return false;
#endif
}

bool CanFoldWide() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("vpclmulqdq");
#else
  return false;
#endif
}

std::uint32_t Crc16ArcFoldedWide(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return WideFoldedCrc(kCrc16Tables, kCrc16Fold, crc & 0xFFFFu, bytes, count);
}

std::uint32_t Crc32ZipFoldedWide(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return WideFoldedCrc(kCrc32Tables, kCrc32Fold, crc, bytes, count);
}

std::uint32_t Crc16ArcFolded(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return FoldedCrc(kCrc16Tables, kCrc16Fold, crc & 0xFFFFu, bytes, count);
}

std::uint32_t Crc32ZipFolded(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return FoldedCrc(kCrc32Tables, kCrc32Fold, crc, bytes, count);
}

}  // namespace checksums

std::uint32_t Crc16Arc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  if (count >= checksums::kWideBlock && checksums::CanFoldWide()) return checksums::Crc16ArcFoldedWide(crc, bytes, count);
  if (count >= checksums::kFoldBlock && checksums::CanFold()) return checksums::Crc16ArcFolded(crc, bytes, count);
  return checksums::Crc16ArcSliced(crc, bytes, count);
}

std::uint32_t Crc32Zip(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  if (count >= checksums::kWideBlock && checksums::CanFoldWide()) return checksums::Crc32ZipFoldedWide(crc, bytes, count);
  if (count >= checksums::kFoldBlock && checksums::CanFold()) return checksums::Crc32ZipFolded(crc, bytes, count);
  return checksums::Crc32ZipSliced(crc, bytes, count);
}
