// The typical run, end to end with the real programs: starter on the sample
// floppy in drive A, a search path whose first entry is missing, second
// write-protected and third usable, the machine's own command interpreter
// starting deployr, drive C chosen, C:\SHOW taken so C:\SHOW1 is created,
// every member expanded, no auxf, the three batch files and the scratch
// batch written; one screen for both programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/installer/screen_image.h"

namespace {

using namespace installer_testing;
using testing_support::BuiltProgram;
using testing_support::HostText;
using testing_support::ProgramOutcome;
using testing_support::RemovalBatch;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The final screen: deployr's, drawn from the installer's layout step by
// step (starter and the command interpreter write nothing in this run); each
// status blanks its row first, so only the last text of a row stays visible.
ScreenPen ExpectedScreen(const std::vector<testing_support::ArchiveMember>& members) {
  ScreenPen pen;
  DrawBanner(pen);
  DrawStatus(pen, "Searching for SOURCE disk drive", 0);
  DrawStatus(pen, "Source disk is floppy drive A:", -2);
  DrawStatus(pen, "Enter Destination Drive Letter (ESC to quit)> ", 0);
  DrawStatus(pen, "", 0);
  DrawStatus(pen, "Destination drive = C", -2);
  DrawStatus(pen, "Trying Path: C:\\SHOW", 0);
  DrawStatus(pen, "Installing in directory: C:\\SHOW1", -2);
  DrawInstructions(pen, true, "C:\\", "SHOW1", "C:\\SHOW1");
  DrawStatus(pen, "Unpacking Compressed Demo files", 0);
  for (const testing_support::ArchiveMember& member : members) {
    DrawStatus(pen, "Expanding " + member.Name + " - ", 0);
    pen.Write("bytes remaining: ");
    pen.Write("      0");  // the falling count ends at 0, in 7 columns
  }
  pen.GotoXY(1, 24);
  return pen;
}

TEST(TypicalRun, StarterInstallsTheSampleDemoFromTheFloppy) {
  TempDir a, c, d, r, e;
  // The floppy: a copy of the sample disk, without its auxf directory.
  fs::copy(BuiltProgram("disk"), a.Path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove_all(a / "auxf");
  ASSERT_TRUE(fs::exists(a / "starter") && fs::exists(a / "deployr") && fs::exists(a / "SHOW.exe"));
  const std::vector<std::uint8_t> archive = testing_support::ReadFileBytes(a / "SHOW.exe");
  const std::vector<testing_support::ArchiveMember> members = testing_support::ReadArcMembers(archive);
  ASSERT_FALSE(members.empty());
  fs::create_directory(c / "SHOW");
  fs::create_directory(e / "UTIL");

  testing_support::ProgramRun starter;
  starter.Program = a / "starter";
  starter.Environment = {
      "DOS_DRIVES=A=" + a.Path + ";C=" + c.Path + ";D=" + d.Path + ";E=" + e.Path + ";R=" + r.Path + ",ro",
      "DOS_PATH=D:\\MISSING;R:\\;E:\\UTIL"};
  starter.Keys = "C";
  starter.ReadScreen = true;
  const ProgramOutcome outcome = testing_support::RunProgram(starter);
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;

  // The scratch batch in the third entry; nothing in the first two.
  EXPECT_EQ(HostText(e / "UTIL/zephyr_q.bat"), "@echo off\r\ndel E:\\UTIL\\zephyr_q.bat");
  EXPECT_FALSE(fs::exists(d / "MISSING"));
  EXPECT_TRUE(fs::is_empty(r.Path));
  // Every member expanded whole into C:\SHOW1; nothing else there but the
  // de-installation batch; C:\SHOW left alone.
  for (const testing_support::ArchiveMember& member : members) {
    const std::vector<std::uint8_t> expanded = testing_support::ReadFileBytes(c / ("SHOW1/" + member.Name));
    EXPECT_EQ(expanded.size(), member.ExpandedSize) << member.Name;
    EXPECT_EQ(testing_support::Crc16(expanded), member.Crc) << member.Name;
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(c / "SHOW1")) ++entries;
  EXPECT_EQ(entries, members.size() + 1);
  EXPECT_TRUE(fs::is_empty(c / "SHOW"));
  // The three batch files, byte for byte: the launch batch in the source
  // root that starter passed as argument 1.
  EXPECT_EQ(HostText(a / "zephyr_q.bat"), "@echo off\r\nC:\\\r\nchdir C:\\SHOW1\r\ncommand /cSHOW\r\ndel A:\\zephyr_q.bat");
  EXPECT_EQ(HostText(c / "SHOW1/Deinstal.bat"), "@echo off\r\nchdir ..\r\nC:\\SHOW1 /r\r\n");
  EXPECT_EQ(HostText(c / "SHOW1.bat"), RemovalBatch("C", "C:\\SHOW1", "SHOW"));

  // One screen for both programs, as deployr left it: its normal end (the
  // cursor in column 1 of row 24 after the batch files), which is exit code 0.
  ASSERT_TRUE(outcome.HaveScreenFile) << "no screen file";
  ScreenImage actual;
  std::string error;
  ASSERT_TRUE(ParseScreenImage(outcome.ScreenFile, actual, error)) << error;
  const std::string difference = CompareScreens(ExpectedScreen(members).Image, actual);
  EXPECT_TRUE(difference.empty()) << difference;
}

}  // namespace
