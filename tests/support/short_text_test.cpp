/*
 * Checks that a text of fixed width silently drops what exceeds it, on construction, appending and
 * joining, and that texts of different widths compare by content.
 */
#include "support/short_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShortText, CutsAtItsWidth) {
  const std::string long300(300, 'x');
  EXPECT_EQ(ShortText(long300).size(), 255u);
  EXPECT_EQ(BoundedText<80>(long300).size(), 80u);
  EXPECT_EQ(BoundedText<2>("123").View(), "12");
  // 250 characters plus 7 make 257, so the last two, "gh", are dropped.
  ShortText text(std::string(250, 'a'));
  text += "bcdefgh";
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.View().substr(250), "bcdef");
  const ShortText joined = ShortText("A:\\") + std::string(260, 'n');
  EXPECT_EQ(joined.size(), 255u);
  EXPECT_EQ(joined.View().substr(0, 4), "A:\\n");
}

TEST(ShortText, JoinsAndCompares) {
  const ShortText drive("D");
  EXPECT_EQ(drive + ":\\" + "SHOW", "D:\\SHOW");
  EXPECT_EQ("Drive " + drive, "Drive D");
  EXPECT_EQ(drive + drive, "DD");
  EXPECT_EQ(ShortText("").Last(), '\0');
  EXPECT_EQ(ShortText("AB\\").Last(), '\\');
  EXPECT_TRUE(ShortText("x") == BoundedText<80>("x"));
}

}  // namespace
