// Drawing the screen on a terminal: the ANSI sequences sent for changes.
#include "platform/console/terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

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

TEST(TerminalSize, TheScreenNeedsEightyByTwentyFiveAndSaysSo) {
  const struct {
    int Columns, Rows;
    bool Fits;
  } cases[] = {{80, 25, true}, {79, 25, false}, {80, 24, false}, {60, 20, false}, {132, 50, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(terminal::FitsScreen(c.Columns, c.Rows), c.Fits) << c.Columns << " x " << c.Rows;
  }
  EXPECT_EQ(terminal::TooSmallMessage(60, 20),
            "This program needs a terminal of at least 80 x 25.\r\nThis one is 60 x 20: please make it larger.\r\n");
}

TEST(TerminalExit, TheLastDrawnRowIsTheLowestWithACharacterOrABackground) {
  screen::Screen s;
  EXPECT_EQ(terminal::LastDrawnRow(s), 0);
  screen::MoveCursor(s, 40, 21);
  screen::WriteText(s, "x");
  EXPECT_EQ(terminal::LastDrawnRow(s), 21);
  screen::SetBackground(s, 1);
  screen::MoveCursor(s, 80, 23);
  screen::WriteText(s, " ");  // a blank on blue is drawn too
  EXPECT_EQ(terminal::LastDrawnRow(s), 23);
  screen::SetForeground(s, 14);
  screen::SetBackground(s, 0);
  screen::MoveCursor(s, 1, 25);
  screen::WriteText(s, " ");  // a blank on black is not, whatever its foreground
  EXPECT_EQ(terminal::LastDrawnRow(s), 23);
}

// What FinishOutput sends after the screen itself, through a pipe.
std::string FinishTail(const screen::Screen& s, bool leaveBelow) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  terminal::TerminalOutput output;
  terminal::StartOutput(output, pipeFds[1], false);
  terminal::RenderChanges(output, s);
  output.Pending.clear();  // the screen, drawn already
  terminal::FinishOutput(output, s, leaveBelow);
  ::close(pipeFds[1]);
  std::string sent;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) sent.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeFds[0]);
  return sent;
}

TEST(TerminalExit, TheOutermostProgramLeavesTheCursorBelowTheLastDrawnRow) {
  screen::Screen prompt;  // a frame down to row 21, the cursor at a prompt on row 20
  screen::MoveCursor(prompt, 13, 21);
  screen::WriteText(prompt, "\xC0\xC4\xD9");
  screen::MoveCursor(prompt, 63, 20);
  screen::Screen ended = prompt;  // the cursor already below, in column 1 of row 24
  screen::MoveCursor(ended, 1, 24);
  screen::Screen full = prompt;  // something on the last row: the terminal scrolls one line
  screen::MoveCursor(full, 1, 25);
  screen::WriteText(full, "bottom");
  const struct {
    const char* What;
    const screen::Screen* Screen;
    bool LeaveBelow;
    const char* Tail;
  } cases[] = {
      {"at a prompt", &prompt, true, "\x1b[0m\x1b[?25h\x1b[?7h\x1b[21;1H\r\n"},
      {"already below", &ended, true, "\x1b[0m\x1b[?25h\x1b[?7h"},
      {"the last row drawn", &full, true, "\x1b[0m\x1b[?25h\x1b[?7h\x1b[25;1H\r\n"},
      {"a nested program", &prompt, false, "\x1b[0m\x1b[?25h\x1b[?7h"},
  };
  for (const auto& c : cases) EXPECT_EQ(FinishTail(*c.Screen, c.LeaveBelow), c.Tail) << c.What;
}

TEST(TerminalKind, DrawingNeedsATerminalWithADescription) {
  testing_support::TempDir folder;
  std::filesystem::create_directories(folder / "x");
  std::ofstream(folder / "x/xterm") << "compiled description";
  std::filesystem::create_directories(folder / "6b");  // the letter's code, as some systems keep it
  std::ofstream(folder / "6b/kitty") << "compiled description";
  std::filesystem::create_directories(folder / "d");
  std::ofstream(folder / "d/dumb") << "compiled description";
  const std::vector<std::string> folders = {folder / "missing", folder.Path};
  const struct {
    const char* Term;
    bool Draws;
  } cases[] = {
      {"xterm", true}, {"kitty", true}, {"dumb", false}, {"", false}, {"vt999", false}, {"x/../x/xterm", false},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal::DrawsOn(c.Term, folders), c.Draws) << "TERM=" << c.Term;
  EXPECT_FALSE(terminal::DrawsOn(nullptr));  // TERM unset
}

}  // namespace
