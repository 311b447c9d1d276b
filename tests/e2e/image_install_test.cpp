// End to end: the real starter, the machine's own command interpreter and
// deployr installing from floppy images in drive A. The builder's sample
// image (build/disk.img, which sanitizer builds do not make) installs
// exactly as the sample directory does; an image made here with mformat and
// mcopy installs too; unreadable images are refused; a write-protected image
// never changes; a run ended by SIGTERM leaves the image as it was or
// completely updated, and no working directory; at a real terminal (tmux)
// the keys reach deployr, Ctrl+C ends the machine and the shell gets its
// terminal back. Skipped without mtools (or tmux).
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "programs/disk_programs.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/disk_images.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/tmux_session.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ImageTools;
using testing_support::ProgramOutcome;
using testing_support::ReadFileText;
using testing_support::TempDir;
namespace fs = std::filesystem;

const char kLaunchBatch[] = "@echo off\r\nC:\\\r\nchdir C:\\SHOW\r\ncommand /cSHOW\r\ndel A:\\zephyr_q.bat";

#define REQUIRE_MTOOLS() \
  if (!testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed"

#define REQUIRE_SAMPLE_IMAGE()                     \
  REQUIRE_MTOOLS();                                \
  if (!fs::exists(BuiltProgram("disk.img"))) \
  GTEST_SKIP() << "this build makes no disk.img (a sanitizer build's programs fit no floppy)"

// starter from the sample disk's programs, drive A as given, drive C a
// fresh hard disk, the key C at the drive prompt.
testing_support::ProgramRun Starter(const std::string& driveA, const std::string& harddisk, const std::string& tmp) {
  testing_support::ProgramRun run;
  run.Program = BuiltProgram("disk/starter");
  run.Environment = {"DOS_DRIVES=A=" + driveA + ";C=" + harddisk, "TMPDIR=" + tmp};
  run.Keys = "C";
  run.ReadScreen = true;
  run.TimeoutSeconds = 60;
  return run;
}

// The sample disk as a directory: the files the build put there (the
// programs with the overlay that they run).
const char* const kSampleFiles[] = {"starter", "deployr", disk_programs::kOverlayFile, "SHOW.exe", "zephyr_q.inc",
                                    "auxf"};

void SampleDirectory(const std::string& dir) {
  fs::create_directory(dir);
  for (const char* name : kSampleFiles) {
    fs::copy(BuiltProgram("disk/") + name, dir + "/" + name, fs::copy_options::recursive);
  }
}

// A host tree: each file's relative path with its bytes, and its time when
// it is not the time of the run (the members' dates from the archive; the
// batch files and the auxiliary copies are written when the run makes them).
std::map<std::string, std::string> Tree(const std::string& root) {
  const std::time_t runs = std::time(nullptr) - 3600;
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[relative] = "<dir>";
      continue;
    }
    std::string value = ReadFileText(entry.path().string());
    const std::time_t modified = testing_support::ModificationTime(entry.path().string());
    if (modified < runs) value += " @" + std::to_string(modified);
    tree[relative] = value;
  }
  return tree;
}

// The image's entries, but for the line of one name and the free space.
std::vector<std::string> EntriesBut(const ImageTools& tools, const std::string& image, const std::string& directory,
                                    const std::string& left) {
  std::vector<std::string> lines = tools.Listing(image, directory);
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) {
                               return line.rfind(left, 0) == 0 || line.find("bytes free") != std::string::npos;
                             }),
              lines.end());
  return lines;
}

