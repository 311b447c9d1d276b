// The batch files in a real DOS command interpreter (DOSBox, run headless):
// the host directories of the emulated drives are mounted as the same
// letters, the files are written by the installer's and starter's writers,
// and each run's screen output is captured with "> FILE"; and the
// builder's floppy image, imgmounted as drive A after an install from it.
// Skipped when dosbox is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "postinstall/batch_files.h"
#include "tests/common/disk_images.h"
#include "tests/common/dosbox_run.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using testing_support::ScopedMachine;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::string HostText(const std::string& path) {
  if (!fs::exists(path)) return "";
  const std::vector<std::uint8_t> bytes = testing_support::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteHost(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using Mount = testing_support::DosBoxMount;
using testing_support::RunInDosBox;

// The installed demo of the typical run: floppy A, hard disk C with the demo
// directory C:\SHOW1 (the demo a batch file that leaves a trace, the removal
// marker, a data file) and the three batch files from the installer's writers.
struct InstalledDemo {
  std::string DosBox = testing_support::FindDosBox();
  TempDir A, C;
  std::vector<Mount> Mounts{{'A', A.Path}, {'C', C.Path}};
  InstalledDemo() {
    fs::create_directory(C / "SHOW1");
    WriteHost(C / "SHOW1/SHOW.BAT", "@echo off\r\necho demo ran> C:\\TRACE.TXT\r\n");
    WriteHost(C / "SHOW1/SHOW.DFL", "marker");
    WriteHost(C / "SHOW1/DATA.DAT", std::string(1000, 'd'));
    WriteHost(C / "KEYS.TXT", "\r\r\r\r");  // for "pause"
    ScopedMachine machine({{'A', A.Path}, {'C', C.Path}});
    WriteLaunchBatch(true, "A:\\", 'C', "C:\\SHOW1", "SHOW");
    WriteDeinstallBatch("C:\\SHOW1");
    WriteRemovalBatch('C', "C:\\SHOW1", "SHOW");
  }
  bool Run(const std::vector<std::string>& commands) const { return RunInDosBox(DosBox, Mounts, commands); }
  std::string Output() const { return HostText(C / "OUT.TXT"); }
  bool DemoRan() const { return HostText(C / "TRACE.TXT").find("demo ran") != std::string::npos; }
};

// DOSBox's interpreter does not take the switch joined to its argument
// ("command /cSHOW" opens a shell there, where DOS runs SHOW): its copy of
// a launch batch gets the blank, every other byte stays as written.
std::string WithBlankAfterSwitch(std::string launch) {
  const std::size_t joined = launch.find("command /cSHOW\r\n");
  EXPECT_NE(joined, std::string::npos) << launch;
  if (joined != std::string::npos) launch.insert(joined + std::string("command /c").size(), " ");
  return launch;
}

const char* const kWarningBox =
    "************************************************\r\n"
    "The batch file cannot confirm that the files\r\n"
    "to be deleted are the correct ones. Please\r\n"
    "delete the demo manually to be on the safe side.\r\n"
    "************************************************\r\n";

TEST(BatchFilesInDos, LaunchBatchStartsTheDemoAndDeletesItself) {
  InstalledDemo demo;
  if (demo.DosBox.empty()) GTEST_SKIP() << "dosbox is not installed";
  WriteHost(demo.A / "zephyr_q.bat", WithBlankAfterSwitch(HostText(demo.A / "zephyr_q.bat")));
  ASSERT_TRUE(demo.Run({"a:", "command /c A:\\zephyr_q.bat > C:\\OUT.TXT"}));
  EXPECT_TRUE(demo.DemoRan());
  EXPECT_FALSE(fs::exists(demo.A / "zephyr_q.bat"));
  EXPECT_EQ(demo.Output(), "");
}

TEST(BatchFilesInDos, RemovalBatchWithoutSwitchStartsTheDemo) {
  InstalledDemo demo;
  if (demo.DosBox.empty()) GTEST_SKIP() << "dosbox is not installed";
  ASSERT_TRUE(demo.Run({"a:", "command /c C:\\SHOW1.BAT > C:\\OUT.TXT"}));
  EXPECT_TRUE(demo.DemoRan());
  EXPECT_TRUE(fs::exists(demo.C / "SHOW1/DATA.DAT"));
  EXPECT_TRUE(fs::exists(demo.C / "SHOW1.bat"));
}

TEST(BatchFilesInDos, RemovalWithTheMarkerDeletesTheDemoAndItself) {
  InstalledDemo demo;
  if (demo.DosBox.empty()) GTEST_SKIP() << "dosbox is not installed";
  ASSERT_TRUE(demo.Run({"c:", "command /c C:\\SHOW1.BAT /r < C:\\KEYS.TXT > C:\\OUT.TXT"}));
  const std::string output = demo.Output();
  EXPECT_EQ(output.find("About to delete files for SHOW demo\r\n"
                        "Press the CTRL and C keys together to cancel\r\n"
                        "For deletion:\r\n"),
            0u)
      << output;
  EXPECT_NE(output.find("SHOW.DFL"), std::string::npos) << output;  // the wide listing
  EXPECT_NE(output.find("Demo: SHOW has been removed\r\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("*****"), std::string::npos) << output;  // nothing read after the self-deletion
  EXPECT_FALSE(fs::exists(demo.C / "SHOW1"));
  EXPECT_FALSE(fs::exists(demo.C / "SHOW1.bat"));
  EXPECT_FALSE(demo.DemoRan());
  EXPECT_TRUE(fs::exists(demo.A / "zephyr_q.bat"));  // other files stay
}

TEST(BatchFilesInDos, RemovalWithoutTheMarkerWarnsAndDeletesNothing) {
  InstalledDemo demo;
  if (demo.DosBox.empty()) GTEST_SKIP() << "dosbox is not installed";
  fs::remove(demo.C / "SHOW1/SHOW.DFL");
  ASSERT_TRUE(demo.Run({"c:", "command /c C:\\SHOW1.BAT /r < C:\\KEYS.TXT > C:\\OUT.TXT"}));
  EXPECT_EQ(demo.Output(), kWarningBox);
  EXPECT_TRUE(fs::exists(demo.C / "SHOW1/DATA.DAT"));
  EXPECT_TRUE(fs::exists(demo.C / "SHOW1/Deinstal.bat"));
  EXPECT_TRUE(fs::exists(demo.C / "SHOW1.bat"));
  EXPECT_FALSE(demo.DemoRan());
}

TEST(BatchFilesInDos, RemovalFromAnotherDriveLooksForTheMarkerThereAndWarns) {
  // With "/r" the batch changes the destination drive's directory but not
  // the current drive, so the marker test looks on the current drive: from
  // another drive the removal ends in the warning box, deleting nothing.
  InstalledDemo demo;
  if (demo.DosBox.empty()) GTEST_SKIP() << "dosbox is not installed";
  ASSERT_TRUE(demo.Run({"a:", "command /c C:\\SHOW1.BAT /r < C:\\KEYS.TXT > C:\\OUT.TXT"}));
  EXPECT_EQ(demo.Output(), kWarningBox);
  EXPECT_TRUE(fs::exists(demo.C / "SHOW1/SHOW.DFL"));
  EXPECT_TRUE(fs::exists(demo.C / "SHOW1.bat"));
}

TEST(BatchFilesInDos, DeinstalInTheDemoDirectoryRemovesTheDemo) {
  InstalledDemo demo;
  if (demo.DosBox.empty()) GTEST_SKIP() << "dosbox is not installed";
  ASSERT_TRUE(demo.Run({"c:", "cd \\SHOW1", "command /c DEINSTAL < C:\\KEYS.TXT > C:\\OUT.TXT"}));
  EXPECT_NE(demo.Output().find("Demo: SHOW has been removed\r\n"), std::string::npos) << demo.Output();
  EXPECT_FALSE(fs::exists(demo.C / "SHOW1"));
  EXPECT_FALSE(fs::exists(demo.C / "SHOW1.bat"));
  // And without the marker, the same warning and nothing deleted.
  InstalledDemo unmarked;
  fs::remove(unmarked.C / "SHOW1/SHOW.DFL");
  ASSERT_TRUE(unmarked.Run({"c:", "cd \\SHOW1", "command /c DEINSTAL < C:\\KEYS.TXT > C:\\OUT.TXT"}));
  EXPECT_EQ(unmarked.Output(), kWarningBox);
  EXPECT_TRUE(fs::exists(unmarked.C / "SHOW1/DATA.DAT"));
}

TEST(BatchFilesInDos, ScratchBatchDeletesItself) {
  const std::string dosbox = testing_support::FindDosBox();
  if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed";
  TempDir c, d;
  fs::create_directory(d / "DOS");
  {
    ScopedMachine machine({{'C', c.Path}, {'D', d.Path}});
    ASSERT_TRUE(WriteScratchBatch("D:\\DOS\\"));
  }
  ASSERT_TRUE(fs::exists(d / "DOS/zephyr_q.bat"));
  ASSERT_TRUE(RunInDosBox(dosbox, {{'C', c.Path}, {'D', d.Path}}, {"c:", "command /c D:\\DOS\\zephyr_q.bat > C:\\OUT.TXT"}));
  EXPECT_FALSE(fs::exists(d / "DOS/zephyr_q.bat"));
  EXPECT_EQ(HostText(c / "OUT.TXT"), "");
}

// The builder's floppy image, after an install from it by the real
// programs, is a real floppy to DOS: imgmounted as drive A, its launch batch
// starts the installed demo and deletes itself from the image.
TEST(BatchFilesInDos, TheBuildersImageIsAFloppyWhoseLaunchBatchRuns) {
  const std::string dosbox = testing_support::FindDosBox();
  if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed";
  if (!testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed";
  if (!fs::exists(testing_support::BuiltProgram("disk.img"))) {
    GTEST_SKIP() << "this build makes no disk.img (a sanitizer build's programs fit no floppy)";
  }
  TempDir work, c;
  const testing_support::ImageTools tools;
  const std::string image = work / "disk.img";
  fs::copy_file(testing_support::BuiltProgram("disk.img"), image);
  testing_support::ProgramRun starter;
  starter.Program = testing_support::BuiltProgram("disk/starter");
  starter.Environment = {"DOS_DRIVES=A=" + image + ";C=" + c.Path, "TMPDIR=" + work.Path};
  starter.Keys = "C";
  starter.TimeoutSeconds = 60;
  const testing_support::ProgramOutcome installed = testing_support::RunProgram(starter);
  ASSERT_EQ(installed.ExitCode, 0) << testing_support::Ending(installed);
  const std::string launch = tools.Content(image, "::/ZEPHYR_Q.BAT");
  ASSERT_EQ(launch, "@echo off\r\nC:\\\r\nchdir C:\\SHOW\r\ncommand /cSHOW\r\ndel A:\\zephyr_q.bat");
  WriteHost(work / "launch.bat", WithBlankAfterSwitch(launch));
  tools.Run("mcopy", {"-i", image, "-o", work / "launch.bat", "::/ZEPHYR_Q.BAT"});
  const std::vector<std::string> before = tools.Listing(image);

  ASSERT_TRUE(RunInDosBox(dosbox, {{'A', image, true, true}, {'C', c.Path}},
                          {"a:", "command /c A:\\zephyr_q.bat > C:\\OUT.TXT"}));
  EXPECT_NE(HostText(c / "OUT.TXT").find("SHOW - the sample demo of the demo-disk installer"), std::string::npos)
      << HostText(c / "OUT.TXT");
  // Gone from the floppy, everything else on it as it was.
  std::vector<std::string> expected;
  for (const std::string& line : before) {
    if (line.rfind("ZEPHYR_Q BAT", 0) != 0 && line.find("bytes free") == std::string::npos) expected.push_back(line);
  }
  std::vector<std::string> after = tools.Listing(image);
  after.erase(std::remove_if(after.begin(), after.end(),
                             [](const std::string& line) { return line.find("bytes free") != std::string::npos; }),
              after.end());
  EXPECT_EQ(after, expected);
}

}  // namespace
