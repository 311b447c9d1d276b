// The auxiliary copier over real host directories: what is copied, what is
// skipped, the free-space test before every entry and the result codes.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/channel.h"
#include "platform/console/console_internal.h"
#include "platform/dos/dos.h"
#include "platform/console/screen.h"
#include "platform/console/screen_file.h"
#include "postinstall/aux_copy.h"
#include "support/probes.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using testing_support::ScopedMachine;
using testing_support::TempDir;
namespace fs = std::filesystem;

void WriteHost(const std::string& path, std::size_t size, char fill = 'x') {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// Sets the DOS attributes the platform reads from the host; false when the
// file system has no extended attributes.
bool SetDosAttributes(const std::string& path, const char* value) {
  return ::setxattr(path.c_str(), "user.dos.attributes", value, std::strlen(value), 0) == 0;
}

// The screen as it stands, through the hand-over channel a child would get.
screen::Screen ScreenNow() {
  const int handover = channel::CreateChannel();
  console::SuspendForChild(handover);
  std::string text;
  screen::Screen now;
  EXPECT_TRUE(channel::ReadChannel(handover, text, 1 << 20));
  EXPECT_TRUE(screen::ParseScreenFile(text, screen::ScreenFileKind::Handover, now));
  console::ResumeAfterChild(handover);
  ::close(handover);
  return now;
}

std::string Row(const screen::Screen& now, int row) {
  std::array<char, screen::kColumns> storage{};
  return std::string(screen::RowText(now, row, storage));
}

std::vector<std::string> HostNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A source disk A with auxf and a destination drive C holding SHOW1.
struct AuxFixture {
  TempDir A, C, Scratch;
  AuxFixture() {
    fs::create_directory(A / "auxf");
    fs::create_directory(C / "SHOW1");
  }
  std::string Aux(const std::string& name) const { return A / ("auxf/" + name); }
  std::string Show(const std::string& name) const { return C / ("SHOW1/" + name); }
};

TEST(AuxCopy, OrdinaryHiddenAndSystemFilesAreCopiedAsOrdinaryFiles) {
  AuxFixture f;
  WriteHost(f.Aux("PLAIN.TXT"), 10, 'p');
  WriteHost(f.Aux("HIDDEN.TXT"), 20, 'h');
  WriteHost(f.Aux("SYSTEM.SYS"), 30, 's');
  WriteHost(f.Aux("READONLY.TXT"), 40);
  ::chmod(f.Aux("READONLY.TXT").c_str(), 0444);
  WriteHost(f.Aux("LABEL"), 0);
  fs::create_directory(f.Aux("SUBDIR"));
  WriteHost(f.Aux("SUBDIR/INNER.TXT"), 5);
  const bool xattrs = SetDosAttributes(f.Aux("HIDDEN.TXT"), "0x22") && SetDosAttributes(f.Aux("SYSTEM.SYS"), "0x24") &&
                      SetDosAttributes(f.Aux("LABEL"), "0x08");
  ScopedMachine machine({{'A', f.A.Path}, {'C', f.C.Path}});
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "C:\\SHOW1", false), 0);
  if (xattrs) {
    EXPECT_EQ(HostNames(f.C / "SHOW1"), (std::vector<std::string>{"HIDDEN.TXT", "PLAIN.TXT", "SYSTEM.SYS"}));
    // The copies are ordinary files: every search finds them.
    dos::SearchRecord record;
    ASSERT_EQ(dos::FindFirst("C:\\SHOW1\\HIDDEN.TXT", 0, record), dos::kOk);
    EXPECT_EQ(record.Attribute, dos::kArchive);
    ASSERT_EQ(dos::FindFirst("C:\\SHOW1\\SYSTEM.SYS", 0, record), dos::kOk);
    EXPECT_EQ(record.Attribute, dos::kArchive);
  } else {
    // Without extended attributes LABEL is an ordinary file too.
    EXPECT_EQ(HostNames(f.C / "SHOW1"),
              (std::vector<std::string>{"HIDDEN.TXT", "LABEL", "PLAIN.TXT", "SYSTEM.SYS"}));
  }
  EXPECT_EQ(testing_support::ReadFileBytes(f.Show("HIDDEN.TXT")), std::vector<std::uint8_t>(20, 'h'));
  EXPECT_EQ(testing_support::ReadFileBytes(f.Show("SYSTEM.SYS")), std::vector<std::uint8_t>(30, 's'));
  EXPECT_FALSE(fs::exists(f.Show("READONLY.TXT")));
  EXPECT_FALSE(fs::exists(f.Show("SUBDIR")));
  EXPECT_FALSE(fs::exists(f.Show("INNER.TXT")));
}

TEST(AuxCopy, VolumeLabelsAreSkipped) {
  AuxFixture f;
  WriteHost(f.Aux("DISKNAME"), 0);
  if (!SetDosAttributes(f.Aux("DISKNAME"), "0x08")) GTEST_SKIP() << "no extended attributes here";
  ScopedMachine machine({{'A', f.A.Path}, {'C', f.C.Path}});
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "C:\\SHOW1", false), 0);
  EXPECT_TRUE(fs::is_empty(f.C / "SHOW1"));
}

