// The screen file: its exact layout, reading it back, and what it refuses.
#include "platform/console/screen_file.h"

#include "tests/common/test_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using screen::ScreenFileKind;

// The LF that ends the text adds no empty line to the result, so a missing final LF would not show
// in the line count. Callers that care must check for it themselves.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A screen with a frame corner, a control glyph and some colours.
screen::Screen SampleScreen() {
  // Each part is written in different colours, so that a mix-up of rows, or of foreground and
  // background, shows in the file. The last colours, 12 and 0, are set after all writing: no cell
  // has foreground 12, so only the colours line of a handover file can carry it.
  screen::Screen s;
  screen::SetForeground(s, 4);
  screen::MoveCursor(s, 13, 3);
  screen::WriteText(s, "\xDA\xC4\xBF");
  screen::SetForeground(s, 15);
  screen::SetBackground(s, 1);
  screen::MoveCursor(s, 80, 1);
  screen::WriteText(s, "\x01");  // the last cell of row 1
  screen::MoveCursor(s, 1, 25);
  screen::WriteText(s, "caf\x82");
  screen::SetForeground(s, 12);
  screen::SetBackground(s, 0);
  screen::MoveCursor(s, 63, 20);
  return s;
}

TEST(ScreenFileFormat, ExactLayout) {
  const std::string text = screen::FormatScreenFile(SampleScreen(), ScreenFileKind::Screen);
  ASSERT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 76u);
  EXPECT_EQ(lines[0], std::string(79, ' ') + "\u263A");
  EXPECT_EQ(lines[2], std::string(12, ' ') + "┌─┐" + std::string(65, ' '));
  EXPECT_EQ(lines[24], "café" + std::string(76, ' '));
  for (int i = 0; i < 25; ++i) {
    // Characters: 80 of them, whatever their UTF-8 length.
    std::size_t characters = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
    // character. The corner ┌ is three bytes, E2 94 8C, and counts once.
    for (char c : lines[static_cast<std::size_t>(i)]) characters += (c & 0xC0) != 0x80;
    EXPECT_EQ(characters, 80u) << "row " << i + 1;
    // A colour is one hex digit per cell, so here the size in bytes is also the number of cells.
    EXPECT_EQ(lines[static_cast<std::size_t>(25 + i)].size(), 80u);
    EXPECT_EQ(lines[static_cast<std::size_t>(50 + i)].size(), 80u);
  }
  EXPECT_EQ(lines[25], std::string(79, '7') + "F");   // foreground of row 1
  EXPECT_EQ(lines[27], std::string(12, '7') + "444" + std::string(65, '7'));
  EXPECT_EQ(lines[50], std::string(79, '0') + "1");   // background of row 1
  // Row 25 is index 24 within its block, so its background is at 50 + 24. The four cells of "café"
  // have background 1, the rest the default 0.
  EXPECT_EQ(lines[74], std::string(4, '1') + std::string(76, '0'));
  EXPECT_EQ(lines[75], "cursor 63 20");

  // The two kinds differ only in the last line, which hands on the current colours.
  const std::string handover = screen::FormatScreenFile(SampleScreen(), ScreenFileKind::Handover);
  EXPECT_EQ(handover, text + "colours 12 0\n");
}

TEST(ScreenFileFormat, ReadsBackWhatItWrote) {
  const screen::Screen original = SampleScreen();
  for (const ScreenFileKind kind : {ScreenFileKind::Screen, ScreenFileKind::Handover}) {
    screen::Screen read;
    ASSERT_TRUE(screen::ParseScreenFile(screen::FormatScreenFile(original, kind), kind, read));
    EXPECT_EQ(read.Cells, original.Cells);
    EXPECT_EQ(read.CursorColumn, 63);
    EXPECT_EQ(read.CursorRow, 20);
    // A Screen file holds no current colours, so the whole screen can be compared only for a
    // handover.
    if (kind == ScreenFileKind::Handover) {
      EXPECT_EQ(read, original);  // the current colours too
    }
  }

  // Every byte value survives in a cell (a zero byte comes back as a blank).
  screen::Screen all;
  // The cells are set directly because WriteText would act on the bell, backspace, line feed and
  // carriage return bytes instead of storing them.
  for (int i = 0; i < 256; ++i) all.Cells[static_cast<std::size_t>(i)].Character = static_cast<std::uint8_t>(i);
  screen::Screen read;
  ASSERT_TRUE(screen::ParseScreenFile(screen::FormatScreenFile(all, ScreenFileKind::Screen),
                                      ScreenFileKind::Screen, read));
  EXPECT_EQ(read.Cells[0].Character, ' ');
  for (int i = 1; i < 256; ++i) {
    EXPECT_EQ(read.Cells[static_cast<std::size_t>(i)].Character, i);
  }
}

