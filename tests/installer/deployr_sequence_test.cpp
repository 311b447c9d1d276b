// The real deployr, run headless: the banner, the instructions panel in
// each wording, and every end of the exit-code table that the installer's
// first steps own, each checked against the whole expected screen
// (characters, colours and cursor).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/common/test_files.h"
#include "tests/installer/deployr_run.h"

namespace installer_testing {
namespace {

using testing_support::TempDir;

constexpr const char* kPrompt = "Enter Destination Drive Letter (ESC to quit)> ";
constexpr const char* kTerminated = "            Installation terminated";

// A source floppy on A: with a description file and an empty destination D:.
struct Disks {
  explicit Disks(const std::string& description = "SHOW.PAK\r\n3\r\n") {
    WriteBytes(Source / "zephyr_q.inc", description);
  }
  TempDir Source;
  TempDir Destination;
  std::string Map() const { return "A=" + Source.Path + ";D=" + Destination.Path; }
};

void ExpectScreen(const DeployrRun& run, const ScreenPen& expected) {
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError << "\n" << run.Output;
  const std::string difference = CompareScreens(expected.Image, run.Screen);
  EXPECT_TRUE(difference.empty()) << difference;
}

// After the instructions the extraction, the auxiliary files and the batch
// files report on row 20 (and, in debug mode, rows 22 and 23) and move the
// cursor: those rows and the cursor are theirs.
void ExpectScreenUpToInstructions(const DeployrRun& run, const ScreenPen& expected) {
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError << "\n" << run.Output;
  const std::string difference = CompareScreens(expected.Image, run.Screen, {20, 22, 23}, false);
  EXPECT_TRUE(difference.empty()) << difference;
}

// The screen up to the drive prompt, with the source disk on the drive.
ScreenPen UpToPrompt(char sourceLetter = 'A') {
  ScreenPen pen = BannerPen();
  DrawStatus(pen, "Searching for SOURCE disk drive", 0);
  DrawStatus(pen, std::string("Source disk is floppy drive ") + sourceLetter + ":", -2);
  DrawStatus(pen, kPrompt, 0);
  return pen;
}

// Drive D accepted and D:\SHOW created and made current.
ScreenPen UpToInstructions(bool autoStart) {
  ScreenPen pen = UpToPrompt();
  DrawStatus(pen, "", 0);
  DrawStatus(pen, "Destination drive = D", -2);
  DrawStatus(pen, "Installing in directory: D:\\SHOW", -2);
  DrawInstructions(pen, autoStart, "D:\\", "SHOW", "D:\\SHOW");
  return pen;
}

TEST(DeployrSequence, InstructionsWordingFollowsArgumentOne) {
  struct Case {
    std::vector<std::string> Arguments;
    bool AutoStart;
  } cases[] = {
      {{}, false},                  // no launch batch directory
      {{"A:\\"}, true},             // the source root, as starter passes it
      {{"debug"}, false},           // the debug switch is no directory
      {{"A:\\", "debug"}, true},    // debug as argument 2 keeps the directory
      {{"DEBUG"}, true},            // the switch is case-sensitive
      {{"A:\\", "C:\\", "debug"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments.empty() ? std::string("no argument") : c.Arguments[0]);
    Disks disks;
    // The second key answers debug mode's wait before the batch files.
    const DeployrRun run = RunDeployr({disks.Map(), {}, c.Arguments, "D "});
    ExpectScreenUpToInstructions(run, UpToInstructions(c.AutoStart));
    EXPECT_TRUE(std::filesystem::is_directory(disks.Destination / "SHOW"));
  }
}

TEST(DeployrSequence, NormalEndLeavesTheCursorBelowTheFrame) {
  // The sample floppy, copied, installs to the end.
  const std::filesystem::path sample = testing_support::BuiltProgram("disk");
  if (!std::filesystem::exists(sample / "SHOW.exe")) GTEST_SKIP() << "no sample disk in " << sample;
  Disks disks;
  std::filesystem::copy(sample / "zephyr_q.inc", disks.Source / "zephyr_q.inc",
                        std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy(sample / "SHOW.exe", disks.Source / "SHOW.exe");
  const DeployrRun run = RunDeployr({disks.Map(), {}, {"A:\\"}, "D"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  ExpectScreenUpToInstructions(run, UpToInstructions(true));
  EXPECT_EQ(run.Screen.CursorColumn, 1);
  EXPECT_EQ(run.Screen.CursorRow, 24);
}

TEST(DeployrSequence, DebugModeFromArgumentOneOrTwoOnly) {
  // Debug mode waits for a key before the batch files: with no key left
  // the wait meets the end of the keys (the run time's error 100).
  const std::filesystem::path sample = testing_support::BuiltProgram("disk");
  if (!std::filesystem::exists(sample / "SHOW.exe")) GTEST_SKIP() << "no sample disk in " << sample;
  struct Case {
    std::vector<std::string> Arguments;
    int ExitCode;
  } cases[] = {
      {{}, 0},
      {{"debug"}, 100},
      {{"A:\\", "debug"}, 100},
      {{"A:\\", "C:\\", "debug"}, 0},  // argument 3 is never read
      {{"DEBUG"}, 0},                    // exact and case-sensitive
      {{"A:\\", "Debug"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments.empty() ? std::string("no argument") : c.Arguments.back());
    Disks disks;
    std::filesystem::copy(sample / "SHOW.exe", disks.Source / "SHOW.exe");
    const DeployrRun run = RunDeployr({disks.Map(), {}, c.Arguments, "D"});
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
  }
}

TEST(DeployrSequence, DosOneEndsWithTheVersionTextAndCodeZero) {
  struct Case {
    const char* Version;
    const char* Text;
  } cases[] = {
      {"1.10", "DOS 1.10 is too old. DOS 2.0 or newer required."},  // minor 10 reads 10
      {"1.0", "DOS 1.0 is too old. DOS 2.0 or newer required."},
      {"1.25", "DOS 1.25 is too old. DOS 2.0 or newer required."},
      {"0.5", "DOS 0.5 is too old. DOS 2.0 or newer required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    Disks disks;
    const DeployrRun run = RunDeployr({disks.Map(), {std::string("DOS_VERSION=") + c.Version}, {}, ""});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    ScreenPen expected = BannerPen();
    DrawStatus(expected, kTerminated, -2);
    DrawStatus(expected, c.Text, 0);
    ExpectScreen(run, expected);
  }
  // DOS 2.0 is new enough: the sequence reaches the drive prompt.
  Disks disks;
  const DeployrRun run = RunDeployr({disks.Map(), {"DOS_VERSION=2.0"}, {}, "\x1b"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  ExpectScreen(run, UpToPrompt());
}

TEST(DeployrSequence, MemoryBelow640KEndsWithCodeTwo) {
  for (const char* memory : {"512", "639"}) {
    SCOPED_TRACE(memory);
    Disks disks;
    const DeployrRun run = RunDeployr({disks.Map(), {std::string("DOS_MEMORY=") + memory}, {}, ""});
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    ScreenPen expected = BannerPen();
    DrawStatus(expected, kTerminated, -2);
    DrawStatus(expected, "Not enough RAM. Demo requires 640K", 0);
    ExpectScreen(run, expected);
  }
  Disks disks;
  const DeployrRun run = RunDeployr({disks.Map(), {"DOS_MEMORY=640"}, {}, "\x1b"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  ExpectScreen(run, UpToPrompt());
}

TEST(DeployrSequence, NoSourceDiskEndsWithCodeThree) {
  TempDir a;
  TempDir d;
  WriteBytes(a / "zephyr_q.txt", "SHOW.PAK\r\n");  // another name does not count
  const DeployrRun run = RunDeployr({"A=" + a.Path + ";D=" + d.Path, {}, {}, ""});
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  ScreenPen expected = BannerPen();
  DrawStatus(expected, "Searching for SOURCE disk drive", 0);
  DrawStatus(expected, "Cannot Find the Install SOURCE Disk", 0);
  ExpectScreen(run, expected);
}

TEST(DeployrSequence, DescriptionWithoutArchiveLineEndsWithCode99) {
  // The source disk on C: (a hard disk gets the same wording).
  TempDir c;
  WriteBytes(c / "ZEPHYR_Q.INC", "Welcome\r\nDemo.Pak\r\n3\r\n");
  const DeployrRun run = RunDeployr({"C=" + c.Path, {}, {}, ""});
  EXPECT_EQ(run.ExitCode, 99) << run.Output;
  ScreenPen expected = BannerPen();
  DrawStatus(expected, "Searching for SOURCE disk drive", 0);
  DrawStatus(expected, "Source disk is floppy drive C:", -2);
  DrawStatus(expected, "Program archive ???.PAK not on source disk C:", -2);
  DrawStatus(expected, "Check that C: contains source disk w/ .PAK file", 0);
  ExpectScreen(run, expected);
}

TEST(DeployrSequence, EscapeAtTheDrivePromptEndsWithCodeZero) {
  Disks disks;
  const DeployrRun run = RunDeployr({disks.Map(), {}, {}, "\x1b" "D"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  ExpectScreen(run, UpToPrompt());  // nothing more; the cursor behind the prompt, column 63
  EXPECT_EQ(run.Screen.CursorColumn, 63);
  EXPECT_TRUE(std::filesystem::is_empty(disks.Destination.Path));
}

TEST(DeployrSequence, PathThatCannotBeMadeEndsWithCodeZero) {
  // A demo name of nine characters is too long at once; the typed name
  // holds a drive, so the candidate D:\E:\X cannot be made.
  Disks disks("LONGNAME1.PAK\r\n");
  const DeployrRun run = RunDeployr({disks.Map(), {}, {}, "D" "E:\\X\r"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  ScreenPen expected = UpToPrompt();
  DrawStatus(expected, "", 0);
  DrawStatus(expected, "Destination drive = D", -2);
  DrawStatus(expected, "All Valid Directory Names In Use", 0);
  DrawStatus(expected, "Enter New Directory Name WITHOUT Slashes ", 0);
  expected.WriteLine("E:\\X");  // the echo of the typed line, in light red
  DrawStatus(expected, "Cannot Make Path D:\\E:\\X", 0);
  ExpectScreen(run, expected);
  EXPECT_TRUE(std::filesystem::is_empty(disks.Destination.Path));
}

TEST(DeployrSequence, FailedChangeIntoTargetDirEndsWithTheRunTimesReport) {
  // A case-sensitive host can hold a directory SHOW and a file show side by
  // side. The demo name "show" is free (show is a file, show.bat absent);
  // making the path finds the directory SHOW, which accepts files; changing
  // into D:\show then meets the file, and DOS answers path not found (3).
  Disks disks("show.pak\r\n");
  std::filesystem::create_directory(disks.Destination / "SHOW");
  WriteBytes(disks.Destination / "show", "a file\r\n");
  const DeployrRun run = RunDeployr({disks.Map(), {}, {}, "D"});
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError;
  // The report starts behind the last message (column 49 of row 18) and
  // wraps onto row 19; its place is the installer's source line, in
  // whatever form the compiler recorded the source path.
  const std::string report = RowText(run.Screen, 18, 49) + RowText(run.Screen, 19);
  std::smatch place;
  ASSERT_TRUE(
      std::regex_search(report, place, std::regex("^Runtime error 3 at ([^ ]*installer/[a-z_]+\\.cpp:[0-9]+)\\.")))
      << report;
  ScreenPen expected = UpToPrompt();
  DrawStatus(expected, "", 0);
  DrawStatus(expected, "Destination drive = D", -2);
  DrawStatus(expected, "Installing in directory: D:\\show", -2);
  DrawErrorReport(expected, 3, place[1].str());
  ExpectScreen(run, expected);
}

}  // namespace
}  // namespace installer_testing
