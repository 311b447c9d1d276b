// The batch files' bytes, as the installer and starter write them.
#include "postinstall/batch_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using testing_support::ScopedMachine;
using testing_support::TempDir;
namespace fs = std::filesystem;

using testing_support::HostText;

const std::string kRemovalShow1 = testing_support::RemovalBatch("C", "C:\\SHOW1", "SHOW");

TEST(BatchFiles, LaunchBatchStartsTheDemoOnceAndEndsWithoutALineEnd) {
  TempDir a, c;
  fs::create_directory(c / "SHOW1");
  ScopedMachine machine({{'A', a.Path}, {'C', c.Path}});
  WriteLaunchBatch(true, "A:\\", 'C', "C:\\SHOW1", "SHOW");
  EXPECT_EQ(HostText(a / "zephyr_q.bat"),
            "@echo off\r\n"
            "C:\\\r\n"
            "chdir C:\\SHOW1\r\n"
            "command /cSHOW\r\n"
            "del A:\\zephyr_q.bat");
}

TEST(BatchFiles, LaunchBatchNeedsArgumentOneAndUsesItAsAPlainPrefix) {
  TempDir a, c;
  fs::create_directory(c / "SHOW1");
  ScopedMachine machine({{'A', a.Path}, {'C', c.Path}});
  WriteLaunchBatch(false, "", 'C', "C:\\SHOW1", "SHOW");
  EXPECT_TRUE(fs::is_empty(c.Path + "/SHOW1"));
  EXPECT_TRUE(fs::is_empty(a.Path));
  // "debug" as argument 1 names a file in the current directory (DOS cuts
  // the name to 8.3: debugzep.bat), and the file's last line deletes that
  // same name.
  ASSERT_EQ(dos::ChangeDirectory("C:\\SHOW1"), dos::kOk);
  WriteLaunchBatch(true, "debug", 'C', "C:\\SHOW1", "SHOW");
  EXPECT_EQ(HostText(c / "SHOW1/debugzep.bat"),
            "@echo off\r\nC:\\\r\nchdir C:\\SHOW1\r\ncommand /cSHOW\r\ndel debugzephyr_q.bat");
  // No separator is inserted after a directory without its backslash;
  // values are written as they are, without case conversion.
  WriteLaunchBatch(true, "A:\\D", 'D', "d:\\Demo", "Demo");
  EXPECT_EQ(HostText(a / "Dzephyr_.bat"),
            "@echo off\r\nD:\\\r\nchdir d:\\Demo\r\ncommand /cDemo\r\ndel A:\\Dzephyr_q.bat");
}

TEST(BatchFiles, DeinstallAndRemovalBatchesEndEveryLineWithCrLf) {
  TempDir c;
  fs::create_directory(c / "SHOW1");
  ScopedMachine machine({{'C', c.Path}});
  WriteDeinstallBatch("C:\\SHOW1");
  WriteRemovalBatch('C', "C:\\SHOW1", "SHOW");
  EXPECT_EQ(HostText(c / "SHOW1/Deinstal.bat"), "@echo off\r\nchdir ..\r\nC:\\SHOW1 /r\r\n");
  const std::string removal = HostText(c / "SHOW1.bat");
  EXPECT_EQ(removal, kRemovalShow1);
  EXPECT_EQ(std::count(removal.begin(), removal.end(), '\n'), 28);
}

TEST(BatchFiles, ExistingFilesAreReplaced) {
  TempDir a, c;
  fs::create_directory(c / "SHOW1");
  const std::string longer(5000, 'x');
  for (const std::string& path : {a / "zephyr_q.bat", c / "SHOW1/DEINSTAL.BAT", c / "SHOW1.BAT"}) {
    std::ofstream(path, std::ios::binary) << longer;
  }
  ScopedMachine machine({{'A', a.Path}, {'C', c.Path}});
  WriteLaunchBatch(true, "A:\\", 'C', "C:\\SHOW1", "SHOW");
  WriteDeinstallBatch("C:\\SHOW1");
  WriteRemovalBatch('C', "C:\\SHOW1", "SHOW");
  EXPECT_EQ(HostText(a / "zephyr_q.bat"), "@echo off\r\nC:\\\r\nchdir C:\\SHOW1\r\ncommand /cSHOW\r\ndel A:\\zephyr_q.bat");
  // DOS matches the names without regard to case: the existing host files are reused.
  EXPECT_EQ(HostText(c / "SHOW1/DEINSTAL.BAT"), "@echo off\r\nchdir ..\r\nC:\\SHOW1 /r\r\n");
  EXPECT_EQ(HostText(c / "SHOW1.BAT"), kRemovalShow1);
}

