// The support library's probes over real temporary directories mapped as drives.
#include "support/probes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/dos/dos.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using testing_support::ScopedMachine;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The stream is a temporary, closed at the end of the statement, so the one-byte file is complete
// on disk when the call returns. A file already there would be cut to that one byte.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Searches subdirectories too. The comparison is case-sensitive and matches the ".TMP" ending of
// the names that TempFileName makes, so a probe file left behind makes this false.
bool NoScratchFilesLeft(const std::string& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() == ".TMP") return false;
  }
  return true;
}

TEST(FindSourceDrive, LowestDriveWithTheFileWins) {
  TempDir a;
  TempDir d;
  Touch(a / "ZEPHYR_Q.INC");
  Touch(d / "zephyr_q.inc");
  {
    ScopedMachine machine({{'A', a.Path}, {'D', d.Path}});
    // The result counts drives from 1: A gives 1, D gives 4, and -1 means that no drive has the
    // file. dos::CurrentDrive counts from 0 instead, so the two numbers must not be mixed.
    EXPECT_EQ(FindSourceDrive("ZEPHYR_Q.INC"), 1);
    EXPECT_EQ(FindSourceDrive("zephyr_q.inc"), 1);
    EXPECT_EQ(FindSourceDrive("NONE.INC"), -1);
  }
  {
    // Drive A mapped to a directory that is not there: a drive without a disk.
    ScopedMachine machine({{'A', a / "no-disk"}, {'D', d.Path}});
    EXPECT_EQ(FindSourceDrive("ZEPHYR_Q.INC"), 4);
  }
  {
    // A read-only file cannot be opened for writing, so it is not found.
    ::chmod((a / "ZEPHYR_Q.INC").c_str(), 0444);
    ScopedMachine machine({{'A', a.Path}, {'D', d.Path}});
    EXPECT_EQ(FindSourceDrive("ZEPHYR_Q.INC"), 4);
  }
}

TEST(FileExists, OnlyFilesThatOpenForReadingAndWriting) {
  TempDir c;
  Touch(c / "PLAIN.TXT");
  Touch(c / "LOCKED.TXT");
  ::chmod((c / "LOCKED.TXT").c_str(), 0444);
  fs::create_directory(c / "DIR");
  // Both letters map the same directory, so PLAIN.TXT is seen through a writable drive and through
  // a write-protected one with nothing else different.
  ScopedMachine machine({{'C', c.Path}, {'A', c.Path, "ro"}});
  EXPECT_TRUE(FileExists("C:\\PLAIN.TXT"));
  EXPECT_TRUE(FileExists("c:\\plain.txt"));
  EXPECT_TRUE(FileExists("A:\\PLAIN.TXT"));  // a write-protected disk still opens read-write
  EXPECT_FALSE(FileExists("C:\\LOCKED.TXT"));
  EXPECT_FALSE(FileExists("C:\\DIR"));
  EXPECT_FALSE(FileExists("C:\\NONE.TXT"));
  EXPECT_FALSE(FileExists(""));
}

TEST(TempFileName, TwoCallsInOneTickGiveDifferentNames) {
  TempDir c;
  ScopedMachine machine({{'C', c.Path}});
  StartSupportLibrary();
  // Must be checked before the first TempFileName call, since that call replaces LastTempName with
  // the name it returns.
  EXPECT_EQ(LastTempName, "YOMOMMA");
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    const ShortText name = TempFileName();
    // Eight digits and the four characters of ".TMP". An assertion rather than an expectation,
    // because the loop below indexes the first eight characters.
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(name.View().substr(8), ".TMP");
    for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(name[k] >= '0' && name[k] <= '9') << name.View();
    EXPECT_EQ(LastTempName, name.View());
    names.insert(std::string(name.View()));
  }
  EXPECT_EQ(names.size(), 5u);  // the clock ticks only 18.2 times a second: pauses in between
}

