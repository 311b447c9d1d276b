// The screen model: writing, wrapping, scrolling and the control bytes as
// the PC console handles them.
#include "platform/console/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using screen::CellAt;
using screen::Screen;

// The result is a copy, so it does not depend on storage, which ends with this function. Blanks at
// the end of the row are left out: a row with only B in its first cell gives "B", a blank row "".
std::string Row(const Screen& s, int row) {
  std::array<char, screen::kColumns> storage{};
  return std::string(screen::RowText(s, row, storage));
}

// A screen with each row's first cell marked by a letter, to see scrolling.
Screen MarkedScreen() {
  // Rows 1 to 25 get A to Y. The cells are set directly, which leaves the cursor and the current
  // colours at their defaults.
  Screen s;
  for (int row = 1; row <= screen::kRows; ++row) {
    CellAt(s, 1, row).Character = static_cast<std::uint8_t>('A' + row - 1);
  }
  return s;
}

TEST(ScreenWrite, TextLeavesCursorBehindItInCurrentColours) {
  Screen s;
  screen::SetForeground(s, 12);
  screen::SetBackground(s, 1);
  screen::MoveCursor(s, 16, 20);
  screen::WriteText(s, "Hi");
  EXPECT_EQ(CellAt(s, 16, 20), (screen::Cell{'H', 12, 1}));
  EXPECT_EQ(CellAt(s, 17, 20), (screen::Cell{'i', 12, 1}));
  // The cell after the text keeps the default colours: setting a colour affects later writes, not
  // what is already on the screen.
  EXPECT_EQ(CellAt(s, 18, 20), (screen::Cell{' ', 7, 0}));
  EXPECT_EQ(s.CursorColumn, 18);
  EXPECT_EQ(s.CursorRow, 20);
}

TEST(ScreenWrite, WrapsAfterColumn80) {
  Screen s;
  screen::MoveCursor(s, 79, 3);
  // x and y fill columns 79 and 80, z goes to column 1 of row 4, and the cursor ends behind it in
  // column 2.
  screen::WriteText(s, "xyz");
  EXPECT_EQ(CellAt(s, 79, 3).Character, 'x');
  EXPECT_EQ(CellAt(s, 80, 3).Character, 'y');
  EXPECT_EQ(CellAt(s, 1, 4).Character, 'z');
  EXPECT_EQ(s.CursorColumn, 2);
  EXPECT_EQ(s.CursorRow, 4);

  // Filling column 80 moves the cursor to the next row at once.
  screen::MoveCursor(s, 80, 10);
  screen::WriteText(s, "q");
  EXPECT_EQ(s.CursorColumn, 1);
  EXPECT_EQ(s.CursorRow, 11);
}

TEST(ScreenWrite, WrapAtTheBottomRowScrollsInCurrentColours) {
  Screen s = MarkedScreen();
  screen::SetBackground(s, 4);
  screen::MoveCursor(s, 80, 25);
  // The byte is stored at column 80 of row 25 first, and the wrap then needs a row 26, so
  // everything moves up by one. That is why both the ! and the Y of row 25 are looked for in row
  // 24.
  screen::WriteText(s, "!");
  EXPECT_EQ(Row(s, 1), "B");                     // row 1 is gone
  EXPECT_EQ(CellAt(s, 80, 24).Character, '!');  // the last cell moved up with its row
  EXPECT_EQ(CellAt(s, 1, 24).Character, 'Y');
  EXPECT_EQ(Row(s, 25), "");
  EXPECT_EQ(CellAt(s, 1, 25).Background, 4);  // the new row is blank in the current colours
  EXPECT_EQ(s.CursorColumn, 1);
  EXPECT_EQ(s.CursorRow, 25);
}

TEST(ScreenWrite, LineFeedAndCarriageReturn) {
  Screen s;
  screen::MoveCursor(s, 10, 5);
  screen::WriteText(s, "\n");
  EXPECT_EQ(s.CursorColumn, 10);  // line feed keeps the column
  EXPECT_EQ(s.CursorRow, 6);
  screen::WriteText(s, "\r");
  EXPECT_EQ(s.CursorColumn, 1);
  EXPECT_EQ(s.CursorRow, 6);

  Screen bottom = MarkedScreen();
  screen::MoveCursor(bottom, 7, 25);
  screen::WriteText(bottom, "\n");
  EXPECT_EQ(Row(bottom, 1), "B");
  EXPECT_EQ(Row(bottom, 24), "Y");
  EXPECT_EQ(Row(bottom, 25), "");
  EXPECT_EQ(bottom.CursorColumn, 7);
  EXPECT_EQ(bottom.CursorRow, 25);

  // Carriage return goes to column 1, and line feed on row 25 scrolls again. The row left blank by
  // the first scroll is now row 24, and the text lands in the new row 25.
  screen::WriteText(bottom, "\r\nend");
  EXPECT_EQ(Row(bottom, 24), "");
  EXPECT_EQ(Row(bottom, 25), "end");
}