TEST(BatchFiles, AFailedCreateIsTheRunTimesErrorReport) {
  TempDir a, c;
  fs::create_directory(c / "SHOW1");
  ScopedMachine machine({{'A', a.Path, "ro"}, {'C', c.Path}});
  try {
    WriteLaunchBatch(true, "A:\\", 'C', "C:\\SHOW1", "SHOW");
    FAIL() << "the launch batch was written on a write-protected disk";
  } catch (const runtime::ProgramEnd& end) {
    EXPECT_EQ(end.ExitCode, dos::kWriteProtected);
  }
  try {
    WriteDeinstallBatch("C:\\NOTHERE");
    FAIL() << "the de-installation batch was written into a missing directory";
  } catch (const runtime::ProgramEnd& end) {
    EXPECT_EQ(end.ExitCode, dos::kPathNotFound);
  }
  EXPECT_TRUE(fs::is_empty(a.Path));
}

// A disk that fills while a batch file is written: the run time's report
// with error 101, and no file cut short left behind. The capacities end
// at the start, inside the first 512-byte buffer, at its edge and just
// before the end of each file.
TEST(BatchFiles, ADiskThatFillsLeavesNoPartialBatchFile) {
  struct Writer {
    const char* Name;
    const char* HostFile;  // on drive C
    void (*Write)();
  };
  const Writer writers[] = {
      {"launch", "zephyr_q.bat", [] { WriteLaunchBatch(true, "C:\\", 'C', "C:\\SHOW1", "SHOW"); }},
      {"de-installation", "SHOW1/Deinstal.bat", [] { WriteDeinstallBatch("C:\\SHOW1"); }},
      {"removal", "SHOW1.bat", [] { WriteRemovalBatch('C', "C:\\SHOW1", "SHOW"); }},
      {"scratch", "zephyr_q.bat", [] { WriteScratchBatch("C:\\"); }},
  };
  for (const Writer& writer : writers) {
    std::uintmax_t size = 0;
    {
      TempDir c;
      fs::create_directory(c / "SHOW1");
      ScopedMachine machine({{'C', c.Path}});
      writer.Write();
      size = fs::file_size(c / writer.HostFile);
    }
    for (const std::uintmax_t capacity : {std::uintmax_t{0}, std::uintmax_t{1}, size / 2, std::uintmax_t{511},
                                          std::uintmax_t{512}, size - 1}) {
      if (capacity >= size) continue;
      TempDir c;
      fs::create_directory(c / "SHOW1");
      ScopedMachine machine({{'C', c.Path, "size=" + std::to_string(capacity)}});
      try {
        writer.Write();
        ADD_FAILURE() << writer.Name << " batch written whole on a disk of " << capacity << " bytes";
      } catch (const runtime::ProgramEnd& end) {
        EXPECT_EQ(end.ExitCode, runtime::kDiskWriteError) << writer.Name << ", capacity " << capacity;
      }
      EXPECT_FALSE(fs::exists(c / writer.HostFile)) << writer.Name << ", capacity " << capacity << ": "
                                                    << HostText(c / writer.HostFile);
    }
  }
}

TEST(BatchFiles, ScratchBatchDeletesItselfOrIsNotWrittenAtAll) {
  TempDir c, d, r;
  fs::create_directory(d / "DOS");
  ScopedMachine machine({{'C', c.Path}, {'D', d.Path}, {'R', r.Path, "ro"}});
  EXPECT_TRUE(WriteScratchBatch("D:\\DOS\\"));
  EXPECT_EQ(HostText(d / "DOS/zephyr_q.bat"), "@echo off\r\ndel D:\\DOS\\zephyr_q.bat");
  // An empty directory names the current one.
  EXPECT_TRUE(WriteScratchBatch(""));
  EXPECT_EQ(HostText(c / "zephyr_q.bat"), "@echo off\r\ndel zephyr_q.bat");
  EXPECT_FALSE(WriteScratchBatch("D:\\MISSING\\"));
  EXPECT_FALSE(WriteScratchBatch("R:\\"));
  EXPECT_FALSE(WriteScratchBatch("Q:\\"));
  EXPECT_TRUE(fs::is_empty(r.Path));
}

}  // namespace
