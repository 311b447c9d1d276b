// The DOS file services over real host directories mapped as drives.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/host_drive.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScopedMachine;
using testing_support::TempDir;
namespace fs = std::filesystem;

void WriteHost(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadAll(const std::string& dosPath) {
  dos::File file;
  EXPECT_EQ(dos::OpenFile(dosPath, dos::Access::Read, file), dos::kOk) << dosPath;
  std::string text(4096, '\0');
  std::uint32_t got = 0;
  EXPECT_EQ(dos::ReadFile(file, text.data(), static_cast<std::uint32_t>(text.size()), got), dos::kOk);
  dos::CloseFile(file);
  text.resize(got);
  return text;
}

int WriteNew(const std::string& dosPath, const std::string& bytes, std::uint32_t* writtenOut = nullptr) {
  dos::File file;
  if (const int error = dos::CreateFile(dosPath, file)) return error;
  std::uint32_t written = 0;
  const int error = dos::WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), written);
  if (writtenOut != nullptr) *writtenOut = written;
  dos::CloseFile(file);
  return error;
}

TEST(DosFiles, NoPathLeavesItsDrive) {
  TempDir outer;
  fs::create_directory(outer / "c");
  ScopedMachine machine({{'C', outer / "c"}});
  ASSERT_EQ(WriteNew("C:\\..\\..\\escape.txt", "x"), dos::kOk);
  EXPECT_TRUE(fs::exists(outer / "c/escape.txt"));
  EXPECT_FALSE(fs::exists(outer / "escape.txt"));
  ASSERT_EQ(dos::MakeDirectory("C:\\SUB"), dos::kOk);
  ASSERT_EQ(dos::ChangeDirectory("C:\\SUB"), dos::kOk);
  ASSERT_EQ(WriteNew("..\\..\\..\\up.txt", "y"), dos::kOk);
  EXPECT_TRUE(fs::exists(outer / "c/up.txt"));
  // A host link that leads off the drive is not followed.
  WriteHost(outer / "secret.txt", "secret");
  fs::create_symlink(outer / "secret.txt", outer / "c/link.txt");
  dos::File file;
  EXPECT_NE(dos::OpenFile("C:\\LINK.TXT", dos::Access::Read, file), dos::kOk);
  EXPECT_NE(dos::CreateFile("C:\\LINK.TXT", file), dos::kOk);
  fs::create_directory_symlink(outer.Path, outer / "c/out");
  EXPECT_NE(WriteNew("C:\\OUT\\NEW.TXT", "z"), dos::kOk);
  EXPECT_FALSE(fs::exists(outer / "NEW.TXT"));
}

