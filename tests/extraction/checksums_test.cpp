// The two member checksums against their published check values, other
// known inputs, and the running value carried across blocks; the wide paths
// (slicing, folding) against the one-lookup-per-byte rule.
#include "extraction/checksums.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "extraction/checksums_internal.h"

namespace {

// Checks the two checksum functions twice over: first against fixed expected values, then each
// faster implementation against the plain one. The known-value tests go through two small wrappers
// that supply the start value and, for the 32-bit sum, the final inversion. The path tests call
// the implementations directly through a table of function pointers, so they compare running
// values without that inversion. Inputs are counting bytes or seeded random bytes, so a failure
// repeats with the same data.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The 16-bit sum starts at 0 and its running value is already the result.
std::uint32_t Arc(const std::vector<std::uint8_t>& bytes) { return Crc16Arc(0, bytes.data(), bytes.size()); }
// Crc32Zip takes and returns the uninverted running value, so the start of all ones and the
// closing XOR belong to the caller. Empty input therefore gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
std::uint32_t Zip(const std::vector<std::uint8_t>& bytes) {
  return Crc32Zip(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

// The byte counter wraps after 255, so element 256 is 0 again and long inputs repeat with a period
// of 256.
std::vector<std::uint8_t> Counting(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

struct Case {
  const char* What;
  std::vector<std::uint8_t> Input;
  // Both expected values are finished checksums, as the wrappers return them, not running values.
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
  // The splits include an empty first block (0) and a last block of a single byte (99999 of
  // 100000).
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{32768}, std::size_t{99999}}) {
    SCOPED_TRACE(split);
    const std::uint32_t arc = Crc16Arc(Crc16Arc(0, data.data(), split), data.data() + split, data.size() - split);
    EXPECT_EQ(arc, Arc(data));
    // The inner call's result is passed on uninverted; the XOR comes once, after the last block.
    // Inverting between blocks would change the running value and break the match.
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

using CrcFunction = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

// Both pointers have the same type, so the compiler will not notice if the two are swapped in an
// initializer.
struct Path {
  const char* Name;
  CrcFunction Crc16;
  CrcFunction Crc32;
};

// The paths that this processor can run, each against the plain rule.
std::vector<Path> WidePaths() {
  std::vector<Path> paths = {{"sliced", checksums::Crc16ArcSliced, checksums::Crc32ZipSliced},
                             {"chosen", Crc16Arc, Crc32Zip}};
  // The folded functions enter the table only when the processor check allows them; elsewhere the
  // tests pass without having run them.
  if (checksums::CanFold()) paths.push_back({"folded", checksums::Crc16ArcFolded, checksums::Crc32ZipFolded});
  if (checksums::CanFoldWide()) {
    paths.push_back({"folded wide", checksums::Crc16ArcFoldedWide, checksums::Crc32ZipFoldedWide});
  }
  return paths;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform; the
// cast keeps the low 8 bits of each draw.
std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(engine());
  return bytes;
}

TEST(ChecksumPaths, EveryLengthAndAlignmentAgreesWithThePlainRule) {
  // Lengths around every boundary of the wide loops (16-byte slices, 64-byte
  // folds, 256-byte wide folds, the 64-byte folds and 16-byte lanes after
  // them), at every alignment, from running values with all bits in use.
  constexpr std::size_t kLongest = 3 * 256 + 64 + 16 + 17;
  // kLongest is 865, so the buffer holds 929 bytes; the furthest read ends at 48 + 865 = 913.
  const std::vector<std::uint8_t> data = RandomBytes(kLongest + 64, 7);
  const std::uint32_t starts[] = {0, 0xFFFFFFFFu, 0x89ABCDEFu};
  for (const Path& path : WidePaths()) {
    SCOPED_TRACE(path.Name);
    // Offsets run 0 to 16 by ones, then 32 and 48, which covers every position within 16 bytes
    // wherever the vector's storage begins.
    for (std::size_t offset = 0; offset < 64; offset += offset < 16 ? 1 : 16) {
      for (std::size_t count = 0; count <= kLongest; ++count) {
        for (std::uint32_t start : starts) {
          const std::uint8_t* bytes = data.data() + offset;
          ASSERT_EQ(path.Crc16(start, bytes, count), checksums::Crc16ArcPlain(start, bytes, count))
              << "offset " << offset << ", " << count << " bytes, start " << start;
          ASSERT_EQ(path.Crc32(start, bytes, count), checksums::Crc32ZipPlain(start, bytes, count))
              << "offset " << offset << ", " << count << " bytes, start " << start;
        }
      }
    }
  }
}

TEST(ChecksumPaths, LongInputsAndTheCheckValue) {
  const std::vector<std::uint8_t> check = Bytes("123456789");
  const std::vector<std::uint8_t> ones(100000, 0xFF);
  // 65589 bytes: 1024 blocks of 64, then three of 16, then 5 single bytes.
  const std::vector<std::uint8_t> zeros(65536 + 48 + 5, 0);
  const std::vector<std::uint8_t> noise = RandomBytes(1000003, 11);
  for (const Path& path : WidePaths()) {
    SCOPED_TRACE(path.Name);
    EXPECT_EQ(path.Crc16(0, check.data(), check.size()), 0xBB3Du);
    EXPECT_EQ(path.Crc32(0xFFFFFFFFu, check.data(), check.size()) ^ 0xFFFFFFFFu, 0xCBF43926u);
    for (const std::vector<std::uint8_t>* input : {&ones, &zeros, &noise}) {
      // The start is nonzero because a 16-bit sum started at 0 stays 0 over zero bytes, and the
      // zeros input would then prove little.
      EXPECT_EQ(path.Crc16(0x1234, input->data(), input->size()),
                checksums::Crc16ArcPlain(0x1234, input->data(), input->size()));
      EXPECT_EQ(path.Crc32(0xFFFFFFFFu, input->data(), input->size()),
                checksums::Crc32ZipPlain(0xFFFFFFFFu, input->data(), input->size()));
    }
  }
}

// Each path must ignore the high half it is given and also return a value whose high half is
// clear.
TEST(ChecksumPaths, ArcPathsReadTheRunningValueByItsLow16Bits) {
  const std::vector<std::uint8_t> data = RandomBytes(1000, 3);
  for (const Path& path : WidePaths()) {
    SCOPED_TRACE(path.Name);
    EXPECT_EQ(path.Crc16(0xABCD1234u, data.data(), data.size()), checksums::Crc16ArcPlain(0x1234u, data.data(), data.size()));
    EXPECT_EQ(path.Crc16(0xABCD1234u, data.data(), data.size()) >> 16, 0u);
  }
}

}  // namespace
