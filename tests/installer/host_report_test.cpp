// What the host is told when deployr stops: the exit codes a user meets,
// each from the real deployr run headless. A run-time error keeps DOS's
// report on the screen and adds one line on standard error that names the
// error in words and what it was about; deployr's own failures (no source
// disk, no archive named, too little memory) say it on the screen only.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/installer/deployr_run.h"
#include "tools/archive_writer.h"

namespace installer_testing {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kPrompt = "Enter Destination Drive Letter (ESC to quit)> ";

// A stored member of `size` bytes.
PackedMember Stored(const std::string& name, std::size_t size) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return testing_support::Stored(name, bytes, false, PackDosDate(1995, 11, 2), PackDosTime(8, 30, 0));
}

// The source floppy on A: (a demo of 1 MB: a small member and a large one)
// and an empty destination on D:.
struct Disks {
  explicit Disks(const std::string& description = "SHOW.PAK\r\n1\r\n") {
    testing_support::WriteDemoFloppy(Source.Path, description,
                                     WriteArcArchive({Stored("README.TXT", 300), Stored("BIG.DAT", 1200000)}));
  }
  TempDir Source;
  TempDir Destination;
};

// The line on the host: the program, the number, the words and the
// subject, and the place as the compiler recorded the source path.
std::string HostLinePattern(int code, const std::string& meaning, const std::string& source) {
  return "^deployr: run-time error " + std::to_string(code) + " \\(" + meaning + "\\) at [^ ]*" + source +
         ":[0-9]+$";
}

