// Little-endian loads and stores of whole words at any address, for the fast
// loops that take 4 or 8 bytes at once (bit readers, match copies,
// checksums). Every format of the archive is little-endian; on a big-endian
// host the bytes are swapped after the load, so results never depend on the
// host.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline std::uint64_t LoadLittle64(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline std::uint32_t LoadLittle32(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

inline void StoreLittle64(std::uint8_t* bytes, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(bytes, &word, sizeof word);
}

// Copies 8 bytes; source and destination may lie anywhere, but must not
// overlap within the 8 bytes.
inline void Copy8(std::uint8_t* to, const std::uint8_t* from) {
  std::uint64_t word;
  std::memcpy(&word, from, sizeof word);
  std::memcpy(to, &word, sizeof word);
}
