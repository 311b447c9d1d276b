// Key decoding: terminal byte sequences to the keys a PC keyboard gives.
#include "platform/console/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using keys::DecodeKey;
using keys::DecodeStatus;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Decodes everything as the terminal front end does once all bytes have
// arrived: while more may follow first, then, at Incomplete, after the wait.
// Extended keys show as 0 and the scan code, as ReadKey delivers them.
std::vector<int> DecodeAll(const std::string& text) {
  std::vector<int> out;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::string rest = text.substr(position);
    keys::DecodeResult result = DecodeKey(Bytes(rest), true);
    if (result.Status == DecodeStatus::Incomplete) result = DecodeKey(Bytes(rest), false);
    EXPECT_NE(result.Status, DecodeStatus::Incomplete);
    EXPECT_GT(result.Consumed, 0u);
    if (result.Consumed == 0) break;
    position += result.Consumed;
    if (result.Status != DecodeStatus::Key) continue;
    out.push_back(result.Value.Ascii);
    if (result.Value.Ascii == 0) out.push_back(result.Value.Scan);
  }
  return out;
}

TEST(KeyDecoding, Table) {
  struct Case {
    std::string Bytes;
    std::vector<int> Keys;
  };
  const Case cases[] = {
      // plain bytes
      {"a", {'a'}},
      {"Zz9 ", {'Z', 'z', '9', ' '}},
      {"\r", {13}},
      {"\x7F", {8}},
      {"\b", {8}},
      {"\t", {9}},
      {std::string(1, '\0'), {0, 0x03}},
      // a lone ESC, and ESC before other bytes
      {"\x1b", {27}},
      {"\x1b\x1b", {27, 27}},
      {"\x1bx", {27, 'x'}},
      {"\x1b[", {27, '['}},
      {"\x1bO", {27, 'O'}},
      {"\x1b\x1b[A", {27, 0, 0x48}},
      // CSI cursor keys
      {"\x1b[A", {0, 0x48}},
      {"\x1b[B", {0, 0x50}},
      {"\x1b[C", {0, 0x4D}},
      {"\x1b[D", {0, 0x4B}},
      {"\x1b[H", {0, 0x47}},
      {"\x1b[F", {0, 0x4F}},
      {"\x1b[Z", {0, 0x0F}},
      // SS3 forms (application cursor keys, F1-F4)
      {"\x1bOA", {0, 0x48}},
      {"\x1bOD", {0, 0x4B}},
      {"\x1bOH", {0, 0x47}},
      {"\x1bOF", {0, 0x4F}},
      {"\x1bOP", {0, 0x3B}},
      {"\x1bOQ", {0, 0x3C}},
      {"\x1bOR", {0, 0x3D}},
      {"\x1bOS", {0, 0x3E}},
      {"\x1bOM", {13}},
      // ~ forms
      {"\x1b[1~", {0, 0x47}},
      {"\x1b[2~", {0, 0x52}},
      {"\x1b[3~", {0, 0x53}},
      {"\x1b[4~", {0, 0x4F}},
      {"\x1b[5~", {0, 0x49}},
      {"\x1b[6~", {0, 0x51}},
      {"\x1b[7~", {0, 0x47}},
      {"\x1b[8~", {0, 0x4F}},
      {"\x1b[11~", {0, 0x3B}},
      {"\x1b[15~", {0, 0x3F}},
      {"\x1b[17~", {0, 0x40}},
      {"\x1b[21~", {0, 0x44}},
      {"\x1b[23~", {0, 0x85}},
      {"\x1b[24~", {0, 0x86}},
      {"\x1b[[A", {0, 0x3B}},
      {"\x1b[[E", {0, 0x3F}},
      // modifiers are ignored
      {"\x1b[1;5A", {0, 0x48}},
      {"\x1b[1;2D", {0, 0x4B}},
      {"\x1b[5;3~", {0, 0x49}},
      {"\x1b[1;2P", {0, 0x3B}},
      {"\x1b[24;5~", {0, 0x86}},
      {"\x1bO5A", {0, 0x48}},
      // sequences that are no key are dropped whole
      {"\x1b[200~x", {'x'}},
      {"\x1b[99~", {}},
      {"\x1b[9999999999999~", {}},        // a number too large for any key
      {"\x1b[10002~", {}},
      {"\x1b[E", {}},
      {"\x1b[?1;2c", {}},
      {"\x1b[ qx", {'x'}},
      {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14D", {0, 0x4B}},  // any number of parameters
      {"\x1b[ 1~x", {'x'}},
      {"\x1b[1\x03", {3}},
      // several keys in one read
      {"d\x1b[Ax\r", {'d', 0, 0x48, 'x', 13}},
      // typed UTF-8 characters become their code page 437 byte
      {"\u00E9", {0x82}},
      {"a\u00C7b", {'a', 0x80, 'b'}},
      {"\u20AC", {}},   // no code page 437 form
      {"\x80q", {'q'}},  // a stray continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeAll(c.Bytes), c.Keys) << testing::PrintToString(c.Bytes);
  }
}

TEST(KeyDecoding, WaitsForTheRestOfASequence) {
  const char* incomplete[] = {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;5", "\x1bO", "\x1b[[", "\xC3",
                              "\xE2\x94"};
  for (const char* text : incomplete) {
    const keys::DecodeResult result = DecodeKey(Bytes(text), true);
    EXPECT_EQ(result.Status, DecodeStatus::Incomplete) << testing::PrintToString(std::string(text));
    EXPECT_EQ(result.Consumed, 0u);
  }
  EXPECT_EQ(DecodeKey(Bytes(""), false).Status, DecodeStatus::Incomplete);

  // Once the wait is over, a lone ESC is the ESC key and nothing more.
  const keys::DecodeResult esc = DecodeKey(Bytes("\x1b[1"), false);
  EXPECT_EQ(esc.Status, DecodeStatus::Key);
  EXPECT_EQ(esc.Value, (keys::Key{27, 0}));
  EXPECT_EQ(esc.Consumed, 1u);
}

// Any bytes at all: every decode stays inside its bytes and makes progress,
// and once the wait is over nothing is left incomplete.
TEST(KeyDecoding, ArbitraryBytesAlwaysMakeProgress) {
  const std::uint8_t alphabet[] = {0x1B, '[', 'O', '1', '2', ';', '5', '~', 'A', 'P', 'Z', '[',
                                   0x00, 0x7F, 0x0D, 0xC3, 0xA9, 0xE2, 0x82, 0xF0, 0x90, 'x', ' ', 0x03};
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 5000; ++round) {
    std::string bytes;
    const std::size_t length = 1 + next() % 24;
    for (std::size_t i = 0; i < length; ++i) {
      bytes += static_cast<char>(next() % 4 == 0 ? next() & 0xFF : alphabet[next() % sizeof alphabet]);
    }
    const keys::DecodeResult waiting = DecodeKey(Bytes(bytes), true);
    const keys::DecodeResult final = DecodeKey(Bytes(bytes), false);
    ASSERT_LE(waiting.Consumed, bytes.size()) << testing::PrintToString(bytes);
    ASSERT_LE(final.Consumed, bytes.size()) << testing::PrintToString(bytes);
    ASSERT_NE(final.Status, DecodeStatus::Incomplete) << testing::PrintToString(bytes);
    ASSERT_GE(final.Consumed, 1u) << testing::PrintToString(bytes);
    if (waiting.Status == DecodeStatus::Incomplete) {
      ASSERT_EQ(waiting.Consumed, 0u);
    } else {
      ASSERT_GE(waiting.Consumed, 1u) << testing::PrintToString(bytes);
    }
  }
}

TEST(KeyDecoding, OverlongSequencesAreDroppedWithoutReadingPastThem) {
  const std::string longOne = "\x1b[" + std::string(40, '1') + "~a";
  EXPECT_EQ(DecodeAll(longOne), std::vector<int>{'a'});
  const keys::DecodeResult result = DecodeKey(Bytes(longOne), true);
  EXPECT_EQ(result.Status, DecodeStatus::Ignored);
  EXPECT_LE(result.Consumed, longOne.size());
}

}  // namespace
