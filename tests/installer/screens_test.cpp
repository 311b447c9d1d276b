// The screen routines in process, on a headless console whose screen is
// read back through its screen file: the status rows, the frame kinds, the
// pauses the routines take, and the memory probe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "installer/destination.h"
#include "installer/installer_state.h"
#include "installer/main_sequence.h"
#include "installer/screens.h"
#include "platform/console/bios.h"
#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_host.h"
#include "platform/machine/machine.h"
#include "platform/dos/runtime.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"
#include "tests/installer/deployr_run.h"
#include "tests/installer/screen_machine.h"

namespace installer_testing {
namespace {

using testing_support::TempDir;

void ExpectScreen(const ScreenImage& actual, const ScreenPen& expected) {
  const std::string difference = CompareScreens(expected.Image, actual);
  EXPECT_TRUE(difference.empty()) << difference;
}

// Milliseconds of pauses that a call takes.
template <typename Call>
std::uint64_t PauseOf(Call call) {
  const std::uint64_t before = dos::SkippedMilliseconds();
  call();
  return dos::SkippedMilliseconds() - before;
}

TEST(ShowStatus, BlanksFiftyTwoColumnsAndLeavesOneColumnBehind) {
  ScreenMachine machine;
  ScreenPen expected;
  // Something on both rows beforehand, in another colour.
  console::TextColor(2);
  console::TextBackground(1);
  expected.Color(2);
  expected.BackgroundColor(1);
  for (int row : {18, 20}) {
    console::GotoXY(1, row);
    console::Write(std::string(80, '#'));
    expected.GotoXY(1, row);
    expected.Write(std::string(80, '#'));
  }
  EXPECT_EQ(PauseOf([] { ShowStatus("A message forty-six characters long, or so...", 0); }), 200u);
  ShowStatus("Short", 0);  // no trace of the longer one
  ShowStatus("Row eighteen", -2);
  DrawStatus(expected, "A message forty-six characters long, or so...", 0);
  DrawStatus(expected, "Short", 0);
  DrawStatus(expected, "Row eighteen", -2);
  // The colours stay light red on black for what follows.
  EXPECT_EQ(console::CurrentForeground(), 12);
  EXPECT_EQ(console::CurrentBackground(), 0);
  ExpectScreen(machine.Finish(), expected);
}

TEST(ShowStatus, CursorPositions) {
  const struct {
    std::string Message;
    int Column;
    int Row;
  } cases[] = {
      {"Enter Destination Drive Letter (ESC to quit)> ", 63, 20},
      {"", 17, 20},
      {std::string(63, 'x'), 80, 20},  // column 80: still on the screen
      {std::string(64, 'x'), 80, 20},  // column 81 is off the screen: the cursor stays behind the text
      {std::string(70, 'x'), 6, 21},   // 65 on row 20, 5 on row 21; column 87 is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message.size());
    ScreenMachine machine;
    ShowStatus(ShortText(c.Message), 0);
    ScreenPen expected;
    DrawStatus(expected, c.Message, 0);
    const ScreenImage actual = machine.Finish();
    ExpectScreen(actual, expected);
    EXPECT_EQ(actual.CursorColumn, c.Column);
    EXPECT_EQ(actual.CursorRow, c.Row);
  }
}

TEST(DrawFrame, KindsAndEmptyRanges) {
  ScreenMachine machine;
  console::TextColor(5);
  DrawFrame('b', 2, 2, 6, 5);
  DrawFrame('m', 2, 8, 6, 20);   // one row only, whatever the bottom
  DrawFrame('b', 10, 2, 11, 3);  // corners only: no fill, no sides
  DrawFrame('m', 10, 8, 11, 8);
  DrawFrame('x', 20, 2, 30, 6);  // nothing
  DrawFrame('B', 20, 2, 30, 6);
  ScreenPen expected;
  expected.Color(5);
  expected.GotoXY(2, 2);
  expected.Write(std::string{kTopLeft, kHorizontal, kHorizontal, kHorizontal, kTopRight});
  for (int row : {3, 4}) {
    expected.GotoXY(2, row);
    expected.Write(std::string{kVertical});
    expected.GotoXY(6, row);
    expected.Write(std::string{kVertical});
  }
  expected.GotoXY(2, 5);
  expected.Write(std::string{kBottomLeft, kHorizontal, kHorizontal, kHorizontal, kBottomRight});
  expected.GotoXY(2, 8);
  expected.Write(std::string{kLeftTee, kHorizontal, kHorizontal, kHorizontal, kRightTee});
  expected.GotoXY(10, 2);
  expected.Write(std::string{kTopLeft, kTopRight});
  expected.GotoXY(10, 3);
  expected.Write(std::string{kBottomLeft, kBottomRight});
  expected.GotoXY(10, 8);
  expected.Write(std::string{kLeftTee, kRightTee});
  // The cursor is wherever the last drawing left it.
  expected.GotoXY(console::WhereX(), console::WhereY());
  ExpectScreen(machine.Finish(), expected);
}

TEST(ShowBanner, TakesSixAndAHalfSeconds) {
  ScreenMachine machine;
  EXPECT_EQ(PauseOf(ShowBanner), 6500u);
  ExpectScreen(machine.Finish(), BannerPen());
}

TEST(ShowInstructions, EightCharacterNameStandsAboveDeinstal) {
  ScreenMachine machine;
  ShowBanner();
  EXPECT_EQ(PauseOf([] { ShowInstructions("D:\\", "ABCDEFGH", "D:\\ABCDEFGH"); }), 0u);
  // No argument: the "prevents auto-start" wording.
  ScreenPen expected = BannerPen();
  DrawInstructions(expected, false, "D:\\", "ABCDEFGH", "D:\\ABCDEFGH");
  EXPECT_EQ(console::CurrentForeground(), 2);
  const ScreenImage actual = machine.Finish();
  ExpectScreen(actual, expected);
  EXPECT_EQ(RowText(actual, 10, 35).substr(0, 8), "ABCDEFGH");
  EXPECT_EQ(RowText(actual, 14, 35).substr(0, 8), "DEINSTAL");
}

TEST(CheckMemory, NeedsTheLastByteOf640KAndRestoresIt) {
  const struct {
    std::uint32_t Kb;
    bool Present;
  } cases[] = {{640, true}, {1024, true}, {639, false}, {512, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kb);
    ScreenMachine machine(c.Kb);
    bios::PokeByte(0x9000, 0xFFFF, 0x5A);
    const std::uint8_t before = bios::PeekByte(0x9000, 0xFFFF);
    EXPECT_EQ(CheckMemory(), c.Present);
    EXPECT_EQ(bios::PeekByte(0x9000, 0xFFFF), before);
  }
}

// Pauses of a call that may end the program.
template <typename Call>
std::uint64_t PauseUntilEnd(Call call, int& exitCode) {
  const std::uint64_t before = dos::SkippedMilliseconds();
  exitCode = -1;
  try {
    call();
  } catch (const runtime::ProgramEnd& end) {
    exitCode = end.ExitCode;
  }
  return dos::SkippedMilliseconds() - before;
}

TEST(Destination, PausesOfARefusalAndOfTheTypedNameLoop) {
  {
    // D has 1,999,999 free bytes: prompt 200, refusal 200 and 2800, prompt 200, ESC.
    TempDir d;
    ScreenMachine machine(640, "D\x1b", "D=" + d.Path + ",size=1999999");
    Installer.RequiredMegabytes = 2;
    int exitCode = 0;
    EXPECT_EQ(PauseUntilEnd(ChooseDestDrive, exitCode), 3400u);
    EXPECT_EQ(exitCode, 0);
    // The refusal is gone under the prompt, and the prompt waits behind it.
    ScreenPen expected;
    DrawStatus(expected, "Enter Destination Drive Letter (ESC to quit)> ", 0);
    DrawStatus(expected, "Drive D unavailable or has less than 2M Free Space", 0);
    DrawStatus(expected, "Enter Destination Drive Letter (ESC to quit)> ", 0);
    ExpectScreen(machine.Finish(), expected);
  }
  {
    // A name too long at once: "All Valid..." 200 and 1800, the question
    // 200, then the keys end while the name is typed.
    TempDir d;
    ScreenMachine machine(640, "", "D=" + d.Path);
    Installer.PreferredDir = "\\ABCDEFGHI";
    Installer.DestDrive = 4;
    int exitCode = 0;
    EXPECT_EQ(PauseUntilEnd(ChooseAndEnterTargetDir, exitCode), 2200u);
    EXPECT_EQ(exitCode, 100);
  }
  {
    // The typed name is made and becomes the current drive and directory.
    TempDir d;
    ScreenMachine machine(640, "X\r", "D=" + d.Path);
    Installer.PreferredDir = "\\ABCDEFGHI";
    Installer.DestDrive = 4;
    ChooseAndEnterTargetDir();
    EXPECT_EQ(Installer.TargetDir.View(), "D:\\X");
    EXPECT_EQ(Installer.PreferredDir.View(), "X");
    // D:\X is the current drive and directory.
    std::string directory;
    EXPECT_EQ(dos::GetCurrentDirectory(0, directory), 0);
    EXPECT_EQ(dos::CurrentDrive(), 3);
    EXPECT_EQ(directory, "X");
  }
}

}  // namespace
}  // namespace installer_testing
