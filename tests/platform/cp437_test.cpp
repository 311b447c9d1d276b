// Code page 437 and UTF-8: the table, the box characters and the trip from
// bytes to UTF-8 and back that host file names and the screen rely on.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Cp437Table, EveryByteHasItsOwnCharacterAndComesBack) {
  std::set<char32_t> seen;
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t character = cp437::ToUnicode(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(seen.insert(character).second) << "byte " << byte << " repeats U+" << std::hex
                                               << static_cast<unsigned>(character);
    std::uint8_t back = 0;
    ASSERT_TRUE(cp437::FromUnicode(character, back)) << "byte " << byte;
    EXPECT_EQ(back, byte);
  }
}

TEST(Cp437Table, KnownCharacters) {
  struct Case {
    std::uint8_t Byte;
    char32_t Character;
  };
  const Case cases[] = {
      {0xDA, U'┌'}, {0xC4, U'─'}, {0xBF, U'┐'}, {0xB3, U'│'}, {0xC0, U'└'}, {0xD9, U'┘'},
      {0xC3, U'├'}, {0xB4, U'┤'}, {0xC9, U'╔'}, {0xCD, U'═'}, {0xDB, U'█'}, {0xB0, U'░'},
      {0x01, U'☺'}, {0x0D, U'♪'}, {0x1A, U'→'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x81, U'ü'},
      {0x9E, U'₧'}, {0xE1, U'ß'}, {0xE3, U'π'}, {0xF8, U'°'}, {0xFF, U'\u00A0'}, {'A', U'A'},
      {0x00, U'\0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437::ToUnicode(c.Byte), c.Character) << "byte " << int{c.Byte};
  }
}

TEST(Cp437Utf8, BytesToUtf8AndBack) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string utf8 = cp437::Cp437ToUtf8(all);
  std::string back;
  ASSERT_TRUE(cp437::Utf8ToCp437(utf8, back));
  EXPECT_EQ(back, all);

  EXPECT_EQ(cp437::Cp437ToUtf8("\xDA\xC4\xBF"), "┌─┐");
  EXPECT_EQ(cp437::Cp437ToUtf8("CAF\x90.TXT"), "CAFÉ.TXT");
  ASSERT_TRUE(cp437::Utf8ToCp437("r\u00E9sum\u00E9", back));
  EXPECT_EQ(back, "r\x82sum\x82");
  // A plain control character and its glyph give the same byte.
  ASSERT_TRUE(cp437::Utf8ToCp437("\x01\u263A", back));
  EXPECT_EQ(back, "\x01\x01");
}

TEST(Cp437Utf8, RefusesWhatHasNoForm) {
  const char* refused[] = {
      "\u20AC",          // the euro sign is not in the code page
      "\xC3",            // cut short
      "\xE2\x94",        // cut short
      "\x80",            // a continuation byte alone
      "\xC0\xAF",        // overlong '/'
      "\xE0\x80\xAF",    // overlong '/'
      "\xED\xA0\x80",    // a surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xFF",
  };
  for (const char* text : refused) {
    std::string out;
    EXPECT_FALSE(cp437::Utf8ToCp437(text, out)) << testing::PrintToString(std::string(text));
  }
  std::string out;
  EXPECT_FALSE(cp437::Utf8ToCp437("ab\u20ACcd", out));
  EXPECT_EQ(out, "ab");  // the characters before the refused one
}

TEST(Cp437Utf8, EncodesEveryLength) {
  struct Case {
    char32_t Character;
    std::string Utf8;
  };
  const Case cases[] = {
      {U'A', "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out;
    cp437::AppendUtf8(c.Character, out);
    EXPECT_EQ(out, c.Utf8);
    std::size_t position = 0;
    char32_t decoded = 0;
    ASSERT_TRUE(cp437::DecodeUtf8(out, position, decoded));
    EXPECT_EQ(decoded, c.Character);
    EXPECT_EQ(position, out.size());
  }
}

}  // namespace