TEST(AuxCopy, AnEmptyDirectoryCopiesNothing) {
  AuxFixture f;
  ScopedMachine machine({{'A', f.A.Path}, {'C', f.C.Path}});
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "C:\\SHOW1", false), 0);
  EXPECT_TRUE(fs::is_empty(f.C / "SHOW1"));
}

TEST(AuxCopy, FreeSpaceMustExceedTheEntrysSize) {
  struct Case {
    const char* Capacity;
    int Result;
    bool Copied;
  } cases[] = {
      {"size=1000", 101, false},  // free space equal to the size
      {"size=1001", 0, true},     // one byte more
  };
  for (const Case& c : cases) {
    AuxFixture f;
    WriteHost(f.Aux("DATA.BIN"), 1000);
    ScopedMachine machine({{'A', f.A.Path}, {'C', f.C.Path, c.Capacity}});
    EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "C:\\SHOW1", false), c.Result) << c.Capacity;
    EXPECT_EQ(fs::exists(f.Show("DATA.BIN")), c.Copied) << c.Capacity;
  }
}

TEST(AuxCopy, AFullDestinationStopsAtTheFirstEntryEvenADirectory) {
  AuxFixture f;
  WriteHost(f.Aux("A.TXT"), 0);  // even an empty file would not go
  ScopedMachine machine({{'A', f.A.Path}, {'C', f.C.Path, "size=0"}, {'D', f.Scratch.Path}});
  // The search's first entry is "."; free space 0 is not greater than its size 0.
  dos::SearchRecord first;
  ASSERT_EQ(dos::FindFirst("A:\\auxf\\*.*", 63, first), dos::kOk);
  ASSERT_STREQ(first.Name, ".");
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "C:\\SHOW1", true), 101);
  EXPECT_TRUE(fs::is_empty(f.C / "SHOW1"));
  // Nothing was copied, so no debug line was shown.
  EXPECT_EQ(Row(ScreenNow(), 22), "");
  // A drive that is not there has no free space either.
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "Q:\\SHOW1", false), 101);
}

TEST(AuxCopy, ALargeFileIsCopiedWholeAndTheDebugTotalWraps) {
  AuxFixture f;
  std::vector<std::uint8_t> bytes(70000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  testing_support::WriteFileBytes(f.Aux("BIG.DAT"), bytes);
  ScopedMachine machine({{'A', f.A.Path}, {'C', f.C.Path}});
  // The drive letter may be lower case.
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "c:\\SHOW1", true), 0);
  EXPECT_EQ(testing_support::ReadFileBytes(f.Show("BIG.DAT")), bytes);
  const screen::Screen now = ScreenNow();
  // Column 10: the name in 14 columns, the size in 8, the attribute in 8.
  EXPECT_EQ(Row(now, 22), std::string(9, ' ') + "       BIG.DAT   70000      32");
  EXPECT_EQ(Row(now, 23), std::string(9, ' ') + "Total Written= 4464");
}

TEST(AuxCopy, AnExistingFileIsOverwritten) {
  AuxFixture f;
  WriteHost(f.Aux("README.TXT"), 3, 'n');
  WriteHost(f.Show("readme.txt"), 5000, 'o');
  ScopedMachine machine({{'A', f.A.Path}, {'C', f.C.Path}});
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "C:\\SHOW1", false), 0);
  EXPECT_EQ(testing_support::ReadFileBytes(f.Show("readme.txt")), std::vector<std::uint8_t>(3, 'n'));
}

TEST(AuxCopy, ACreateThatFailsStopsWithItsErrorCode) {
  AuxFixture f;
  WriteHost(f.Aux("FIRST.TXT"), 4);
  WriteHost(f.Aux("SECOND.TXT"), 4);
  ScopedMachine machine({{'A', f.A.Path}, {'C', f.C.Path, "ro"}, {'D', f.Scratch.Path}});
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "C:\\SHOW1", false), dos::kWriteProtected);
  EXPECT_TRUE(fs::is_empty(f.C / "SHOW1"));
  console::GotoXY(1, 1);
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\auxf", "C:\\MISSING", false), dos::kPathNotFound);
  const screen::Screen now = ScreenNow();
  // The first failure stops the copying: one line each time, at the cursor.
  EXPECT_EQ(Row(now, 1), "ERROR! Cannot write file: FIRST.TXT");
  EXPECT_EQ(Row(now, 2), "");
}

TEST(AuxCopy, ASearchErrorIsTheResult) {
  AuxFixture f;
  ScopedMachine machine({{'A', f.A.Path}, {'C', f.C.Path}});
  EXPECT_EQ(CopyAuxiliaryFiles("A:\\none", "C:\\SHOW1", false), dos::kPathNotFound);
  EXPECT_EQ(CopyAuxiliaryFiles("Q:\\auxf", "C:\\SHOW1", false), dos::kInvalidDrive);
}

}  // namespace
