// The screen picture tool: a known screen file rendered cell by cell
// (backgrounds, characters in their colours, the cursor), its command line,
// and the README's pictures made again from real runs by the repository's
// script.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console/screen.h"
#include "platform/console/screen_file.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramOutcome;
using testing_support::ReadFileText;
using testing_support::RunHostTool;
using testing_support::TempDir;

// A screen with a few cells of every kind: white on blue at the top left,
// a red box corner, blanks between two yellow words, the characters that
// XML must escape, the last cell, and the cursor.
screen::Screen KnownScreen() {
  screen::Screen s;
  screen::SetForeground(s, 15);
  screen::SetBackground(s, 1);
  screen::WriteText(s, "AB");
  screen::SetBackground(s, 0);
  screen::SetForeground(s, 4);
  screen::MoveCursor(s, 3, 2);
  screen::WriteText(s, "\xDA");
  screen::SetForeground(s, 14);
  screen::MoveCursor(s, 10, 3);
  screen::WriteText(s, "a  b");
  screen::SetForeground(s, 12);
  screen::WriteText(s, "<&>");
  // Set in place: writing the last cell would scroll the screen.
  screen::CellAt(s, 80, 25) = screen::Cell{0x01, 10, 4};
  screen::MoveCursor(s, 5, 3);
  return s;
}

TEST(ScreenPicture, EachCellInItsColoursAndTheCursor) {
  TempDir dir;
  std::ofstream(dir / "screen", std::ios::binary) << screen::FormatScreenFile(KnownScreen(), screen::ScreenFileKind::Screen);
  const ProgramOutcome outcome = RunHostTool(BuiltProgram("bin/screensvg"), {dir / "screen", dir / "picture.svg"});
  ASSERT_EQ(outcome.ExitCode, 0) << outcome.Output;
  const std::string svg = ReadFileText(dir / "picture.svg");
  const struct {
    const char* What;
    const char* Line;
  } cases[] = {
      {"the picture, 80 x 25 cells of 9 x 16",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"400\" viewBox=\"0 0 720 400\" "},
      {"the black screen", "<rect x=\"0\" y=\"0\" width=\"720\" height=\"400\" fill=\"#000000\"/>\n"},
      {"two cells on blue", "<rect x=\"0\" y=\"0\" width=\"18\" height=\"16\" fill=\"#0000AA\"/>\n"},
      {"the last cell on red", "<rect x=\"711\" y=\"384\" width=\"9\" height=\"16\" fill=\"#AA0000\"/>\n"},
      {"white characters", "<text x=\"0 9\" y=\"12\" fill=\"#FFFFFF\">AB</text>\n"},
      {"a red box corner", "<text x=\"18\" y=\"28\" fill=\"#AA0000\">┌</text>\n"},
      {"yellow with its blanks", "<text x=\"81 90 99 108\" y=\"44\" fill=\"#FFFF55\">a  b</text>\n"},
      {"escaped for XML", "<text x=\"117 126 135\" y=\"44\" fill=\"#FF5555\">&lt;&amp;&gt;</text>\n"},
      {"a control byte's glyph", "<text x=\"711\" y=\"396\" fill=\"#55FF55\">☺</text>\n"},
      {"the underline cursor in the cell's colour",
       "<rect class=\"cursor\" x=\"36\" y=\"45\" width=\"9\" height=\"2\" fill=\"#AAAAAA\"/>\n"},
  };
  for (const auto& c : cases) EXPECT_NE(svg.find(c.Line), std::string::npos) << c.What << "\n" << svg;
  // Nothing else: one element per background run, character run and the cursor.
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n'), 11) << svg;
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(ScreenPicture, CommandLineAndFilesThatAreNoScreenFiles) {
  TempDir dir;
  std::ofstream(dir / "short") << "cursor 1 1\n";
  const struct {
    std::vector<std::string> Arguments;
    int ExitCode;
    const char* Message;
  } cases[] = {
      {{}, 2, "give a SCREEN_FILE and at most an SVG_FILE"},
      {{"a", "b", "c"}, 2, "give a SCREEN_FILE and at most an SVG_FILE"},
      {{"--colour"}, 2, "unknown option --colour"},
      {{dir / "missing"}, 1, "cannot read"},
      {{dir / "short"}, 1, "is not a screen file"},
  };
  for (const auto& c : cases) {
    const ProgramOutcome outcome = RunHostTool(BuiltProgram("bin/screensvg"), c.Arguments);
    EXPECT_EQ(outcome.ExitCode, c.ExitCode) << c.Message << "\n" << outcome.Output;
    EXPECT_NE(outcome.Output.find(c.Message), std::string::npos) << outcome.Output;
  }
  std::ofstream(dir / "screen", std::ios::binary) << screen::FormatScreenFile(KnownScreen(), screen::ScreenFileKind::Screen);
  const ProgramOutcome unwritable = RunHostTool(BuiltProgram("bin/screensvg"), {dir / "screen", dir / "no/folder/x.svg"});
  EXPECT_EQ(unwritable.ExitCode, 1);
  EXPECT_NE(unwritable.Output.find("cannot write"), std::string::npos) << unwritable.Output;
  // Without SVG_FILE, the picture goes to standard output.
  const ProgramOutcome printed = RunHostTool(BuiltProgram("bin/screensvg"), {dir / "screen"});
  EXPECT_EQ(printed.ExitCode, 0);
  EXPECT_EQ(printed.Output.rfind("<svg ", 0), 0u) << printed.Output;
}

TEST(ScreenPicture, TheReadmePicturesAreThoseOfTodaysPrograms) {
  TempDir out;
  const ProgramOutcome made = RunHostTool("/bin/sh", {std::string(DEPLOYR_SOURCE_DIR) + "/tools/make_screen_pictures.sh",
                                                  DEPLOYR_BINARY_DIR, out.Path});
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  for (const char* name : {"banner.svg", "prompt.svg", "end.svg"}) {
    const std::string committed = ReadFileText(std::string(DEPLOYR_SOURCE_DIR) + "/doc/" + name);
    EXPECT_FALSE(committed.empty()) << name;
    EXPECT_TRUE(ReadFileText(out / name) == committed)
        << name << " differs from the run's: make it again with tools/make_screen_pictures.sh";
  }
  // The three moments: no source disk, the drive prompt, the end.
  EXPECT_NE(ReadFileText(out / "banner.svg").find(">Cannot Find the Install SOURCE Disk<"), std::string::npos);
  EXPECT_NE(ReadFileText(out / "prompt.svg").find(">Enter Destination Drive Letter (ESC to quit)&gt;<"),
            std::string::npos);
  EXPECT_NE(ReadFileText(out / "end.svg").find(">Auxilliary Demo files copied<"), std::string::npos);
}

}  // namespace
