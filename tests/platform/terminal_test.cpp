// Drawing the screen on a terminal: the ANSI sequences sent for changes.
#include "platform/terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using testing::HasSubstr;

TEST(TerminalDrawing, PcColoursAsAnsiColours) {
  const int expected[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(terminal::AnsiForeground(static_cast<std::uint8_t>(colour)), expected[colour]) << colour;
  }
}

TEST(TerminalDrawing, SendsOnlyChangedCellsAndTheCursor) {
  terminal::TerminalOutput output;
  terminal::StartOutput(output, -1, true);
  screen::Screen s;
  terminal::RenderChanges(output, s);
  // The outermost program clears the terminal, then draws every cell once.
  EXPECT_EQ(output.Pending.rfind("\x1b[?7l\x1b[0m\x1b[H\x1b[2J", 0), 0u);  // auto-wrap off, clear
  EXPECT_EQ(std::count(output.Pending.begin(), output.Pending.end(), ' '), 80 * 25);
  EXPECT_EQ(output.Pending.find("\x1b[?1049h"), std::string::npos);  // no alternate screen
  output.Pending.clear();

  terminal::RenderChanges(output, s);
  EXPECT_EQ(output.Pending, "");  // nothing changed

  screen::SetForeground(s, 4);
  screen::MoveCursor(s, 13, 3);
  screen::WriteText(s, "\xDA\xC4");
  screen::SetForeground(s, 12);
  screen::WriteText(s, "x\a");
  screen::MoveCursor(s, 63, 20);
  output.Bells = 1;
  terminal::RenderChanges(output, s);
  EXPECT_EQ(output.Pending,
            "\x1b[?25l"         // cursor hidden while drawing
            "\x1b[3;13H"        // to the first changed cell
            "\x1b[31;40m┌─"     // red on black
            "\x1b[91;40mx"      // light red
            "\x1b[20;63H"       // the DOS cursor
            "\x1b[?25h"
            "\a");
  output.Pending.clear();

  // The last column leaves the terminal's position unknown: the next cell moves there.
  screen::MoveCursor(s, 80, 1);
  screen::WriteText(s, "ab");
  terminal::RenderChanges(output, s);
  EXPECT_THAT(output.Pending, HasSubstr("\x1b[1;80Ha\x1b[2;1Hb"));
}

TEST(TerminalDrawing, NestedProgramRedrawsWithoutClearing) {
  terminal::TerminalOutput output;
  terminal::StartOutput(output, -1, false);
  screen::Screen s;
  screen::WriteText(s, "handed over");
  terminal::RenderChanges(output, s);
  EXPECT_EQ(output.Pending.find("\x1b[2J"), std::string::npos);
  EXPECT_THAT(output.Pending, HasSubstr("handed over"));
  EXPECT_EQ(std::count(output.Pending.begin(), output.Pending.end(), ' '), 80 * 25 - 10);
}

TEST(TerminalDrawing, HandsTheTerminalOverInItsOrdinaryStateAndRedrawsAfter) {
  terminal::TerminalOutput output;
  terminal::StartOutput(output, -1, true);
  screen::Screen s;
  screen::WriteText(s, "before");
  terminal::RenderChanges(output, s);
  output.Pending.clear();

  // Suspending writes at once: without a terminal (fd -1) the bytes are dropped.
  terminal::SuspendOutput(output, s);
  EXPECT_EQ(output.Pending, "");
  EXPECT_FALSE(output.ShownValid);

  screen::WriteText(s, " after");
  output.Pending.clear();
  terminal::RenderChanges(output, s);
  EXPECT_THAT(output.Pending, HasSubstr("before after"));  // drawn whole again
  EXPECT_EQ(std::count(output.Pending.begin(), output.Pending.end(), ' '), 80 * 25 - 11);
}

}  // namespace
