// The shared history window: CopyMatch against a model that keeps every byte
// ever produced, across many calls refreshed by UpdateHistory.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "extraction/decoders/history_window.h"

namespace {

// The byte `distance` back from the end of `all`, where `all` starts with
// the window's initial contents.
std::vector<std::uint8_t> ModelMatch(std::vector<std::uint8_t>& all, std::uint32_t distance, std::uint32_t length) {
  // Each byte is appended before the next one is read, so a distance shorter than the length
  // repeats bytes of this same match: with all ending in DE, distance 2 and length 5 give DEDED.
  // The caller's model grows by length bytes, which later matches can then reach.
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < length; ++i) {
    // The index is taken before the push, so distance 1 is the last byte. Distance must lie
    // between 1 and all.size().
    all.push_back(all[all.size() - distance]);
    bytes.push_back(all.back());
  }
  return bytes;
}

TEST(HistoryWindow, FillSetsEveryByte) {
  HistoryWindow window;
  // Both fills go to the same window, so the second must replace 0x20 with zeros.
  for (std::uint8_t value : {std::uint8_t{0x20}, std::uint8_t{0}}) {
    FillHistory(window, value);
    for (std::uint8_t b : window.Bytes) ASSERT_EQ(b, value);
  }
}

TEST(HistoryWindow, CopyMatchReadsWindowThenOutput) {
  // Window holds 0, 1, ..., 8191 (low bytes); the call has produced "ABCDE".
  const struct {
    const char* Name;
    std::uint32_t Distance;
    std::uint32_t Length;
  } cases[] = {
      {"from the output only", 5, 3},       {"overlapping itself, distance 1", 1, 20},
      {"overlapping, distance 2", 2, 9},    {"overlapping, distance 3", 3, 255},
      {"window only", 100, 50},             {"window then output", 8, 20},
      {"window then overlapping output", 6, 255}, {"the oldest window byte", 8192 + 5, 3},
      {"whole window tail", 8192 + 5, 255}, {"source ends at the output start", 9, 4},
  };
  for (const auto& c : cases) {
    HistoryWindow window;
    std::vector<std::uint8_t> all;
    for (std::uint32_t i = 0; i < kHistorySize; ++i) {
      // Neighbouring bytes differ by 7 and the pattern repeats only every 256 bytes, so a source
      // that is off by one changes the result.
      window.Bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
      all.push_back(window.Bytes[i]);
    }
    std::vector<std::uint8_t> output(600, 0xEE);
    const std::string produced = "ABCDE";
    for (std::size_t i = 0; i < produced.size(); ++i) {
      output[i] = static_cast<std::uint8_t>(produced[i]);
      all.push_back(output[i]);
    }
    if (c.Distance > 8192 + 5) continue;
    // The model holds 8192 + 5 bytes, so distance 8197 starts at window byte 0. Distance 8 with
    // length 20 takes 3 window bytes, then ABCDE, then 12 bytes that the match itself wrote.
    const std::vector<std::uint8_t> expected = ModelMatch(all, c.Distance, c.Length);
    const std::uint32_t end = CopyMatch(window, output.data(), 5, c.Distance, c.Length);
    EXPECT_EQ(end, 5 + c.Length) << c.Name;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin() + 5)) << c.Name;
    EXPECT_EQ(output[5 + c.Length], 0xEE) << c.Name << ": wrote past the match";
  }
}

TEST(HistoryWindow, UpdateKeepsTheLastBytesProduced) {
  // Below 8192 the window must slide: after 100 bytes it starts with old byte 100 and ends with
  // the new ones. From 8192 up nothing old remains, and 8193 also drops the first output byte.
  for (std::uint32_t produced : {0u, 1u, 100u, 8191u, 8192u, 8193u, 32768u}) {
    HistoryWindow window;
    for (std::uint32_t i = 0; i < kHistorySize; ++i) window.Bytes[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> all(window.Bytes, window.Bytes + kHistorySize);
    std::vector<std::uint8_t> output(produced);
    for (std::uint32_t i = 0; i < produced; ++i) output[i] = static_cast<std::uint8_t>(i * 13 + 1);
    all.insert(all.end(), output.begin(), output.end());
    UpdateHistory(window, output.data(), produced);
    EXPECT_TRUE(std::equal(all.end() - kHistorySize, all.end(), window.Bytes)) << produced;
  }
}

TEST(HistoryWindow, ManyCallsAgreeWithTheModel) {
  // Calls of random room, filled with literals and matches of every distance
  // up to 8192, the window refreshed after each: every byte agrees with a
  // copy of everything produced.
  std::mt19937 engine(42);
  HistoryWindow window;
  FillHistory(window, 0x20);
  std::vector<std::uint8_t> all(kHistorySize, 0x20);
  std::vector<std::uint8_t> output(32768);
  for (int call = 0; call < 300; ++call) {
    // Room runs from 256 to 32767, within the 32768-byte buffer. The loop goes on only while at
    // least 256 bytes are left, so a match of up to 255 fits and the unsigned difference cannot
    // wrap.
    const std::uint32_t room = 256 + engine() % 32512;
    std::uint32_t produced = 0;
    while (room - produced > 255) {
      if (engine() % 4 == 0) {
        output[produced++] = static_cast<std::uint8_t>(engine());
        all.push_back(output[produced - 1]);
        continue;
      }
      // A third of the distances are 1 to 8, which mostly overlap their own output. The others may
      // exceed produced, even at the start of a call, because the window stands behind the output.
      const std::uint32_t distance = engine() % 3 == 0 ? 1 + engine() % 8 : 1 + engine() % kHistorySize;
      const std::uint32_t length = 1 + engine() % 255;
      const std::vector<std::uint8_t> expected = ModelMatch(all, distance, length);
      const std::uint32_t end = CopyMatch(window, output.data(), produced, distance, length);
      ASSERT_EQ(end, produced + length);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), output.begin() + produced))
          << "call " << call << " distance " << distance << " length " << length << " at " << produced;
      produced = end;
    }
    // The next call writes output from index 0 again, so the window alone carries earlier bytes
    // over.
    UpdateHistory(window, output.data(), produced);
    ASSERT_TRUE(std::equal(all.end() - kHistorySize, all.end(), window.Bytes)) << "call " << call;
  }
}

}  // namespace