bool HasEntry(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST(ImageInstall, TheSampleImageInstallsExactlyAsTheSampleDirectory) {
  REQUIRE_SAMPLE_IMAGE();
  TempDir work;
  const ImageTools tools;
  const std::string image = work / "disk.img";
  fs::copy_file(BuiltProgram("disk.img"), image);
  SampleDirectory(work / "floppy");
  for (const char* dir : {"c-image", "c-floppy", "tmp"}) fs::create_directory(work / dir);
  const std::vector<std::string> rootBefore = tools.Listing(image);
  const std::vector<std::string> auxBefore = EntriesBut(tools, image, "::/AUXF", "-");

  const ProgramOutcome fromImage = testing_support::RunProgram(Starter(image, work / "c-image", work / "tmp"));
  const ProgramOutcome fromFloppy =
      testing_support::RunProgram(Starter(work / "floppy", work / "c-floppy", work / "tmp"));
  ASSERT_EQ(fromImage.ExitCode, 0) << testing_support::Ending(fromImage);
  ASSERT_EQ(fromFloppy.ExitCode, 0) << testing_support::Ending(fromFloppy);

  // The same installed files, with the same dates; the same screen.
  EXPECT_TRUE(fs::exists(work / "c-image/SHOW/SHOW.BAT"));
  EXPECT_EQ(Tree(work / "c-image"), Tree(work / "c-floppy"));
  ASSERT_TRUE(fromImage.HaveScreenFile && fromFloppy.HaveScreenFile);
  EXPECT_EQ(fromImage.ScreenFile, fromFloppy.ScreenFile);
  EXPECT_EQ(fromImage.Output, fromFloppy.Output);

  // The launch batch went onto the image, every other entry as it was.
  EXPECT_EQ(tools.Content(image, "::/ZEPHYR_Q.BAT"), kLaunchBatch);
  EXPECT_EQ(ReadFileText(work / "floppy/zephyr_q.bat"), kLaunchBatch);
  const std::vector<std::string> rootAfter = tools.Listing(image);
  EXPECT_TRUE(HasEntry(rootAfter, "ZEPHYR_Q BAT        66 "));
  EXPECT_EQ(EntriesBut(tools, image, "::/", "ZEPHYR_Q BAT"), EntriesBut(tools, BuiltProgram("disk.img"), "::/", "-"));
  EXPECT_EQ(rootAfter.size(), rootBefore.size() + 1);
  EXPECT_EQ(EntriesBut(tools, image, "::/AUXF", "-"), auxBefore);
  EXPECT_TRUE(fs::is_empty(work / "tmp"));
}

// The sample disk's files on a hard-disk image of mtools' own making (FAT16,
// 32 MB: room for the programs of any build).
std::string MakeHardDiskImage(const ImageTools& tools, const TempDir& work) {
  const std::string image = work / "hd.img";
  tools.Run("mformat", {"-C", "-i", image, "-T", "65536", "-h", "4", "-s", "32", "::"});
  std::vector<std::string> copy = {"-i", image, "-s", "-m"};
  for (const char* name : kSampleFiles) copy.push_back(BuiltProgram("disk/") + name);
  copy.push_back("::/");
  tools.Run("mcopy", copy);
  return image;
}

TEST(ImageInstall, AnImageMadeWithMtoolsInstallsToo) {
  REQUIRE_MTOOLS();
  TempDir work;
  const ImageTools tools;
  const std::string image = MakeHardDiskImage(tools, work);
  SampleDirectory(work / "floppy");
  for (const char* dir : {"c-image", "c-floppy", "tmp"}) fs::create_directory(work / dir);
  const ProgramOutcome fromImage = testing_support::RunProgram(Starter(image, work / "c-image", work / "tmp"));
  const ProgramOutcome fromFloppy =
      testing_support::RunProgram(Starter(work / "floppy", work / "c-floppy", work / "tmp"));
  ASSERT_EQ(fromImage.ExitCode, 0) << testing_support::Ending(fromImage);
  EXPECT_TRUE(fs::exists(work / "c-image/SHOW/README.TXT"));
  EXPECT_EQ(Tree(work / "c-image"), Tree(work / "c-floppy"));
  EXPECT_EQ(fromImage.ScreenFile, fromFloppy.ScreenFile);
  EXPECT_EQ(tools.Content(image, "::/ZEPHYR_Q.BAT"), kLaunchBatch);
  EXPECT_TRUE(fs::is_empty(work / "tmp"));
}

TEST(ImageInstall, UnreadableImagesAreRefusedWithTheReason) {
  REQUIRE_MTOOLS();
  TempDir work;
  const ImageTools tools;
  tools.Run("mformat", {"-C", "-i", work / "floppy.img", "-f", "1440", "::"});
  const struct {
    const char* What;
    std::uintmax_t Size;  // cut to this size (0: kept)
    std::size_t Damage;   // bytes of the boot sector's parameters zeroed
    const char* Message;
  } cases[] = {
      {"truncated", 737280, 0, "is cut short: it has 737280 bytes, its file system spans 1474560"},
      {"damaged boot sector", 0, 25, "is not a FAT disk image that can be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string image = work / (std::string(c.What) + ".img");
    fs::copy_file(work / "floppy.img", image);
    if (c.Size != 0) fs::resize_file(image, c.Size);
    if (c.Damage != 0) {
      std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(11);
      file.write(std::string(c.Damage, '\0').data(), static_cast<std::streamsize>(c.Damage));
    }
    fs::create_directory(work / "c");
    const ProgramOutcome outcome = testing_support::RunProgram(Starter(image, work / "c", work.Path));
    EXPECT_EQ(outcome.ExitCode, 1) << testing_support::Ending(outcome);
    EXPECT_NE(outcome.Output.find("starter: DOS_DRIVES: drive A: " + image + " " + c.Message), std::string::npos)
        << outcome.Output;
    EXPECT_TRUE(fs::is_empty(work / "c"));
  }
}

TEST(ImageInstall, AWriteProtectedImageIsNeverModified) {
  REQUIRE_MTOOLS();
  for (const bool byMode : {false, true}) {
    SCOPED_TRACE(byMode ? "an image file without its user-write bit" : "ro");
    TempDir work;
    const ImageTools tools;
    const std::string image = MakeHardDiskImage(tools, work);
    if (byMode) fs::permissions(image, fs::perms::owner_read | fs::perms::group_read);
    const std::string before = ReadFileText(image);
    fs::create_directory(work / "c");
    fs::create_directory(work / "tmp");
    const ProgramOutcome outcome =
        testing_support::RunProgram(Starter(image + (byMode ? "" : ",ro"), work / "c", work / "tmp"));
    EXPECT_EQ(outcome.ExitCode, 0) << testing_support::Ending(outcome);
    // The demo is installed; the launch batch cannot go onto the floppy.
    EXPECT_TRUE(fs::exists(work / "c/SHOW/SHOW.BAT"));
    EXPECT_NE(outcome.Output.find("Runtime error 19"), std::string::npos) << outcome.Output;
    EXPECT_TRUE(ReadFileText(image) == before);
    EXPECT_TRUE(fs::is_empty(work / "tmp"));
  }
}

TEST(ImageInstall, ARunEndedBySigtermLeavesTheImageAsBeforeOrCompletelyUpdated) {
  REQUIRE_MTOOLS();
  TempDir work;
  const ImageTools tools;
  const std::string original = MakeHardDiskImage(tools, work);
  const std::string before = ReadFileText(original);
  const std::vector<std::string> entriesBefore = EntriesBut(tools, original, "::/", "ZEPHYR_Q BAT");
  int updated = 0;
  int untouched = 0;
  bool duringWriteBack = false;
  // Moments from the start of the run to its write-back, and one while the
  // image's copy is being made (the write-back under way).
  const std::vector<int> delays = {0, 20, 60, 120, 200, -1};
  for (int delayMs : delays) {
    SCOPED_TRACE(delayMs < 0 ? std::string("during the write-back") : "after " + std::to_string(delayMs) + " ms");
    const std::string image = work / "run.img";
    fs::copy_file(original, image, fs::copy_options::overwrite_existing);
    fs::remove_all(work / "c");
    fs::remove_all(work / "tmp");
    fs::create_directory(work / "c");
    fs::create_directory(work / "tmp");
    testing_support::StartedProgram started = testing_support::StartProgram(Starter(image, work / "c", work / "tmp"));
    if (delayMs >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!duringWriteBack && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(work.Path)) {
          duringWriteBack = duringWriteBack || entry.path().filename().string().rfind(".run.img.", 0) == 0;
        }
      }
    }
    ::kill(started.Pid, SIGTERM);
    const ProgramOutcome outcome = testing_support::FinishProgram(started);
    EXPECT_FALSE(outcome.TimedOut);
    EXPECT_TRUE(fs::is_empty(work / "tmp")) << "a working directory is left";
    if (ReadFileText(image) == before) {
      ++untouched;
      continue;
    }
    ++updated;
    // Updated: the launch batch as far as deployr had got with it, and
    // every other entry as it was.
    const std::string batch = tools.Content(image, "::/ZEPHYR_Q.BAT");
    EXPECT_EQ(std::string(kLaunchBatch).rfind(batch, 0), 0u) << batch;
    EXPECT_EQ(EntriesBut(tools, image, "::/", "ZEPHYR_Q BAT"), entriesBefore);
  }
  EXPECT_TRUE(duringWriteBack) << "no write-back was seen under way";
  EXPECT_GT(updated, 0);
  EXPECT_GT(untouched, 0);
}

