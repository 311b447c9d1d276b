// The real deployr's last steps: the auxiliary files, debug mode's wait for
// a key and the three batch files, seen through the files it leaves and its
// final screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tests/installer/deployr_run.h"
#include "tools/archive_writer.h"

namespace {

using installer_testing::DeployrRun;
using installer_testing::RunDeployr;
using installer_testing::StatusText;
using installer_testing::WriteBytes;
using testing_support::HostText;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The screen's rows one after the other, so that a text that wrapped reads whole.
std::string ScreenText(const DeployrRun& run) {
  std::string text;
  for (int row = 1; row <= installer_testing::kRows; ++row) text += installer_testing::RowText(run.Screen, row);
  return text;
}

// Whether the screen shows the run time's report of an error in the batch
// file writer; the place in whatever form the compiler recorded the source
// path ("postinstall/...", "./postinstall/...", absolute).
bool ShowsBatchFileError(const DeployrRun& run, int code) {
  return std::regex_search(ScreenText(run), std::regex("Runtime error " + std::to_string(code) +
                                                       " at [^ ]*postinstall/batch_files\\.cpp:[0-9]+\\."));
}

// A floppy with the description file (1 MB needed), a small demo archive of
// one stored member and an auxf directory; an empty destination disk D.
struct Floppy {
  TempDir A, D;
  std::string AOptions, DOptions;
  explicit Floppy(bool withAuxf = true) {
    const std::string readme = "The demo.\r\n";
    const PackedMember member = testing_support::Stored("README.TXT", {readme.begin(), readme.end()}, false,
                                                        PackDosDate(1994, 7, 15), PackDosTime(0, 0, 0));
    testing_support::WriteDemoFloppy(A.Path, "SHOW.PAK\r\n1\r\n", WriteArcArchive({member}));
    if (withAuxf) {
      fs::create_directory(A / "auxf");
      WriteBytes(A / "auxf/EXTRA.TXT", "extra\r\n");
      WriteBytes(A / "auxf/SHOW.DFL", "marker");
    }
  }
  DeployrRun Run(const std::vector<std::string>& arguments, const std::string& keys) const {
    const std::string drives = "A=" + A.Path + AOptions + ";D=" + D.Path + DOptions;
    return RunDeployr({drives, {}, arguments, keys});
  }
};

const char* const kLaunchBatch = "@echo off\r\nD:\\\r\nchdir D:\\SHOW\r\ncommand /cSHOW\r\ndel A:\\zephyr_q.bat";
const char* const kDeinstallBatch = "@echo off\r\nchdir ..\r\nD:\\SHOW /r\r\n";

TEST(DeployrPostInstall, CopiesTheAuxiliaryFilesAndWritesTheThreeBatchFiles) {
  Floppy floppy;
  const DeployrRun run = floppy.Run({"A:\\", "D:\\DOS\\"}, "D");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError;
  EXPECT_EQ(StatusText(run.Screen, 20), "Auxilliary Demo files copied");
  EXPECT_EQ(HostText(floppy.D / "SHOW/EXTRA.TXT"), "extra\r\n");
  EXPECT_EQ(HostText(floppy.D / "SHOW/SHOW.DFL"), "marker");
  EXPECT_EQ(HostText(floppy.A / "zephyr_q.bat"), kLaunchBatch);
  EXPECT_EQ(HostText(floppy.D / "SHOW/Deinstal.bat"), kDeinstallBatch);
  const std::string removal = HostText(floppy.D / "SHOW.bat");
  const std::string start = "@echo off\r\nif \"%1\" == \"/r\" goto remove\r\nD:\\\r\nchdir D:\\SHOW\r\nSHOW\r\n";
  EXPECT_EQ(removal.substr(0, start.size()), start);
  EXPECT_EQ(std::count(removal.begin(), removal.end(), '\n'), 28);
  EXPECT_EQ(run.Screen.CursorColumn, 1);
  EXPECT_EQ(run.Screen.CursorRow, 24);
}

TEST(DeployrPostInstall, ACopyErrorIsShownAndTheBatchFilesAreWrittenAllTheSame) {
  Floppy floppy;
  WriteBytes(floppy.A / "auxf/BIG.DAT", std::string(1100000, 'b'));
  floppy.DOptions = ",size=1050000";  // enough for the demo, not for BIG.DAT
  const DeployrRun run = floppy.Run({"A:\\"}, "D");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError;
  EXPECT_EQ(StatusText(run.Screen, 20), "Error #101 occured while copying");
  EXPECT_FALSE(fs::exists(floppy.D / "SHOW/BIG.DAT"));
  EXPECT_EQ(HostText(floppy.A / "zephyr_q.bat"), kLaunchBatch);
  EXPECT_EQ(HostText(floppy.D / "SHOW/Deinstal.bat"), kDeinstallBatch);
  EXPECT_TRUE(fs::exists(floppy.D / "SHOW.bat"));
}

TEST(DeployrPostInstall, NoAuxfOrAWriteProtectedOneIsSkippedSilently) {
  Floppy bare(false);
  const DeployrRun run = bare.Run({}, "D");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(StatusText(run.Screen, 20).rfind("Copying", 0), 0u);
  EXPECT_NE(StatusText(run.Screen, 20).rfind("Auxilliary", 0), 0u);
  // No argument 1: no launch batch, the other two all the same.
  EXPECT_FALSE(fs::exists(bare.A / "zephyr_q.bat"));
  EXPECT_EQ(HostText(bare.D / "SHOW/Deinstal.bat"), kDeinstallBatch);
  EXPECT_TRUE(fs::exists(bare.D / "SHOW.bat"));

  Floppy protectedDisk;
  protectedDisk.AOptions = ",ro";
  const DeployrRun quiet = protectedDisk.Run({}, "D");
  ASSERT_EQ(quiet.ExitCode, 0) << quiet.Output;
  EXPECT_NE(StatusText(quiet.Screen, 20).rfind("Auxilliary", 0), 0u);
  EXPECT_FALSE(fs::exists(protectedDisk.D / "SHOW/EXTRA.TXT"));
  EXPECT_TRUE(fs::exists(protectedDisk.D / "SHOW.bat"));
}

TEST(DeployrPostInstall, ALaunchBatchThatCannotBeWrittenEndsWithTheErrorReport) {
  Floppy floppy;
  floppy.AOptions = ",ro";
  const DeployrRun run = floppy.Run({"A:\\"}, "D");
  EXPECT_EQ(run.ExitCode, 19) << run.Output;
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError;
  EXPECT_TRUE(ShowsBatchFileError(run, 19)) << ScreenText(run);
  // The batch files not yet written stay missing.
  EXPECT_FALSE(fs::exists(floppy.D / "SHOW/Deinstal.bat"));
  EXPECT_FALSE(fs::exists(floppy.D / "SHOW.bat"));
}

// A destination that fills up inside one of the batch files (the launch
// batch goes to D as well here; an auxiliary file of 1 MB makes the disk
// pass the space test and then fill): the run time's report with error
// 101, and that file is not left cut short; the ones after it are not
// written.
TEST(DeployrPostInstall, ADiskThatFillsInsideABatchFileLeavesNoneCutShort) {
  const char* const files[] = {"zephyr_q.bat", "SHOW/Deinstal.bat", "SHOW.bat"};
  std::uintmax_t before[3] = {};  // bytes on D when each batch file is begun
  std::uintmax_t sizes[3] = {};
  {
    Floppy whole;
    WriteBytes(whole.A / "auxf/BALLAST.DAT", std::string(1000000, 'b'));
    const DeployrRun run = whole.Run({"D:\\"}, "D");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::uintmax_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(whole.D.Path)) {
      if (entry.is_regular_file()) used += entry.file_size();
    }
    for (int i = 2; i >= 0; --i) {
      sizes[i] = fs::file_size(whole.D / files[i]);
      used -= sizes[i];
      before[i] = used;
    }
  }
  for (int i = 0; i < 3; ++i) {
    Floppy floppy;
    WriteBytes(floppy.A / "auxf/BALLAST.DAT", std::string(1000000, 'b'));
    floppy.DOptions = ",size=" + std::to_string(before[i] + sizes[i] / 2);
    const DeployrRun run = floppy.Run({"D:\\"}, "D");
    EXPECT_EQ(run.ExitCode, 101) << files[i] << ": " << run.Output;
    ASSERT_TRUE(run.HaveScreen) << run.ScreenError;
    EXPECT_TRUE(ShowsBatchFileError(run, 101)) << files[i] << ": " << ScreenText(run);
    for (int later = i; later < 3; ++later) {
      EXPECT_FALSE(fs::exists(floppy.D / files[later])) << files[i] << " filled the disk; " << files[later] << ": "
                                                        << HostText(floppy.D / files[later]);
    }
  }
}

TEST(DeployrPostInstall, DebugModeShowsTheCopyAndWaitsForAKeyBeforeTheBatchFiles) {
  Floppy floppy;
  const DeployrRun run = floppy.Run({"A:\\", "debug"}, "Dx");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError;
  // The last file copied: SHOW.DFL (the search returns names in order).
  EXPECT_EQ(Trimmed(installer_testing::RowText(run.Screen, 22, 10)), "      SHOW.DFL       6      32");
  EXPECT_EQ(Trimmed(installer_testing::RowText(run.Screen, 23, 10)), "Total Written= 6");
  EXPECT_EQ(HostText(floppy.A / "zephyr_q.bat"), kLaunchBatch);
  // Without the key the wait ends in the run time's report of the input's end.
  Floppy waiting;
  const DeployrRun stopped = waiting.Run({"A:\\", "debug"}, "D");
  EXPECT_EQ(stopped.ExitCode, 100) << stopped.Output;
  EXPECT_FALSE(fs::exists(waiting.A / "zephyr_q.bat"));
  EXPECT_FALSE(fs::exists(waiting.D / "SHOW.bat"));
}

}  // namespace