// The output's last line (the screen's text comes before it).
std::string LastLine(const std::string& output) {
  std::string text = output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

TEST(HostReport, EachExitCodeAUserMeetsSaysWhatItMeant) {
  struct Case {
    const char* What;
    std::string Description;               // zephyr_q.inc's text ("" none)
    std::string DriveOptions[2];           // A:'s and D:'s options
    std::vector<std::string> Environment;
    std::string Keys;
    int ExitCode;
    std::string HostLine;                  // the pattern of the line on standard error; "" none
  } cases[] = {
      {"no drive holds the description file", "", {"", ""}, {}, "", 3, ""},
      {"the description names no archive", "\r\n", {"", ""}, {}, "", 99, ""},
      {"less than 640 KB", "SHOW.PAK\r\n1\r\n", {"", ""}, {"DOS_MEMORY=512"}, "", 2, ""},
      {"the keys end at the drive prompt", "SHOW.PAK\r\n1\r\n", {"", ""}, {}, "", 100,
       HostLinePattern(100, "read past the end: standard input", "platform/console/console\\.cpp")},
      {"the destination fills during the expansion", "SHOW.PAK\r\n1\r\n", {"", ",size=1000000"}, {}, "D", 101,
       HostLinePattern(101, "disk full: drive D:", "installer/expand\\.cpp")},
      {"the launch batch on a write-protected source disk", "SHOW.PAK\r\n1\r\n", {",ro", ""}, {}, "D", 19,
       HostLinePattern(19, "disk write-protected: drive A:", "postinstall/batch_files\\.cpp")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Disks disks(c.Description);
    if (c.Description.empty()) fs::remove(disks.Source / "zephyr_q.inc");
    DeployrSetup setup;
    setup.Drives = "A=" + disks.Source.Path + c.DriveOptions[0] + ";D=" + disks.Destination.Path + c.DriveOptions[1];
    setup.Environment = c.Environment;
    setup.Arguments = {"A:\\"};
    setup.Keys = c.Keys;
    const DeployrRun run = RunDeployr(setup);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    const std::string last = LastLine(run.Output);
    if (c.HostLine.empty()) {
      EXPECT_EQ(last.find("run-time error"), std::string::npos) << run.Output;
    } else {
      EXPECT_TRUE(std::regex_search(last, std::regex(c.HostLine))) << last;
      // Once, and the screen keeps DOS's report (on row 20, running on into row 21).
      EXPECT_EQ(run.Output.find("run-time error"), run.Output.rfind("run-time error")) << run.Output;
      const std::string rows = RowText(run.Screen, 20) + RowText(run.Screen, 21);
      EXPECT_NE(rows.find("Runtime error " + std::to_string(c.ExitCode) + " at "), std::string::npos) << rows;
    }
  }
}

// The screen of a full destination is DOS's, as it always was: the report
// stands where the count of remaining bytes stood, over the frame's edge;
// the host's line gives the same place.
TEST(HostReport, AFullDestinationKeepsTheScreenAndNamesTheDriveOnTheHost) {
  Disks disks;
  DeployrSetup setup;
  setup.Drives = "A=" + disks.Source.Path + ";D=" + disks.Destination.Path + ",size=1000000";
  setup.Arguments = {"A:\\"};
  setup.Keys = "D";
  const DeployrRun run = RunDeployr(setup);
  ASSERT_EQ(run.ExitCode, 101) << run.Output;
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError;
  const std::string report = RowText(run.Screen, 20, 54) + RowText(run.Screen, 21);
  std::smatch place;
  ASSERT_TRUE(std::regex_search(report, place, std::regex("^Runtime error 101 at ([^ ]*installer/expand\\.cpp:[0-9]+)\\.")))
      << report;

  ScreenPen expected = BannerPen();
  DrawStatus(expected, "Searching for SOURCE disk drive", 0);
  DrawStatus(expected, "Source disk is floppy drive A:", -2);
  DrawStatus(expected, kPrompt, 0);
  DrawStatus(expected, "", 0);
  DrawStatus(expected, "Destination drive = D", -2);
  DrawStatus(expected, "Installing in directory: D:\\SHOW", -2);
  DrawInstructions(expected, true, "D:\\", "SHOW", "D:\\SHOW");
  DrawStatus(expected, "Unpacking Compressed Demo files", 0);
  DrawStatus(expected, "Expanding README.TXT - ", 0);
  expected.Write("bytes remaining:       0");
  DrawStatus(expected, "Expanding BIG.DAT - ", 0);
  expected.Write("bytes remaining: ");
  DrawErrorReport(expected, 101, place[1].str());
  const std::string difference = CompareScreens(expected.Image, run.Screen);
  EXPECT_TRUE(difference.empty()) << difference;

  EXPECT_EQ(LastLine(run.Output), "deployr: run-time error 101 (disk full: drive D:) at " + place[1].str());
  // What was written stays: the first member whole, the second in part.
  EXPECT_EQ(fs::file_size(disks.Destination / "SHOW/README.TXT"), 300u);
  EXPECT_LT(fs::file_size(disks.Destination / "SHOW/BIG.DAT"), 1200000u);
}

// A source folder that the user may not write (the installed disk, owned
// by root, run by someone else) refuses the launch batch: DOS's "access
// denied", 5, named with the file. Run as an ordinary user (from root
// through setpriv as nobody).
TEST(HostReport, ASourceFolderOfAnotherUserIsAccessDeniedWithTheFileNamed) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as an ordinary user";
  }
  Disks disks;
  fs::permissions(disks.Source.Path, fs::perms(0755));
  fs::permissions(disks.Destination.Path, fs::perms(0777));
  for (const auto& entry : fs::directory_iterator(disks.Source.Path)) fs::permissions(entry.path(), fs::perms(0644));
  testing_support::ProgramRun run;
  run.Program = "/usr/bin/setpriv";
  run.Arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", testing_support::BuiltProgram("disk/deployr"),
                   "A:\\"};
  run.Environment = {"DOS_DRIVES=A=" + disks.Source.Path + ";D=" + disks.Destination.Path};
  run.Keys = "D";
  const testing_support::ProgramOutcome outcome = testing_support::RunProgram(run);
  EXPECT_EQ(outcome.ExitCode, 5) << outcome.Output;
  EXPECT_TRUE(std::regex_search(
      LastLine(outcome.Output),
      std::regex(HostLinePattern(5, "access denied: A:\\\\ZEPHYR_Q\\.BAT", "postinstall/batch_files\\.cpp"))))
      << outcome.Output;
  EXPECT_TRUE(fs::is_directory(disks.Destination / "SHOW"));
}

}  // namespace
}  // namespace installer_testing
