// The destination drive and directory, in process on an emulated machine
// with keys from a file: the free-space test at its limit, the keys the
// drive prompt takes and ignores, the names in use, the 11-character limit
// and the typed-name loop, each checked on the screen the two steps leave
// (rows 18 and 20) and on the disk; NextDirName's counting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "installer/destination.h"
#include "installer/installer_state.h"
#include "platform/dos/runtime.h"
#include "support/probes.h"
#include "tests/common/test_files.h"
#include "tests/installer/deployr_run.h"
#include "tests/installer/screen_machine.h"

namespace installer_testing {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kPrompt = "Enter Destination Drive Letter (ESC to quit)> ";
constexpr const char* kAskName = "Enter New Directory Name WITHOUT Slashes ";

std::string Drive(char letter, const TempDir& dir, const std::string& options = "") {
  return std::string(1, letter) + "=" + dir.Path + (options.empty() ? "" : "," + options);
}

struct Outcome {
  ScreenImage Screen;
  int ExitCode = -1;  // -1: the directory was entered and the steps returned
};

// The drive prompt and the directory loop, as the main sequence runs them
// after the description file named the demo.
Outcome RunDestination(const std::string& demoName, std::int32_t megabytes, const std::string& drives,
                       const std::string& keys) {
  ScreenMachine machine(640, keys, drives);
  StartSupportLibrary();
  Installer = InstallerState{};
  Installer.RequiredMegabytes = megabytes;
  Installer.DemoName = std::string_view(demoName);
  Installer.PreferredDir = ShortText("\\") + Installer.DemoName;
  Outcome outcome;
  try {
    ChooseDestDrive();
    ChooseAndEnterTargetDir();
  } catch (const runtime::ProgramEnd& end) {
    outcome.ExitCode = end.ExitCode;
  }
  outcome.Screen = machine.Finish();
  return outcome;
}

void ExpectScreen(const ScreenImage& actual, const ScreenPen& expected) {
  const std::string difference = CompareScreens(expected.Image, actual);
  EXPECT_TRUE(difference.empty()) << difference;
}

TEST(DestinationDrive, FreeSpaceMustReachTheRequirementExactly) {
  // The default requirement of 2 megabytes is 2,000,000 bytes.
  {
    TempDir d;
    const Outcome run = RunDestination("SHOW", 2, Drive('D', d, "size=2000000"), "D");
    EXPECT_EQ(run.ExitCode, -1);
    EXPECT_EQ(StatusText(run.Screen, 18), "Installing in directory: D:\\SHOW");
    EXPECT_TRUE(fs::is_directory(d / "SHOW"));
  }
  {
    // Refused, asked again, ESC: the refusal (now under the prompt) named
    // the figure 2, and nothing was made.
    TempDir d;
    const Outcome run = RunDestination("SHOW", 2, Drive('D', d, "size=1999999"), "D\x1b");
    EXPECT_EQ(run.ExitCode, 0);
    ScreenPen expected;
    DrawStatus(expected, kPrompt, 0);
    DrawStatus(expected, "Drive D unavailable or has less than 2M Free Space", 0);
    DrawStatus(expected, kPrompt, 0);
    ExpectScreen(run.Screen, expected);
    EXPECT_FALSE(fs::exists(d / "SHOW"));
  }
  {
    // Refused, then a drive that is not there (refused the same way), then another.
    TempDir d;
    TempDir e;
    const Outcome run =
        RunDestination("SHOW", 2, Drive('D', d, "size=1999999") + ";" + Drive('E', e, "size=2000000"), "DQE");
    EXPECT_EQ(run.ExitCode, -1);
    ScreenPen expected;
    DrawStatus(expected, kPrompt, 0);
    DrawStatus(expected, "", 0);
    DrawStatus(expected, "Destination drive = E", -2);
    DrawStatus(expected, "Installing in directory: E:\\SHOW", -2);
    ExpectScreen(run.Screen, expected);
    EXPECT_TRUE(fs::is_directory(e / "SHOW"));
  }
}

TEST(DestinationDrive, RequirementAbove2147MegabytesRefusesEveryDrive) {
  // A DOS drive never reports more than 2,147,483,647 free bytes (a 4 GB
  // disk included): 2147 megabytes fit, 2148 and more can never be met.
  struct Case {
    std::int32_t Megabytes;
    bool Accepted;
  } cases[] = {{2147, true}, {2148, false}, {4295, false}, {2147483647, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Megabytes);
    TempDir d;
    const Outcome run = RunDestination("SHOW", c.Megabytes, Drive('D', d, "size=4G"), "D\x1b");
    EXPECT_EQ(run.ExitCode, c.Accepted ? -1 : 0);
    EXPECT_EQ(fs::is_directory(d / "SHOW"), c.Accepted);
  }
  // The refusal names the requirement; at 59 characters it runs over the
  // frame's place, and the prompt that follows blanks only columns 16 to 67.
  TempDir d;
  const Outcome run = RunDestination("SHOW", 2147483647, Drive('D', d, "size=4G"), "D\x1b");
  ScreenPen expected;
  DrawStatus(expected, kPrompt, 0);
  DrawStatus(expected, "Drive D unavailable or has less than 2147483647M Free Space", 0);
  DrawStatus(expected, kPrompt, 0);
  ExpectScreen(run.Screen, expected);
  EXPECT_EQ(RowText(run.Screen, 20, 68).substr(0, 7), "e Space");
}

TEST(DestinationDrive, KeysTakenAndIgnoredAtThePrompt) {
  // Each destination root holds a file SHOW, so the name cannot be made
  // and row 18 keeps the drive that was taken.
  struct Case {
    const char* Name;
    std::string Keys;
    char Letter;
  } cases[] = {
      {"upper case", "D", 'D'},
      {"lower case", "d", 'D'},
      {"digits, blanks, punctuation, Enter, backspace, DEL", std::string("1 ,-;\r\b\x7f") + "d", 'D'},
      {"up arrow: the zero, then its scan code 48h as H", std::string("\x00\x48", 2), 'H'},
      {"F1: the zero, then scan code 3Bh (';') ignored", std::string("\x00\x3b", 2) + "d", 'D'},
      {"lower case h", "h", 'H'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir d;
    TempDir h;
    WriteBytes(d / "SHOW", "");
    WriteBytes(h / "SHOW", "");
    const Outcome run = RunDestination("SHOW", 2, Drive('D', d) + ";" + Drive('H', h), c.Keys);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(StatusText(run.Screen, 18), std::string("Destination drive = ") + c.Letter);
    EXPECT_EQ(StatusText(run.Screen, 20), std::string("Cannot Make Path ") + c.Letter + ":\\SHOW");
  }
}

TEST(TargetDirectory, NamesInUseAreCountedUpwards) {
  struct Case {
    const char* Name;
    const char* DemoName;
    std::vector<std::string> Directories;
    std::vector<std::string> Files;
    std::vector<std::string> Tried;  // each "Trying Path: " in turn
    const char* Created;
  } cases[] = {
      {"free at once", "SHOW", {}, {}, {}, "SHOW"},
      {"directory in use", "SHOW", {"SHOW"}, {}, {"D:\\SHOW"}, "SHOW1"},
      {"two in use", "SHOW", {"SHOW", "SHOW1"}, {}, {"D:\\SHOW", "D:\\SHOW1"}, "SHOW2"},
      {"removal batch of an earlier installation", "SHOW", {}, {"SHOW.bat"}, {"D:\\SHOW"}, "SHOW1"},
      {"batch of SHOW1 and directory SHOW", "SHOW", {"SHOW"}, {"SHOW1.BAT"}, {"D:\\SHOW", "D:\\SHOW1"}, "SHOW2"},
      {"a file of another extension is not in use", "SHOW", {}, {"SHOW.TXT"}, {}, "SHOW"},
      {"counter keeps its width", "SHOW09", {"SHOW09"}, {}, {"D:\\SHOW09"}, "SHOW10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir d;
    for (const std::string& directory : c.Directories) fs::create_directory(d / directory);
    for (const std::string& file : c.Files) WriteBytes(d / file, "@echo off\r\n");
    const Outcome run = RunDestination(c.DemoName, 2, Drive('D', d), "D");
    EXPECT_EQ(run.ExitCode, -1);
    // Every name tried is shown on row 20, each over the one before.
    ScreenPen expected;
    DrawStatus(expected, kPrompt, 0);
    DrawStatus(expected, "", 0);
    DrawStatus(expected, "Destination drive = D", -2);
    for (const std::string& tried : c.Tried) DrawStatus(expected, "Trying Path: " + tried, 0);
    DrawStatus(expected, std::string("Installing in directory: D:\\") + c.Created, -2);
    ExpectScreen(run.Screen, expected);
    EXPECT_TRUE(fs::is_directory(d / c.Created));
    EXPECT_EQ(Installer.TargetDir.View(), std::string("D:\\") + c.Created);
  }
}

TEST(TargetDirectory, WriteProtectedDriveCannotTakeTheDirectory) {
  // No name is in use (none takes files), and the first cannot be made.
  TempDir d;
  const Outcome run = RunDestination("SHOW", 2, Drive('D', d, "ro"), "D");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(StatusText(run.Screen, 20), "Cannot Make Path D:\\SHOW");
}

TEST(TargetDirectory, ReadOnlyDirectoryIsNotInUseAndCannotBeMade) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir d;
  fs::create_directory(d / "SHOW");
  ::chmod((d / "SHOW").c_str(), 0555);
  const Outcome run = RunDestination("SHOW", 2, Drive('D', d), "D");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(StatusText(run.Screen, 20), "Cannot Make Path D:\\SHOW");
}

TEST(TargetDirectory, ElevenCharacterLimitAndTheTypedNameLoop) {
  // Row 20 at the end: the last "Trying Path: ", or the last question with
  // the typed answer echoed one blank column behind it.
  const std::string ask = std::string(kAskName) + " ";
  struct Case {
    const char* Name;
    const char* DemoName;
    std::vector<std::string> InUse;
    std::string Keys;  // after the drive letter
    std::string Row20;
    const char* Created;
  } cases[] = {
      {"eight characters fit", "ABCDEFGH", {}, "", "", "ABCDEFGH"},
      {"nine characters: asked at once", "ABCDEFGHI", {}, "NEW\r", ask + "NEW", "NEW"},
      {"SHOW9999 in use: SHOW10000 is too long", "SHOW9999", {"SHOW9999"}, "NEW\r", ask + "NEW", "NEW"},
      {"empty line: the root is in use, so 1", "ABCDEFGHI", {}, "\r", "Trying Path: D:\\", "1"},
      {"empty line with 1 in use", "ABCDEFGHI", {"1"}, "\r", "Trying Path: D:\\1", "2"},
      {"typed name in use is counted", "ABCDEFGHI", {"SHOW"}, "SHOW\r", "Trying Path: D:\\SHOW", "SHOW1"},
      {"typed backslash is not doubled", "ABCDEFGHI", {}, "\\SHOW\r", ask + "\\SHOW", "SHOW"},
      {"typed name too long: asked again", "ABCDEFGHI", {}, "ABCDEFGHIJ\rX\r", ask + "X", "X"},
      {"typed name edited with backspace", "ABCDEFGHI", {}, "XY\bZ\r", ask + "XZ", "XZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir d;
    for (const std::string& directory : c.InUse) fs::create_directory(d / directory);
    const Outcome run = RunDestination(c.DemoName, 2, Drive('D', d), "D" + c.Keys);
    EXPECT_EQ(run.ExitCode, -1);
    EXPECT_EQ(StatusText(run.Screen, 18), std::string("Installing in directory: D:\\") + c.Created);
    EXPECT_EQ(StatusText(run.Screen, 20), c.Row20);
    EXPECT_TRUE(fs::is_directory(d / c.Created));
  }
  // SHOW9999 in use: "Trying Path: " for it, "All Valid...", the question.
  TempDir d;
  fs::create_directory(d / "SHOW9999");
  const Outcome run = RunDestination("SHOW9999", 2, Drive('D', d), "DNEW\r");
  ScreenPen expected;
  DrawStatus(expected, kPrompt, 0);
  DrawStatus(expected, "", 0);
  DrawStatus(expected, "Destination drive = D", -2);
  DrawStatus(expected, "Trying Path: D:\\SHOW9999", 0);
  DrawStatus(expected, "All Valid Directory Names In Use", 0);
  DrawStatus(expected, kAskName, 0);
  expected.WriteLine("NEW");
  DrawStatus(expected, "Installing in directory: D:\\NEW", -2);
  ExpectScreen(run.Screen, expected);
  EXPECT_FALSE(fs::exists(d / "SHOW10000"));
}

TEST(TargetDirectory, EndOfTheKeysWhileANameIsTypedIsTheRunTimesReport) {
  TempDir d;
  const Outcome run = RunDestination("ABCDEFGHI", 2, Drive('D', d), "DNE");
  EXPECT_EQ(run.ExitCode, 100);
  // The report stands behind the echoed "NE".
  EXPECT_EQ(RowText(run.Screen, 20, 16).find(std::string(kAskName) + " NERuntime error 100 at "), 0u);
  EXPECT_TRUE(fs::is_empty(d.Path));
}

TEST(NextDirName, CountsTheTrailingNumberUpwards) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"D:\\SHOW", "D:\\SHOW1"},       {"D:\\SHOW1", "D:\\SHOW2"},
      {"D:\\SHOW9", "D:\\SHOW10"},     {"D:\\SHOW09", "D:\\SHOW10"},
      {"D:\\SHOW0099", "D:\\SHOW0100"}, {"D:\\", "D:\\1"},
      {"", "1"},                         {"A1B2", "A1B3"},
      {"D:\\SHOW-9", "D:\\SHOW-10"},     {"D:\\SHOW000", "D:\\SHOW001"},
      // Counters beyond a 16-bit number count on exactly.
      {"D:\\32767", "D:\\32768"},         {"D:\\99999999", "D:\\100000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(NextDirName(c.In).View(), c.Out) << c.In;
}

}  // namespace
}  // namespace installer_testing