TEST(DirWritable, AsksTheDiskToTakeAFile) {
  TempDir c;
  fs::create_directory(c / "SUB");
  TempDir floppy;
  ScopedMachine machine({{'C', c.Path}, {'A', floppy.Path, "ro"}});
  EXPECT_TRUE(DirWritable("C:\\"));
  EXPECT_TRUE(DirWritable("C:\\SUB"));
  EXPECT_TRUE(DirWritable("C:\\SUB\\"));
  EXPECT_FALSE(DirWritable("C:\\NONE"));
  EXPECT_FALSE(DirWritable("A:\\"));
  EXPECT_FALSE(DirWritable("Q:\\"));
  EXPECT_FALSE(DirWritable(""));
  // Runs after the refused probes as well as the successful ones: no outcome may leave a scratch
  // file on C.
  EXPECT_TRUE(NoScratchFilesLeft(c.Path));
}

TEST(MakePath, CreatesMissingDirectoriesAndRestoresTheDrive) {
  TempDir c;
  TempDir d;
  Touch(d / "FILE");
  ScopedMachine machine({{'C', c.Path}, {'D', d.Path}});
  ASSERT_EQ(dos::CurrentDrive(), 2);
  EXPECT_TRUE(MakePath("D:\\DEMO"));
  EXPECT_TRUE(fs::is_directory(d / "DEMO"));
  EXPECT_EQ(dos::CurrentDrive(), 2);
  EXPECT_TRUE(MakePath("d:\\a\\b\\"));
  // The lower-case path arrives on the host as upper-case A/B, and the backslash at its end adds
  // no further level.
  EXPECT_TRUE(fs::is_directory(d / "A/B"));
  EXPECT_TRUE(MakePath("D:\\DEMO"));  // already there
  EXPECT_FALSE(MakePath("D:\\FILE\\SUB"));  // a file has the name of a directory to create
  EXPECT_FALSE(MakePath("D:\\E:\\X"));
  // Checked again after the two failures: a refused path must also bring the current drive back to
  // C.
  EXPECT_EQ(dos::CurrentDrive(), 2);
  EXPECT_TRUE(MakePath("\\TOP\\NEXT"));  // no drive: the current one
  EXPECT_TRUE(fs::is_directory(c / "TOP/NEXT"));
  // '[' is the character after 'Z' in ASCII, so it tests the first value past the last drive
  // letter.
  EXPECT_FALSE(MakePath("[:\\X"));  // not a drive there is
  EXPECT_TRUE(NoScratchFilesLeft(c.Path));
  EXPECT_TRUE(NoScratchFilesLeft(d.Path));
}

TEST(Drives, CountAndSelection) {
  TempDir c;
  TempDir d;
  ScopedMachine machine({{'C', c.Path}, {'D', d.Path}});
  // The count is 26 although two drives are mapped. Indexes run from 0 to 25, which makes 26 below
  // the first invalid one; the failed selection must leave drive 3 current.
  EXPECT_EQ(DriveCount(), 26);
  EXPECT_EQ(CurrentDriveIndex(), 2);
  EXPECT_TRUE(SelectDrive(3));
  EXPECT_EQ(CurrentDriveIndex(), 3);
  EXPECT_FALSE(SelectDrive(26));
  EXPECT_EQ(CurrentDriveIndex(), 3);
}

TEST(TextHelpers, UpperCaseAndIntToText) {
  EXPECT_EQ(UpperCase("demo1.bat"), "DEMO1.BAT");
  // Bytes above 127 pass through unchanged; of these three characters, the ASCII z alone is
  // raised.
  EXPECT_EQ(UpperCase("\x81\xE4z"), "\x81\xE4Z");
  // The lowest 32-bit value is spelled as -2147483647 - 1 because 2147483648 does not fit a 32-bit
  // int. It is the edge case for the conversion: its magnitude has no positive counterpart in the
  // type.
  const struct {
    std::int32_t Value;
    const char* Text;
  } cases[] = {{0, "0"}, {7, "7"}, {-4, "-4"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(IntToText(c.Value), c.Text) << c.Value;
}

}  // namespace