TEST(ImageInstall, AtTheTerminalKeysReachTheMachineAndCtrlCEndsIt) {
  REQUIRE_SAMPLE_IMAGE();
  if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const ImageTools tools;
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Ctrl+C at the drive prompt" : "C at the drive prompt");
    TempDir work;
    const std::string image = work / "disk.img";
    fs::copy_file(BuiltProgram("disk.img"), image);
    const std::string before = ReadFileText(image);
    for (const char* dir : {"c", "tmp"}) fs::create_directory(work / dir);
    // A plain shell without job control: the machine's group takes the
    // terminal from it and gives it back. Its mode before and after.
    using testing_support::ShellQuote;
    const std::string script = "stty -g > " + ShellQuote(work / "before") + "; TMPDIR=" + ShellQuote(work / "tmp") +
                               " DOS_FAST=1 DOS_DRIVES=" + ShellQuote("A=" + image + ";C=" + work / "c") + " " +
                               ShellQuote(BuiltProgram("disk/starter")) + "; echo $? > " + ShellQuote(work / "status") +
                               "; stty -g > " + ShellQuote(work / "after") + "; sleep 60";
    testing_support::TmuxPane pane("image", "starter", "sh -c " + ShellQuote(script));
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return pane.Capture().find("Enter Destination Drive Letter (ESC to quit)>") != std::string::npos; }, 30))
        << pane.Capture();
    pane.SendKeys(interrupt ? "C-c" : "C");
    ASSERT_TRUE(testing_support::WaitFor([&] { return !ReadFileText(work / "after").empty(); }, 30)) << pane.Capture();
    EXPECT_EQ(ReadFileText(work / "status"), interrupt ? "130\n" : "0\n");
    EXPECT_EQ(ReadFileText(work / "after"), ReadFileText(work / "before"));  // the terminal as it was
    EXPECT_TRUE(fs::is_empty(work / "tmp"));
    if (interrupt) {
      EXPECT_TRUE(ReadFileText(image) == before);
      EXPECT_TRUE(fs::is_empty(work / "c"));
    } else {
      EXPECT_TRUE(fs::exists(work / "c/SHOW/SHOW.BAT"));
      EXPECT_EQ(tools.Content(image, "::/ZEPHYR_Q.BAT"), kLaunchBatch);
    }
  }
}

}  // namespace