TEST(ScreenWrite, BackspaceMovesLeftWithoutErasingNeverPastColumn1) {
  Screen s;
  screen::MoveCursor(s, 1, 2);
  // After "abc" the cursor is in column 4, and backspace takes it to column 3, on the c. The X
  // written next replaces that c.
  screen::WriteText(s, "abc\b");
  EXPECT_EQ(s.CursorColumn, 3);
  EXPECT_EQ(Row(s, 2), "abc");  // nothing erased
  screen::WriteText(s, "X");
  EXPECT_EQ(Row(s, 2), "abX");

  screen::MoveCursor(s, 1, 3);
  screen::WriteText(s, "\b\b");
  EXPECT_EQ(s.CursorColumn, 1);
  EXPECT_EQ(s.CursorRow, 3);  // no move back to the row above

  // Backspace, blank, backspace erases the character before the cursor.
  screen::MoveCursor(s, 4, 2);
  screen::WriteText(s, "\b \b");
  EXPECT_EQ(Row(s, 2), "ab");
  EXPECT_EQ(s.CursorColumn, 3);
}

TEST(ScreenWrite, BellRingsAndLeavesTheScreenUnchanged) {
  Screen s;
  screen::MoveCursor(s, 5, 5);
  const Screen before = s;
  // WriteText returns the number of bells in the text it was given. The later call that returns 0
  // shows that the count starts anew each time.
  EXPECT_EQ(screen::WriteText(s, "\a\a"), 2);
  EXPECT_EQ(s, before);
  EXPECT_EQ(screen::WriteText(s, "a"), 0);
}

TEST(ScreenWrite, OtherControlBytesAndBoxCharactersAreGlyphs) {
  Screen s;
  // Tab takes one cell and is not expanded, and ESC starts no escape sequence. Five bytes fill
  // five cells, which leaves the cursor in column 6.
  screen::WriteText(s, std::string("\x01\x1b\t\xDA\xC4", 5));
  EXPECT_EQ(CellAt(s, 1, 1).Character, 0x01);
  EXPECT_EQ(CellAt(s, 2, 1).Character, 0x1B);
  EXPECT_EQ(CellAt(s, 3, 1).Character, 0x09);
  EXPECT_EQ(CellAt(s, 4, 1).Character, 0xDA);
  EXPECT_EQ(CellAt(s, 5, 1).Character, 0xC4);
  EXPECT_EQ(s.CursorColumn, 6);
}

TEST(ScreenCursor, MovesOffTheScreenAreIgnored) {
  struct Case {
    int Column, Row;
    bool Moves;
  };
  const Case cases[] = {
      {1, 1, true},   {80, 25, true}, {0, 5, false},  {81, 5, false},
      {5, 0, false},  {5, 26, false}, {-1, -1, false}, {80, 1, true},
  };
  for (const Case& c : cases) {
    Screen s;
    // Starting in the middle of the screen tells an ignored move from one that is clamped to the
    // edge or sent home. A move with one bad coordinate must leave both as they were.
    screen::MoveCursor(s, 40, 12);
    screen::MoveCursor(s, c.Column, c.Row);
    SCOPED_TRACE(testing::Message() << "move to " << c.Column << "," << c.Row);
    EXPECT_EQ(s.CursorColumn, c.Moves ? c.Column : 40);
    EXPECT_EQ(s.CursorRow, c.Moves ? c.Row : 12);
  }
}

TEST(ScreenClear, BlanksInCurrentColoursAndHomesTheCursor) {
  Screen s = MarkedScreen();
  screen::MoveCursor(s, 30, 15);
  // The colours are set after the marks are made, so cells still in the old colours would show
  // that the clear had missed them.
  screen::SetForeground(s, 14);
  screen::SetBackground(s, 1);
  screen::ClearScreen(s);
  for (const screen::Cell& cell : s.Cells) {
    ASSERT_EQ(cell, (screen::Cell{' ', 14, 1}));
  }
  EXPECT_EQ(s.CursorColumn, 1);
  EXPECT_EQ(s.CursorRow, 1);
}

TEST(ScreenColours, OnlyTheLowFourBitsCount) {
  Screen s;
  // 0x8C keeps 0x0C and 0x13 keeps 0x03. This holds the colours within 0 to 15, the range that one
  // hex digit in the screen file can show.
  screen::SetForeground(s, 0x8C);  // blink bit set
  screen::SetBackground(s, 0x13);
  EXPECT_EQ(s.Foreground, 0x0C);
  EXPECT_EQ(s.Background, 0x03);
}

}  // namespace
