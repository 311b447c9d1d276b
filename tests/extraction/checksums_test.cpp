// The two member checksums against their published check values, other
// known inputs, and the running value carried across blocks.
#include "extraction/checksums.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::uint32_t Arc(const std::vector<std::uint8_t>& bytes) { return Crc16Arc(0, bytes.data(), bytes.size()); }
std::uint32_t Zip(const std::vector<std::uint8_t>& bytes) {
  return Crc32Zip(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> Counting(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

struct Case {
  const char* What;
  std::vector<std::uint8_t> Input;
  std::uint32_t Arc;
  std::uint32_t Zip;
};

TEST(Checksums, KnownValues) {
  const std::vector<Case> cases = {
      {"check value", Bytes("123456789"), 0xBB3D, 0xCBF43926u},
      {"empty", {}, 0x0000, 0x00000000u},
      {"one letter", Bytes("A"), 0x30C0, 0xD3D99E8Bu},
      {"abc", Bytes("abc"), 0x9738, 0x352441C2u},
      {"sentence", Bytes("The quick brown fox jumps over the lazy dog"), 0xFCDF, 0x414FA339u},
      {"bytes 0 to 255", Counting(256), 0xBAD3, 0x29058C73u},
      {"32 zero bytes", std::vector<std::uint8_t>(32, 0), 0x0000, 0x190A55ADu},
      {"five 0xFF", std::vector<std::uint8_t>(5, 0xFF), 0x8015, 0xD2FD1072u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Arc(c.Input), c.Arc);
    EXPECT_EQ(Zip(c.Input), c.Zip);
  }
}

TEST(Checksums, RunningValueAcrossBlocksEqualsOnePass) {
  const std::vector<std::uint8_t> data = Counting(100000);
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{32768}, std::size_t{99999}}) {
    SCOPED_TRACE(split);
    const std::uint32_t arc = Crc16Arc(Crc16Arc(0, data.data(), split), data.data() + split, data.size() - split);
    EXPECT_EQ(arc, Arc(data));
    const std::uint32_t zip =
        Crc32Zip(Crc32Zip(0xFFFFFFFFu, data.data(), split), data.data() + split, data.size() - split) ^ 0xFFFFFFFFu;
    EXPECT_EQ(zip, Zip(data));
  }
}

TEST(Checksums, ArcValueKeepsItsHighHalfZero) {
  const std::vector<std::uint8_t> data = Counting(5000);
  EXPECT_EQ(Arc(data) >> 16, 0u);
  // A running value handed back with a high half is read by its low 16 bits.
  EXPECT_EQ(Crc16Arc(0xABCD0000u | 0x1234u, data.data(), data.size()), Crc16Arc(0x1234u, data.data(), data.size()));
}

}  // namespace