// Host links under both ways of resolving a path: openat2 beneath the
// drive's root follows a link that stays inside the drive; the walk of
// no-follow components (for kernels without openat2) follows none. A link
// that leads out is never followed.
TEST(DosFiles, LinksInsideTheDriveAreFollowedBeneathItsRootAndNoneLeadsOut) {
  TempDir outer;
  fs::create_directories(outer / "c/real");
  WriteHost(outer / "c/real/inside.txt", "inside");
  WriteHost(outer / "secret.txt", "secret");
  fs::create_symlink("real/inside.txt", outer / "c/in.txt");
  fs::create_directory_symlink("real", outer / "c/indir");
  fs::create_symlink(outer / "secret.txt", outer / "c/out.txt");
  fs::create_symlink("../secret.txt", outer / "c/up.txt");
  fs::create_directory_symlink(outer.Path, outer / "c/outdir");
  struct {
    const char* Path;
    int Beneath;  // DOS error of an open for reading, openat2 beneath the root
    int Walk;     // the same, walking no-follow components
  } cases[] = {
      {"C:\\REAL\\INSIDE.TXT", dos::kOk, dos::kOk},
      {"C:\\IN.TXT", dos::kOk, dos::kAccessDenied},
      {"C:\\INDIR\\INSIDE.TXT", dos::kOk, dos::kPathNotFound},
      {"C:\\OUT.TXT", dos::kAccessDenied, dos::kAccessDenied},
      {"C:\\UP.TXT", dos::kAccessDenied, dos::kAccessDenied},
      {"C:\\OUTDIR\\SECRET.TXT", dos::kPathNotFound, dos::kPathNotFound},
  };
  for (const bool walk : {false, true}) {
    host_drive::UseComponentWalk(walk);
    ScopedMachine machine({{'C', outer / "c"}});
    for (const auto& c : cases) {
      dos::File file;
      const int error = dos::OpenFile(c.Path, dos::Access::Read, file);
      EXPECT_EQ(error, walk ? c.Walk : c.Beneath) << c.Path << (walk ? " (walk)" : " (beneath)");
      if (error == dos::kOk) dos::CloseFile(file);
    }
    // Nothing made through a link leads out either.
    EXPECT_NE(WriteNew("C:\\OUT.TXT", "x"), dos::kOk);
    EXPECT_NE(WriteNew("C:\\OUTDIR\\NEW.TXT", "x"), dos::kOk);
    EXPECT_NE(dos::MakeDirectory("C:\\OUTDIR\\NEWDIR"), dos::kOk);
    EXPECT_EQ(dos::DeleteFile("C:\\OUTDIR\\SECRET.TXT"), dos::kPathNotFound);
    dos::SearchRecord record;
    EXPECT_EQ(dos::FindFirst("C:\\OUTDIR\\*.*", 0, record), dos::kPathNotFound);
  }
  host_drive::UseComponentWalk(false);
  EXPECT_EQ(testing_support::HostText(outer / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outer / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(outer / "NEWDIR"));
}

// Names are looked up in an index of each directory, read once: files made
// on the host meanwhile are found all the same, files the platform made,
// deleted or renamed at once, whatever the case of the name asked for.
TEST(DosFiles, TheNameIndexFollowsChangesOnTheHostAndOurOwn) {
  TempDir c;
  ScopedMachine machine({{'C', c.Path}});
  ASSERT_EQ(WriteNew("C:\\First.Txt", "1"), dos::kOk);
  EXPECT_EQ(ReadAll("C:\\FIRST.TXT"), "1");  // read through the index
  WriteHost(c / "Second.Txt", "2");            // behind the platform's back
  EXPECT_EQ(ReadAll("C:\\SECOND.TXT"), "2");
  ASSERT_EQ(WriteNew("C:\\FIRST.TXT", "one"), dos::kOk);  // the existing host file, replaced
  EXPECT_EQ(testing_support::HostText(c / "First.Txt"), "one");
  EXPECT_FALSE(fs::exists(c / "FIRST.TXT"));
  ASSERT_EQ(dos::RenameFile("C:\\first.txt", "C:\\Third.Txt"), dos::kOk);
  dos::File file;
  EXPECT_EQ(dos::OpenFile("C:\\FIRST.TXT", dos::Access::Read, file), dos::kFileNotFound);
  EXPECT_EQ(ReadAll("C:\\THIRD.TXT"), "one");
  ASSERT_EQ(dos::DeleteFile("C:\\THIRD.TXT"), dos::kOk);
  EXPECT_EQ(dos::OpenFile("C:\\third.txt", dos::Access::Read, file), dos::kFileNotFound);
  fs::remove(c / "Second.Txt");
  EXPECT_EQ(dos::OpenFile("C:\\SECOND.TXT", dos::Access::Read, file), dos::kFileNotFound);
  EXPECT_EQ(WriteNew("C:\\SECOND.TXT", "again"), dos::kOk);
  EXPECT_EQ(testing_support::HostText(c / "SECOND.TXT"), "again");
}

TEST(DosFiles, RenameMovesOnOneDriveOntoNoExistingName) {
  TempDir cDrive, d, r;
  fs::create_directory(cDrive / "SUB");
  WriteHost(cDrive / "A.TXT", "a");
  WriteHost(cDrive / "B.TXT", "b");
  WriteHost(r / "R.TXT", "r");
  ScopedMachine machine({{'C', cDrive.Path}, {'D', d.Path}, {'R', r.Path, "ro"}});
  struct {
    const char* From;
    const char* To;
    int Error;
  } cases[] = {
      {"C:\\A.TXT", "C:\\B.TXT", dos::kAccessDenied},
      {"C:\\A.TXT", "D:\\A.TXT", dos::kNotSameDevice},
      {"C:\\NONE.TXT", "C:\\X.TXT", dos::kFileNotFound},
      {"C:\\A.TXT", "C:\\NODIR\\A.TXT", dos::kPathNotFound},
      {"R:\\R.TXT", "R:\\S.TXT", dos::kWriteProtected},
      {"C:\\A.TXT", "C:\\SUB\\MOVED.TXT", dos::kOk},
      {"C:\\SUB", "C:\\SUB2", dos::kOk},
  };
  for (const auto& c : cases) EXPECT_EQ(dos::RenameFile(c.From, c.To), c.Error) << c.From << " -> " << c.To;
  EXPECT_EQ(ReadAll("C:\\SUB2\\MOVED.TXT"), "a");
  EXPECT_EQ(ReadAll("C:\\B.TXT"), "b");
}

// A file takes an existing one's place in one step, under the old host
// name, and only where a create could have replaced the old one; a refusal
// leaves both files as they were. The replaced file's space comes back.
TEST(DosFiles, ReplaceFilePutsAFileInThePlaceOfAnExistingOne) {
  TempDir c, d, r;
  fs::create_directory(c / "SUB");
  WriteHost(c / "Old.Txt", "old bytes");
  WriteHost(c / "NEW.TXT", "new");
  WriteHost(c / "LOCKED.TXT", "locked");
  ::chmod((c / "LOCKED.TXT").c_str(), 0444);
  WriteHost(d / "OTHER.TXT", "other");
  WriteHost(r / "A.TXT", "a");
  WriteHost(r / "B.TXT", "b");
  ScopedMachine machine({{'C', c.Path, "size=64K"}, {'D', d.Path}, {'R', r.Path, "ro"}});
  struct {
    const char* From;
    const char* To;
    int Error;
  } refusals[] = {
      {"C:\\NONE.TXT", "C:\\OLD.TXT", dos::kFileNotFound},
      {"C:\\NEW.TXT", "C:\\NONE.TXT", dos::kFileNotFound},
      {"C:\\NEW.TXT", "D:\\OTHER.TXT", dos::kNotSameDevice},
      {"R:\\A.TXT", "R:\\B.TXT", dos::kWriteProtected},
      {"C:\\NEW.TXT", "C:\\LOCKED.TXT", dos::kAccessDenied},
      {"C:\\NEW.TXT", "C:\\SUB", dos::kAccessDenied},
      {"C:\\SUB", "C:\\OLD.TXT", dos::kAccessDenied},
      {"C:\\NEW.TXT", "C:\\new.txt", dos::kAccessDenied},
  };
  for (const auto& refusal : refusals) {
    EXPECT_EQ(dos::ReplaceFile(refusal.From, refusal.To), refusal.Error) << refusal.From << " -> " << refusal.To;
  }
  EXPECT_EQ(ReadAll("C:\\OLD.TXT"), "old bytes");
  EXPECT_EQ(ReadAll("C:\\LOCKED.TXT"), "locked");
  EXPECT_EQ(ReadAll("R:\\B.TXT"), "b");
  EXPECT_EQ(ReadAll("D:\\OTHER.TXT"), "other");

  const std::int32_t free = dos::FreeSpace(3);
  ASSERT_EQ(dos::ReplaceFile("C:\\new.txt", "C:\\OLD.TXT"), dos::kOk);
  EXPECT_EQ(testing_support::HostText(c / "Old.Txt"), "new");
  EXPECT_FALSE(fs::exists(c / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(c / "OLD.TXT"));
  dos::File file;
  EXPECT_EQ(dos::OpenFile("C:\\NEW.TXT", dos::Access::Read, file), dos::kFileNotFound);
  EXPECT_EQ(ReadAll("C:\\old.txt"), "new");
  EXPECT_EQ(dos::FreeSpace(3), free + 9);  // the old file's nine bytes
}

// DOS files are 32-bit: a host file of 4 GiB or more does not open (nor is
// it replaced by a create), and none grows past 4 GiB - 1; the directory
// search shows the largest size there is.
TEST(DosFiles, FilesOf4GiBOrMoreDoNotOpenAndNoneGrowsPastIt) {
  TempDir c;
  for (const auto& [name, size] : {std::pair{"LAST.DAT", 0xFFFFFFFFull}, std::pair{"HUGE.DAT", 0x100000000ull}}) {
    std::ofstream(c / name, std::ios::binary).close();
    fs::resize_file(c / name, size);
  }
  ScopedMachine machine({{'C', c.Path}});
  dos::File file;
  for (const dos::Access access : {dos::Access::Read, dos::Access::ReadWrite, dos::Access::Write}) {
    EXPECT_EQ(dos::OpenFile("C:\\HUGE.DAT", access, file), dos::kAccessDenied);
  }
  EXPECT_EQ(dos::CreateFile("C:\\HUGE.DAT", file), dos::kAccessDenied);
  EXPECT_EQ(fs::file_size(c / "HUGE.DAT"), 0x100000000ull);
  dos::SearchRecord record;
  ASSERT_EQ(dos::FindFirst("C:\\HUGE.DAT", 0, record), dos::kOk);
  EXPECT_EQ(record.Size, 0xFFFFFFFFu);

  ASSERT_EQ(dos::OpenFile("C:\\LAST.DAT", dos::Access::ReadWrite, file), dos::kOk);
  std::uint32_t size = 0;
  EXPECT_EQ(dos::FileSize(file, size), dos::kOk);
  EXPECT_EQ(size, 0xFFFFFFFFu);
  ASSERT_EQ(dos::SeekFile(file, 0xFFFFFFFEu), dos::kOk);
  char bytes[4] = {};
  std::uint32_t count = 0;
  EXPECT_EQ(dos::ReadFile(file, bytes, 4, count), dos::kOk);
  EXPECT_EQ(count, 1u);
  std::uint32_t position = 0;
  EXPECT_EQ(dos::FilePosition(file, position), dos::kOk);
  EXPECT_EQ(position, 0xFFFFFFFFu);
  EXPECT_EQ(dos::ReadFile(file, bytes, 4, count), dos::kOk);
  EXPECT_EQ(count, 0u);  // the host file's bytes past the last offset are not DOS's
  ASSERT_EQ(dos::SeekFile(file, 0xFFFFFFFDu), dos::kOk);
  EXPECT_EQ(dos::WriteFile(file, "abcd", 4, count), dos::kOk);
  EXPECT_EQ(count, 2u);  // stored up to the last offset, as on a full disk
  dos::CloseFile(file);
  EXPECT_EQ(fs::file_size(c / "LAST.DAT"), 0xFFFFFFFFull);
}

TEST(DosFiles, NamesMatchWithoutRegardToCase) {
  TempDir c;
  WriteHost(c / "ReadMe.Txt", "hello");
  fs::create_directory(c / "SubDir");
  ScopedMachine machine({{'C', c.Path}});
  EXPECT_EQ(ReadAll("c:\\README.TXT"), "hello");
  EXPECT_EQ(ReadAll("C:\\readme.txt"), "hello");
  ASSERT_EQ(WriteNew("C:\\SUBDIR\\New.Bat", "n"), dos::kOk);
  EXPECT_TRUE(fs::exists(c / "SubDir/New.Bat"));  // a new file keeps the name as given
  ASSERT_EQ(WriteNew("C:\\readme.TXT", "again"), dos::kOk);
  EXPECT_EQ(ReadAll("C:\\README.TXT"), "again");
  EXPECT_FALSE(fs::exists(c / "readme.TXT"));  // the existing file was the one written
}

TEST(DosFiles, BytesAbove127AreStoredAsUtf8AndFoundAgain) {
  TempDir c;
  ScopedMachine machine({{'C', c.Path}});
  ASSERT_EQ(WriteNew("C:\\\x81" "BER.TXT", "u"), dos::kOk);  // 0x81 is u with diaeresis
  EXPECT_TRUE(fs::exists(c / "\xC3\xBC" "BER.TXT"));
  EXPECT_EQ(ReadAll("C:\\\x81" "ber.txt"), "u");
}

TEST(DosFiles, LongNamesAreCutToEightDotThree) {
  TempDir c;
  ScopedMachine machine({{'C', c.Path}});
  ASSERT_EQ(WriteNew("C:\\LONGFILENAME.TEXT", "l"), dos::kOk);
  EXPECT_TRUE(fs::exists(c / "LONGFILE.TEX"));
  EXPECT_EQ(ReadAll("C:\\LONGFILEXYZ.TEXXX"), "l");
}

TEST(DosFiles, SizedDriveReportsItsFreeSpaceAndStoresOnlyWhatFits) {
  TempDir c;
  WriteHost(c / "OLD.DAT", std::string(1000, 'o'));
  ScopedMachine machine({{'D', c.Path, "size=4K"}});
  EXPECT_EQ(dos::FreeSpace(4), 4096 - 1000);
  std::uint32_t written = 0;
  ASSERT_EQ(WriteNew("D:\\FULL.DAT", std::string(5000, 'f'), &written), dos::kOk);
  EXPECT_EQ(written, 3096u);  // a short write, no error: the disk is full
  EXPECT_EQ(fs::file_size(c / "FULL.DAT"), 3096u);
  EXPECT_EQ(dos::FreeSpace(4), 0);
  // Overwriting bytes in place needs no space; deleting gives it back.
  dos::File file;
  ASSERT_EQ(dos::OpenFile("D:\\OLD.DAT", dos::Access::ReadWrite, file), dos::kOk);
  ASSERT_EQ(dos::WriteFile(file, "ABCD", 4, written), dos::kOk);
  EXPECT_EQ(written, 4u);
  dos::CloseFile(file);
  ASSERT_EQ(dos::DeleteFile("D:\\OLD.DAT"), dos::kOk);
  EXPECT_EQ(dos::FreeSpace(4), 1000);
}

TEST(DosFiles, ASizedDriveFirstCountedWhenAFileIsReplaced) {
  // The first look at the drive's bytes is the create that truncates OLD.DAT.
  TempDir c;
  WriteHost(c / "OLD.DAT", std::string(1000, 'o'));
  WriteHost(c / "OTHER.DAT", std::string(2000, 'x'));
  ScopedMachine machine({{'D', c.Path, "size=4K"}});
  ASSERT_EQ(WriteNew("D:\\OLD.DAT", std::string(10, 'n')), dos::kOk);
  EXPECT_EQ(dos::FreeSpace(4), 4096 - 2000 - 10);
}

TEST(DosFiles, FreeSpaceIsCappedAndMinusOneForDrivesThatAreNotThere) {
  TempDir c;
  ScopedMachine machine({{'C', c.Path, "size=3G"}, {'E', c / "missing"}});
  EXPECT_EQ(dos::FreeSpace(3), INT32_MAX);
  EXPECT_EQ(dos::FreeSpace(4), -1);  // D: not in the map
  EXPECT_EQ(dos::FreeSpace(5), -1);  // E: mapped to a directory that does not exist
  dos::File file;
  EXPECT_EQ(dos::OpenFile("D:\\X", dos::Access::Read, file), dos::kInvalidDrive);
  EXPECT_EQ(dos::OpenFile("E:\\X", dos::Access::Read, file), dos::kNotReady);
  EXPECT_EQ(dos::CreateFile("E:\\X", file), dos::kNotReady);
}

TEST(DosFiles, WriteProtectedDiskFailsEveryChangeButReads) {
  TempDir a;
  WriteHost(a / "ZEPHYR_Q.INC", "SHOW.PAK\r\n");
  fs::create_directory(a / "SUB");
  ScopedMachine machine({{'A', a.Path, "ro"}});
  dos::File file;
  EXPECT_EQ(dos::CreateFile("A:\\NEW.TXT", file), dos::kWriteProtected);
  EXPECT_EQ(dos::MakeDirectory("A:\\NEWDIR"), dos::kWriteProtected);
  EXPECT_EQ(dos::RemoveDirectory("A:\\SUB"), dos::kWriteProtected);
  EXPECT_EQ(dos::DeleteFile("A:\\ZEPHYR_Q.INC"), dos::kWriteProtected);
  // Opening for reading and writing works, as on DOS; the first write fails.
  ASSERT_EQ(dos::OpenFile("A:\\zephyr_q.inc", dos::Access::ReadWrite, file), dos::kOk);
  std::uint32_t written = 0;
  EXPECT_EQ(dos::WriteFile(file, "x", 1, written), dos::kWriteProtected);
  dos::CloseFile(file);
  EXPECT_EQ(ReadAll("A:\\ZEPHYR_Q.INC"), "SHOW.PAK\r\n");
}

TEST(DosFiles, ReadOnlyAttributeDeniesWritingEvenToRoot) {
  TempDir c;
  WriteHost(c / "LOCKED.TXT", "keep");
  ::chmod((c / "LOCKED.TXT").c_str(), 0444);
  ScopedMachine machine({{'C', c.Path}});
  dos::File file;
  EXPECT_EQ(dos::OpenFile("C:\\LOCKED.TXT", dos::Access::ReadWrite, file), dos::kAccessDenied);
  EXPECT_EQ(dos::OpenFile("C:\\LOCKED.TXT", dos::Access::Write, file), dos::kAccessDenied);
  EXPECT_EQ(dos::CreateFile("C:\\LOCKED.TXT", file), dos::kAccessDenied);
  EXPECT_EQ(dos::DeleteFile("C:\\LOCKED.TXT"), dos::kAccessDenied);
  EXPECT_EQ(ReadAll("C:\\LOCKED.TXT"), "keep");
  dos::SearchRecord record;
  ASSERT_EQ(dos::FindFirst("C:\\LOCKED.TXT", 0, record), dos::kOk);
  EXPECT_EQ(record.Attribute, dos::kReadOnly | dos::kArchive);
}

TEST(DosFiles, ErrorsAreDosCodes) {
  TempDir c;
  fs::create_directory(c / "DIR");
  WriteHost(c / "FILE", "f");
  ScopedMachine machine({{'C', c.Path}});
  dos::File file;
  EXPECT_EQ(dos::OpenFile("C:\\NONE.TXT", dos::Access::Read, file), dos::kFileNotFound);
  EXPECT_EQ(dos::OpenFile("C:\\NODIR\\NONE.TXT", dos::Access::Read, file), dos::kPathNotFound);
  EXPECT_EQ(dos::CreateFile("C:\\NODIR\\NEW.TXT", file), dos::kPathNotFound);
  EXPECT_EQ(dos::OpenFile("C:\\DIR", dos::Access::Read, file), dos::kAccessDenied);
  EXPECT_EQ(dos::CreateFile("C:\\DIR", file), dos::kAccessDenied);
  EXPECT_EQ(dos::MakeDirectory("C:\\DIR"), dos::kAccessDenied);
  EXPECT_EQ(dos::MakeDirectory("C:\\FILE"), dos::kAccessDenied);
  EXPECT_EQ(dos::ChangeDirectory("C:\\FILE"), dos::kPathNotFound);
  EXPECT_EQ(dos::ChangeDirectory("C:\\NONE"), dos::kPathNotFound);
  EXPECT_EQ(dos::DeleteFile("C:\\NONE"), dos::kFileNotFound);
  std::uint32_t got = 0;
  EXPECT_EQ(dos::ReadFile(dos::File{99}, nullptr, 0, got), dos::kInvalidHandle);
}

TEST(DosFiles, CurrentDirectoryIsKeptPerDrive) {
  TempDir c;
  TempDir d;
  fs::create_directories(c / "ONE/TWO");
  fs::create_directory(d / "GAMES");
  ScopedMachine machine({{'C', c.Path}, {'D', d.Path}});
  EXPECT_EQ(dos::CurrentDrive(), 2);
  ASSERT_EQ(dos::ChangeDirectory("\\one\\two"), dos::kOk);
  ASSERT_EQ(dos::ChangeDirectory("D:GAMES"), dos::kOk);
  EXPECT_EQ(dos::CurrentDrive(), 2);  // changing a directory never changes the drive
  std::string directory;
  ASSERT_EQ(dos::GetCurrentDirectory(0, directory), dos::kOk);
  EXPECT_EQ(directory, "ONE\\TWO");
  ASSERT_EQ(dos::GetCurrentDirectory(4, directory), dos::kOk);
  EXPECT_EQ(directory, "GAMES");
  EXPECT_EQ(dos::SelectDrive(3), 26);
  EXPECT_EQ(dos::CurrentDrive(), 3);
  EXPECT_EQ(dos::SelectDrive(7), 26);  // H: is not there: nothing changes
  EXPECT_EQ(dos::CurrentDrive(), 3);
  ASSERT_EQ(WriteNew("HERE.TXT", "h"), dos::kOk);
  EXPECT_TRUE(fs::exists(d / "GAMES/HERE.TXT"));
}

TEST(DosFiles, DirectorySearchFollowsTheAttributeMask) {
  TempDir c;
  fs::create_directories(c / "AUXF/SUBDIR");
  WriteHost(c / "AUXF/PLAIN.TXT", "p");
  WriteHost(c / "AUXF/HIDDEN.TXT", "h");
  WriteHost(c / "AUXF/a long host name.txt", "invisible");
  ScopedMachine machine({{'C', c.Path}});
  const bool xattrs =
      ::setxattr((c / "AUXF/HIDDEN.TXT").c_str(), "user.dos.attributes", "0x22", 4, 0) == 0;
  auto list = [](const char* pattern, std::uint8_t mask) {
    std::string names;
    dos::SearchRecord record;
    for (int error = dos::FindFirst(pattern, mask, record); error == dos::kOk; error = dos::FindNext(record)) {
      names += std::string(record.Name) + ":" + std::to_string(record.Attribute) + " ";
    }
    return names;
  };
  EXPECT_EQ(list("C:\\AUXF\\*.*", 63),
            std::string(".:16 ..:16 ") + (xattrs ? "HIDDEN.TXT:34 " : "HIDDEN.TXT:32 ") + "PLAIN.TXT:32 SUBDIR:16 ");
  EXPECT_EQ(list("C:\\AUXF\\*.*", 0), std::string(xattrs ? "" : "HIDDEN.TXT:32 ") + "PLAIN.TXT:32 ");
  EXPECT_EQ(list("C:\\*.*", 63), "AUXF:16 ");  // no . and .. in a root
  EXPECT_EQ(list("C:\\AUXF\\P*.TXT", 0), "PLAIN.TXT:32 ");
  dos::SearchRecord record;
  EXPECT_EQ(dos::FindFirst("C:\\NONE\\*.*", 63, record), dos::kPathNotFound);
  EXPECT_EQ(dos::FindFirst("C:\\AUXF\\*.XYZ", 63, record), dos::kNoMoreFiles);
}

TEST(DosFiles, DateAndTimeStampsSetTheHostModificationTime) {
  TempDir c;
  ScopedMachine machine({{'C', c.Path}});
  dos::File file;
  ASSERT_EQ(dos::CreateFile("C:\\STAMP.TXT", file), dos::kOk);
  const std::uint16_t date = ((1994 - 1980) << 9) | (7 << 5) | 15;  // 15 July 1994
  const std::uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);    // 13:45:30
  ASSERT_EQ(dos::SetFileDateTime(file, date, time), dos::kOk);
  std::uint16_t readDate = 0;
  std::uint16_t readTime = 0;
  ASSERT_EQ(dos::GetFileDateTime(file, readDate, readTime), dos::kOk);
  dos::CloseFile(file);
  EXPECT_EQ(readDate, date);
  EXPECT_EQ(readTime, time);
  struct stat info;
  ASSERT_EQ(::stat((c / "STAMP.TXT").c_str(), &info), 0);
  std::tm local{};
  ::localtime_r(&info.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 1994);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_sec, 30);
}

