#include "extraction/checksums.h"

#include <array>

namespace {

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

constexpr std::array<std::uint16_t, 256> kCrc16Table = ReflectedTable<std::uint16_t>(0xA001);
constexpr std::array<std::uint32_t, 256> kCrc32Table = ReflectedTable<std::uint32_t>(0xEDB88320u);

// Anchors of the tables as the format documents them.
static_assert(kCrc16Table[1] == 0xC0C1 && kCrc16Table[255] == 0x4040);
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

}  // namespace

std::uint32_t Crc16Arc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  auto value = static_cast<std::uint16_t>(crc);
  for (std::size_t i = 0; i < count; ++i) {
    value = static_cast<std::uint16_t>(kCrc16Table[(value ^ bytes[i]) & 0xFFu] ^ (value >> 8));
  }
  return value;
}

std::uint32_t Crc32Zip(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    crc = kCrc32Table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  }
  return crc;
}
