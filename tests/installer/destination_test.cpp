// The destination drive and directory: the free-space test at its limit,
// the keys the drive prompt takes and ignores, the names in use, the
// 11-character limit and the typed-name loop, through the real deployr;
// NextDirName's counting in process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "installer/destination.h"
#include "tests/common/test_files.h"
#include "tests/installer/deployr_run.h"

namespace installer_testing {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kPrompt = "Enter Destination Drive Letter (ESC to quit)> ";
constexpr const char* kAskName = "Enter New Directory Name WITHOUT Slashes ";

// The source floppy on A: and destination drives of the test's choice.
struct Machine {
  explicit Machine(const std::string& description) { WriteBytes(Source / "zephyr_q.inc", description); }
  TempDir Source;
  std::string Map(const std::string& more) const { return "A=" + Source.Path + ";" + more; }
};

std::string Drive(char letter, const TempDir& dir, const std::string& options = "") {
  return std::string(1, letter) + "=" + dir.Path + (options.empty() ? "" : "," + options);
}

void ExpectScreen(const DeployrRun& run, const ScreenPen& expected) {
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError << "\n" << run.Output;
  const std::string difference = CompareScreens(expected.Image, run.Screen);
  EXPECT_TRUE(difference.empty()) << difference;
}

TEST(DestinationDrive, FreeSpaceMustReachTheRequirementExactly) {
  // The default requirement of 2 megabytes is 2,000,000 bytes.
  {
    Machine machine("SHOW.PAK\r\n");
    TempDir d;
    const DeployrRun run = RunDeployr({machine.Map(Drive('D', d, "size=2000000")), "", {}, "D"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(StatusText(run.Screen, 18), "Installing in directory: D:\\SHOW");
    EXPECT_TRUE(fs::is_directory(d / "SHOW"));
  }
  {
    Machine machine("SHOW.PAK\r\n");
    TempDir d;
    const DeployrRun run = RunDeployr({machine.Map(Drive('D', d, "size=1999999")), "", {}, "D\x1b"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;  // refused, asked again, ESC
    EXPECT_EQ(StatusText(run.Screen, 18), "Source disk is floppy drive A:");
    EXPECT_EQ(StatusText(run.Screen, 20), std::string(kPrompt).substr(0, 45));
    EXPECT_FALSE(fs::exists(d / "SHOW"));
  }
  {
    // Refused, then another drive; an unmapped drive is refused the same way.
    Machine machine("SHOW.PAK\r\n");
    TempDir d;
    TempDir e;
    const DeployrRun run = RunDeployr(
        {machine.Map(Drive('D', d, "size=1999999") + ";" + Drive('E', e, "size=2000000")), "", {}, "DQE"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(StatusText(run.Screen, 18), "Installing in directory: E:\\SHOW");
    EXPECT_TRUE(fs::is_directory(e / "SHOW"));
  }
}

TEST(DestinationDrive, RequirementAbove2147MegabytesRefusesEveryDrive) {
  // A DOS drive never reports more than 2,147,483,647 free bytes (a 4 GB
  // disk included): 2147 megabytes fit, 2148 and more can never be met.
  struct Case {
    const char* Megabytes;
    bool Accepted;
  } cases[] = {{"2147", true}, {"2148", false}, {"4295", false}, {"2147483647", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Megabytes);
    Machine machine(std::string("SHOW.PAK\r\n") + c.Megabytes + "\r\n");
    TempDir d;
    const DeployrRun run = RunDeployr({machine.Map(Drive('D', d, "size=4G")), "", {}, "D\x1b"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(fs::is_directory(d / "SHOW"), c.Accepted);
  }
  // The refusal names the requirement; at 59 characters it runs over the
  // frame, and the prompt that follows blanks only columns 16 to 67.
  Machine machine("SHOW.PAK\r\n2147483647\r\n");
  TempDir d;
  const DeployrRun run = RunDeployr({machine.Map(Drive('D', d, "size=4G")), "", {}, "D\x1b"});
  ScreenPen expected = BannerPen();
  DrawStatus(expected, "Searching for SOURCE disk drive", 0);
  DrawStatus(expected, "Source disk is floppy drive A:", -2);
  DrawStatus(expected, kPrompt, 0);
  DrawStatus(expected, "Drive D unavailable or has less than 2147483647M Free Space", 0);
  DrawStatus(expected, kPrompt, 0);
  ExpectScreen(run, expected);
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
    Machine machine("SHOW.PAK\r\n");
    TempDir d;
    TempDir h;
    WriteBytes(d / "SHOW", "");
    WriteBytes(h / "SHOW", "");
    const DeployrRun run = RunDeployr({machine.Map(Drive('D', d) + ";" + Drive('H', h)), "", {}, c.Keys});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(StatusText(run.Screen, 18), std::string("Destination drive = ") + c.Letter);
    EXPECT_EQ(StatusText(run.Screen, 20), std::string("Cannot Make Path ") + c.Letter + ":\\SHOW");
  }
}

TEST(TargetDirectory, NamesInUseAreCountedUpwards) {
  struct Case {
    const char* Name;
    std::vector<std::string> Directories;
    std::vector<std::string> Files;
    const char* LastTried;  // row 20 at the end
    const char* Created;
  } cases[] = {
      {"free at once", {}, {}, "", "SHOW"},
      {"directory in use", {"SHOW"}, {}, "Trying Path: D:\\SHOW", "SHOW1"},
      {"two in use", {"SHOW", "SHOW1"}, {}, "Trying Path: D:\\SHOW1", "SHOW2"},
      {"removal batch of an earlier installation", {}, {"SHOW.bat"}, "Trying Path: D:\\SHOW", "SHOW1"},
      {"a file of another extension is not in use", {}, {"SHOW.TXT"}, "", "SHOW"},
      {"counter with leading zeros", {"SHOW09"}, {}, "", "SHOW09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Machine machine(std::string(c.Created) == "SHOW09" ? "SHOW09.PAK\r\n" : "SHOW.PAK\r\n");
    TempDir d;
    for (const std::string& directory : c.Directories) fs::create_directory(d / directory);
    for (const std::string& file : c.Files) WriteBytes(d / file, "@echo off\r\n");
    const DeployrRun run = RunDeployr({machine.Map(Drive('D', d)), "", {}, "D"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    if (std::string(c.Created) == "SHOW09") {
      // SHOW09 in use: the next name keeps the counter's width.
      EXPECT_EQ(StatusText(run.Screen, 20), "Trying Path: D:\\SHOW09");
      EXPECT_EQ(StatusText(run.Screen, 18), "Installing in directory: D:\\SHOW10");
      EXPECT_TRUE(fs::is_directory(d / "SHOW10"));
      continue;
    }
    EXPECT_EQ(StatusText(run.Screen, 20), c.LastTried);
    EXPECT_EQ(StatusText(run.Screen, 18), std::string("Installing in directory: D:\\") + c.Created);
    EXPECT_TRUE(fs::is_directory(d / c.Created));
  }
}

TEST(TargetDirectory, WriteProtectedDriveCannotTakeTheDirectory) {
  // No name is in use (none takes files), and the first cannot be made.
  Machine machine("SHOW.PAK\r\n");
  TempDir d;
  const DeployrRun run = RunDeployr({machine.Map(Drive('D', d, "ro")), "", {}, "D"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(StatusText(run.Screen, 20), "Cannot Make Path D:\\SHOW");
}

TEST(TargetDirectory, ReadOnlyDirectoryIsNotInUseAndCannotBeMade) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  Machine machine("SHOW.PAK\r\n");
  TempDir d;
  fs::create_directory(d / "SHOW");
  ::chmod((d / "SHOW").c_str(), 0555);
  const DeployrRun run = RunDeployr({machine.Map(Drive('D', d)), "", {}, "D"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(StatusText(run.Screen, 20), "Cannot Make Path D:\\SHOW");
}

TEST(TargetDirectory, ElevenCharacterLimitAndTheTypedNameLoop) {
  // Row 20 at the end: the last "Trying Path: ", or the last prompt with
  // the typed answer echoed one blank column behind it.
  const std::string ask = std::string(kAskName) + " ";
  struct Case {
    const char* Name;
    const char* Description;
    std::vector<std::string> InUse;
    std::string Keys;  // after the drive letter
    std::string Row20;
    const char* Created;
  } cases[] = {
      {"eight characters fit", "ABCDEFGH.PAK\r\n", {}, "", "", "ABCDEFGH"},
      {"nine characters: asked at once", "ABCDEFGHI.PAK\r\n", {}, "NEW\r", ask + "NEW", "NEW"},
      {"SHOW9999 in use: SHOW10000 is too long", "SHOW9999.PAK\r\n", {"SHOW9999"}, "NEW\r", ask + "NEW", "NEW"},
      {"empty line: the root is in use, so 1", "ABCDEFGHI.PAK\r\n", {}, "\r", "Trying Path: D:\\", "1"},
      {"empty line with 1 in use", "ABCDEFGHI.PAK\r\n", {"1"}, "\r", "Trying Path: D:\\1", "2"},
      {"typed name in use is counted", "ABCDEFGHI.PAK\r\n", {"SHOW"}, "SHOW\r", "Trying Path: D:\\SHOW", "SHOW1"},
      {"typed backslash is not doubled", "ABCDEFGHI.PAK\r\n", {}, "\\SHOW\r", ask + "\\SHOW", "SHOW"},
      {"typed name too long: asked again", "ABCDEFGHI.PAK\r\n", {}, "ABCDEFGHIJ\rX\r", ask + "X", "X"},
      {"typed name edited with backspace", "ABCDEFGHI.PAK\r\n", {}, "XY\bZ\r", ask + "XZ", "XZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Machine machine(c.Description);
    TempDir d;
    for (const std::string& directory : c.InUse) fs::create_directory(d / directory);
    const DeployrRun run = RunDeployr({machine.Map(Drive('D', d)), "", {}, "D" + c.Keys});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(StatusText(run.Screen, 18), std::string("Installing in directory: D:\\") + c.Created);
    EXPECT_EQ(StatusText(run.Screen, 20), c.Row20);
    EXPECT_TRUE(fs::is_directory(d / c.Created));
  }
}

TEST(TargetDirectory, EndOfTheKeysWhileANameIsTypedIsTheRunTimesReport) {
  Machine machine("ABCDEFGHI.PAK\r\n");
  TempDir d;
  const DeployrRun run = RunDeployr({machine.Map(Drive('D', d)), "", {}, "DNE"});
  EXPECT_EQ(run.ExitCode, 100) << run.Output;
  // The report stands behind the echoed "NE" (the output is the screen's text).
  EXPECT_NE(RowText(run.Screen, 20, 16).find(std::string(kAskName) + " NERuntime error 100 at "), std::string::npos)
      << run.Output;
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