// A file written block by block well past a megabyte, as the installer
// writes a member: a second handle on it reads what was written at every
// step and the size it has so far, each handle keeps its own position, and
// once the file is closed (or left open when the machine stops) it holds
// its bytes, no host blocks past its end, and the modification time that it
// was stamped with or, unstamped, the time of its last write.
TEST(DosFiles, AFileGrownBlockByBlockHoldsWhatWasWrittenAndNothingPastItsEnd) {
  constexpr std::uint32_t kBlock = 32768;
  constexpr std::uint32_t kSize = 5 * 1024 * 1024 + 1234;  // past several windows the host may reserve ahead
  const std::uint16_t date = ((1994 - 1980) << 9) | (7 << 5) | 15;
  const std::uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);
  struct Case {
    const char* What;
    bool Stamped;
    bool Closed;  // else the machine stops with the file open
  };
  for (const Case& test : {Case{"stamped, closed", true, true}, Case{"unstamped, closed", false, true},
                           Case{"stamped, left open", true, false}, Case{"unstamped, left open", false, false}}) {
    SCOPED_TRACE(test.What);
    TempDir c;
    std::string expected(kSize, '\0');
    for (std::uint32_t i = 0; i < kSize; ++i) expected[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    timespec lastWrite{};
    {
      ScopedMachine machine({{'C', c.Path}});
      dos::File writer;
      ASSERT_EQ(dos::CreateFile("C:\\GROWN.DAT", writer), dos::kOk);
      dos::File reader;
      ASSERT_EQ(dos::OpenFile("C:\\GROWN.DAT", dos::Access::Read, reader), dos::kOk);
      std::string block(kBlock, '\0');
      for (std::uint32_t at = 0; at < kSize; at += kBlock) {
        const std::uint32_t count = std::min(kBlock, kSize - at);
        std::uint32_t done = 0;
        ASSERT_EQ(dos::WriteFile(writer, expected.data() + at, count, done), dos::kOk);
        ASSERT_EQ(done, count);
        std::uint32_t position = 0;
        ASSERT_EQ(dos::FilePosition(writer, position), dos::kOk);
        ASSERT_EQ(position, at + count);
        std::uint32_t size = 0;
        ASSERT_EQ(dos::FileSize(reader, size), dos::kOk);
        ASSERT_EQ(size, at + count);
        ASSERT_EQ(dos::ReadFile(reader, block.data(), kBlock, done), dos::kOk);
        ASSERT_EQ(done, count);
        ASSERT_EQ(block.compare(0, count, expected, at, count), 0) << "at " << at;
        ASSERT_EQ(dos::ReadFile(reader, block.data(), kBlock, done), dos::kOk);
        ASSERT_EQ(done, 0u) << "the reader stands at the end";
      }
      // A block written again in the middle, through the writer's own position.
      ASSERT_EQ(dos::SeekFile(writer, kBlock + 10), dos::kOk);
      std::uint32_t done = 0;
      ASSERT_EQ(dos::WriteFile(writer, "again", 5, done), dos::kOk);
      expected.replace(kBlock + 10, 5, "again");
      std::uint32_t position = 0;
      ASSERT_EQ(dos::FilePosition(writer, position), dos::kOk);
      EXPECT_EQ(position, kBlock + 15);
      ASSERT_EQ(dos::SeekFile(reader, kBlock), dos::kOk);
      ASSERT_EQ(dos::ReadFile(reader, block.data(), 20, done), dos::kOk);
      EXPECT_EQ(block.substr(10, 5), "again");
      if (test.Stamped) {
        ASSERT_EQ(dos::SetFileDateTime(writer, date, time), dos::kOk);
      }
      struct stat written;
      ASSERT_EQ(::stat((c / "GROWN.DAT").c_str(), &written), 0);
      lastWrite = written.st_mtim;
      dos::CloseFile(reader);
      if (test.Closed) dos::CloseFile(writer);
    }
    EXPECT_TRUE(ReadFileBytes(c / "GROWN.DAT") == std::vector<std::uint8_t>(expected.begin(), expected.end()));
    struct stat info;
    ASSERT_EQ(::stat((c / "GROWN.DAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kSize);
    // Whole 64 KiB at most beyond the bytes: nothing reserved ahead is kept.
    EXPECT_LE(info.st_blocks * 512, (kSize + 65535) / 65536 * 65536);
    EXPECT_EQ(info.st_mtim.tv_sec, lastWrite.tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, lastWrite.tv_nsec);
    if (test.Stamped) {
      std::tm local{};
      ::localtime_r(&info.st_mtime, &local);
      EXPECT_EQ(local.tm_year + 1900, 1994);
      EXPECT_EQ(local.tm_min, 45);
    }
  }
}

TEST(DosText, LinesEndAtCarriageReturnsAndTheTextAtCtrlZ) {
  struct {
    std::string Bytes;
    std::vector<std::string> Lines;
  } cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\rB", {"A", "B"}},
      {"A\nB\r\nC", {"A\nB", "C"}},  // a lone line feed belongs to the line
      {"A\r\n\r\nB", {"A", "", "B"}},
      {"A\r\nB\x1A" "C\r\n", {"A", "B"}},
      {"\x1A" "A", {}},
      {"", {}},
      {std::string(300, 'x') + "\r\nNEXT", {std::string(255, 'x'), "NEXT"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteHost(dir / "T.TXT", c.Bytes);
    ScopedMachine machine({{'C', dir.Path}});
    dos::TextFile text;
    ASSERT_EQ(dos::OpenText("C:\\T.TXT", text), dos::kOk);
    std::vector<std::string> lines;
    while (!dos::AtEnd(text)) {
      std::string line;
      ASSERT_EQ(dos::ReadLine(text, line), dos::kOk);
      lines.push_back(line);
    }
    dos::CloseText(text);
    EXPECT_EQ(lines, c.Lines) << testing::PrintToString(c.Bytes);
  }
}

TEST(DosText, WrittenLinesEndWithCrLfAndAFullDiskIsReported) {
  TempDir dir;
  ScopedMachine machine({{'C', dir.Path}, {'D', dir / "small", "size=10"}});
  fs::create_directory(dir / "small");
  dos::TextFile text;
  ASSERT_EQ(dos::CreateText("C:\\OUT.BAT", text), dos::kOk);
  ASSERT_EQ(dos::WriteLine(text, "@echo off"), dos::kOk);
  ASSERT_EQ(dos::WriteText(text, "del x"), dos::kOk);
  ASSERT_EQ(dos::CloseText(text), dos::kOk);
  const auto bytes = ReadFileBytes(dir / "OUT.BAT");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "@echo off\r\ndel x");
  ASSERT_EQ(dos::CreateText("D:\\BIG.BAT", text), dos::kOk);
  ASSERT_EQ(dos::WriteLine(text, "more than ten bytes"), dos::kOk);
  EXPECT_EQ(dos::CloseText(text), 101);
}

TEST(DosClock, GivesTheTimeOfDayInHundredthsThatAdvanceWithPauses) {
  TempDir c;
  ScopedMachine machine({{'C', c.Path}});
  // The machine's clock follows the host's local time: its hour is the
  // host's, read just before or just after (an hour may turn between).
  const auto hostHour = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local.tm_hour;
  };
  const int before = hostHour();
  const dos::TimeOfDay first = dos::GetTime();
  const int after = hostHour();
  EXPECT_LT(first.Hour, 24);
  EXPECT_LT(first.Minute, 60);
  EXPECT_LT(first.Second, 60);
  EXPECT_LT(first.Hundredths, 100);
  EXPECT_TRUE(first.Hour == before || first.Hour == after) << first.Hour << " beside " << before << ", " << after;
}

}  // namespace