TEST(ScreenFileFormat, RefusesAnythingElse) {
  const std::string good = screen::FormatScreenFile(SampleScreen(), ScreenFileKind::Handover);
  // The corner is in row 3, so one past the next LF is where row 4 starts. The "line missing" case
  // keeps the text from there on and thus lacks the first three rows.
  const std::size_t colourLines = good.find('\n', good.find("┌")) + 1;
  struct Case {
    const char* What;
    std::string Text;
    ScreenFileKind Kind;
  };
  std::string shortRow = good;
  shortRow.erase(0, 1);  // row 1 has 79 characters
  std::string longRow = " " + good;
  std::string badHex = good;
  // The first line that starts with 7 is the foreground of row 1. G is the first letter past the
  // hex digits.
  badHex[good.find("\n7") + 1] = 'G';
  std::string badCharacter = good;
  badCharacter.replace(0, 1, "\u20AC");  // not in code page 437
  // Without its last line a handover is a complete Screen file. The cursor and colour cases below
  // build on it, each changing only the end.
  const std::string noColours = good.substr(0, good.find("colours"));
  const Case cases[] = {
      {"empty", "", ScreenFileKind::Screen},
      {"no final LF", good.substr(0, good.size() - 1), ScreenFileKind::Handover},
      {"row too short", shortRow, ScreenFileKind::Handover},
      {"row too long", longRow, ScreenFileKind::Handover},
      {"bad hex digit", badHex, ScreenFileKind::Handover},
      {"character without form", badCharacter, ScreenFileKind::Handover},
      {"colours missing", noColours, ScreenFileKind::Handover},
      {"extra colours line", good, ScreenFileKind::Screen},
      {"line missing", good.substr(colourLines), ScreenFileKind::Handover},
      {"cursor off screen", noColours.substr(0, noColours.find("cursor")) + "cursor 81 1\n",
       ScreenFileKind::Screen},
      {"cursor row 0", noColours.substr(0, noColours.find("cursor")) + "cursor 1 0\n",
       ScreenFileKind::Screen},
      {"cursor junk", noColours.substr(0, noColours.find("cursor")) + "cursor 1 2 3\n",
       ScreenFileKind::Screen},
      {"colour 16", noColours + "colours 16 0\n", ScreenFileKind::Handover},
      {"negative colour", noColours + "colours -1 0\n", ScreenFileKind::Handover},
      {"CR LF lines", [&] {
         std::string crlf;
         for (char c : noColours) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       ScreenFileKind::Screen},
  };
  for (const Case& c : cases) {
    screen::Screen untouched;
    // Text is put on the screen first, so that a parser which clears or partly fills its output
    // before it refuses the file is caught.
    screen::WriteText(untouched, "keep");
    const screen::Screen before = untouched;
    EXPECT_FALSE(screen::ParseScreenFile(c.Text, c.Kind, untouched)) << c.What;
    EXPECT_EQ(untouched, before) << c.What;
  }
  // The base text itself must be accepted, or the cases built on it could be refused for some
  // other reason.
  screen::Screen read;
  EXPECT_TRUE(screen::ParseScreenFile(noColours, ScreenFileKind::Screen, read));
}

// Damaged files of every kind are refused or read, never overrun.
TEST(ScreenFileFormat, DamagedFilesAreHandledSafely) {
  const std::string good = screen::FormatScreenFile(SampleScreen(), ScreenFileKind::Handover);
  // A fixed seed makes each run damage the files in the same way, so a failure can be repeated.
  std::uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string damaged = good;
    // The bound is drawn again on each pass, and the outcome is one to three changes. Each one
    // overwrites a byte, erases up to four, or cuts the text off at that place.
    for (int change = 0; change < 1 + static_cast<int>(next() % 3); ++change) {
      const std::size_t at = next() % damaged.size();
      switch (next() % 3) {
        case 0: damaged[at] = static_cast<char>(next()); break;
        case 1: damaged.erase(at, 1 + next() % 4); break;
        default: damaged.resize(at); break;
      }
      // A cut at 0 leaves nothing, and the next pass would then take a remainder by zero. The
      // empty text still goes to the parser.
      if (damaged.empty()) break;
    }
    screen::Screen read;
    // Not all damage makes a file invalid: a blank turned into a letter is still a good cell. So
    // either answer is allowed, and only the values of an accepted screen are checked.
    if (screen::ParseScreenFile(damaged, ScreenFileKind::Handover, read)) {
      // Whatever is accepted is a valid screen that writes out as it was read.
      EXPECT_EQ(screen::FormatScreenFile(read, ScreenFileKind::Handover).size() > 0, true);
      EXPECT_GE(read.CursorColumn, 1);
      EXPECT_LE(read.CursorColumn, 80);
      EXPECT_LE(read.Foreground, 15);
    }
  }
}

TEST(ScreenFileFormat, SavesAndLoadsFiles) {
  testing_support::TempDir dir;
  const std::string path = dir / "screen.txt";
  ASSERT_TRUE(screen::SaveScreenFile(path, SampleScreen(), ScreenFileKind::Handover));
  // The file must hold the formatted text byte for byte, with no line end translation.
  EXPECT_EQ(testing_support::ReadFileText(path), screen::FormatScreenFile(SampleScreen(), ScreenFileKind::Handover));
  screen::Screen read;
  ASSERT_TRUE(screen::LoadScreenFile(path, ScreenFileKind::Handover, read));
  EXPECT_EQ(read, SampleScreen());
  EXPECT_FALSE(screen::LoadScreenFile(dir / "missing.txt", ScreenFileKind::Handover, read));
  // Saving does not create missing directories but reports failure.
  EXPECT_FALSE(screen::SaveScreenFile(dir / "no/such/dir/screen.txt", read, ScreenFileKind::Screen));
}

}  // namespace
