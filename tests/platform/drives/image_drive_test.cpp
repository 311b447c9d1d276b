// The disk-image drive backend in process: images made here with mformat
// and mcopy, brought into a working directory, used through the DOS
// services, written back. Skipped without mtools.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/volume_serial.h"
#include "platform/machine/image_run.h"
#include "platform/machine/machine.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/disk_images.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"
#include "tests/platform/drives/image_runs.h"

namespace {

using image_drive::Changes;
using image_drive::WorkingEntry;
using testing_support::BringIn;
using testing_support::BroughtIn;
using testing_support::ImageTools;
using testing_support::MapImage;
using testing_support::MappedDrive;
using testing_support::ScopedTmpdir;
using testing_support::WriteDos;
using testing_support::ReadFileText;
using testing_support::ScopedMachine;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed before the function returns and the bytes
// can be read at once. An existing file is replaced, and empty bytes leave an empty file. Tests
// use this to change a working directory without the DOS services, whose free-space and
// write-protect checks do not apply here.
void WriteHost(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Sets access and modification time alike, in whole seconds; the zero nanoseconds let a test
// compare the result with a plain time_t.
void SetTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Returns the attribute text as stored, such as "0x26". A missing attribute, an empty one and a
// failed call all give the empty string, so a test that expects "" checks that nothing was
// recorded for the file.
std::string XattrOf(const std::string& path) {
  char text[32] = {};
  // One byte less than the buffer is offered, and the returned length is used rather than a
  // terminator, because extended attribute values are not NUL-terminated.
  const ssize_t length = ::getxattr(path.c_str(), "user.dos.attributes", text, sizeof text - 1);
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : "";
}

// A floppy made by mtools itself from a host tree whose times the test
// chooses: a dated file, a read-only hidden system file, a file without the
// archive bit, a long name, a subdirectory with a file and an empty
// subdirectory.
struct TestImage {
  ImageTools Tools;
  // Dir has to stay declared before Image and Tree, and Image and Tree before the constructor body
  // uses them: members are initialised in declaration order and both paths are built from Dir.
  TempDir Dir;
  std::string Image = Dir / "demo.img";
  std::string Tree = Dir / "tree";
  // The second is even because a FAT entry stores time in steps of two seconds; 42 comes back as
  // 42, where 43 would come back as 42 and break the exact comparison with ReadmeTime.
  static constexpr testing_support::Stamp kReadme = {1994, 3, 15, 10, 30, 42};
  std::time_t ReadmeTime = kReadme.Local();
  // Builds the host tree first, copies it into a floppy image, and sets attributes last with
  // mattrib, inside the image. The tree stays beside the image, so a test that counts the entries
  // of Dir finds two.
  TestImage() {
    fs::create_directories(Tree + "/SUB/INNER");
    testing_support::WriteStamped(Tree + "/README.TXT", "read me\r\n", kReadme);
    testing_support::WriteStamped(Tree + "/IO.SYS", "system", testing_support::kStampTable[0]);
    testing_support::WriteStamped(Tree + "/NOARCH.DAT", std::string(1000, 'n'), testing_support::kStampTable[1]);
    testing_support::WriteStamped(Tree + "/Long Name.txt", "long", testing_support::kStampTable[2]);
    testing_support::WriteStamped(Tree + "/SUB/DEEP.TXT", "deep", testing_support::kStampTable[3]);
    testing_support::StampPath(Tree + "/SUB/INNER", testing_support::kStampTable[4]);
    // SUB is stamped after DEEP.TXT is written into it, since creating a file in a directory moves
    // that directory's modification time.
    testing_support::StampPath(Tree + "/SUB", testing_support::kStampTable[5]);
    Tools.MakeImage(Image, {"-f", "1440"}, "", Tree);
    // With the archive bit this gives IO.SYS the value 0x27: read-only 0x01, hidden 0x02, system
    // 0x04 and archive 0x20. The bring-in test expects that value split between the file mode and
    // an extended attribute.
    Tools.Run("mattrib", {"-i", Image, "+r", "+h", "+s", "::/IO.SYS"});
    Tools.Run("mattrib", {"-i", Image, "-a", "::/NOARCH.DAT"});
  }
  // Asks mdir each time it is called, so the result is the image's free space at that moment.
  // While a run is only changing its working directory the image stays the same, and tests can use
  // this as the fixed starting figure.
  std::int64_t FreeBytes() const {
    mtools::Listing listing;
    mtools::ParseListing(Tools.Run("mdir", {"-i", Image, "::/"}), listing);
    return listing.FreeBytes;
  }
};

// Covers the parsing of drive entries alone, without mtools: an empty file is enough for an entry
// to count as an image, since its content is not read at this stage. Drives are indexed by letter,
// so A is 0 and C is 2.
TEST(ImageDrive, AnEntryNamingARegularFileIsAnImage) {
  TempDir dir;
  WriteHost(dir / "demo.img", "");
  const machine::MachineConfig config = MapImage("A=" + dir / "demo.img" + ",ro;C=" + dir.Path);
  EXPECT_EQ(config.Drives[0].ImagePath, dir / "demo.img");
  EXPECT_EQ(config.Drives[0].HostDir, "");
  EXPECT_TRUE(config.Drives[0].ReadOnly);
  EXPECT_EQ(config.Drives[2].ImagePath, "");
  EXPECT_TRUE(image_drive::HasImages(config));
  EXPECT_FALSE(image_drive::HasImages(MapImage("C=" + dir.Path)));
  std::string error;
  machine::MachineConfig refused;
  // A size is accepted for a directory but refused for an image, whose size comes from its own
  // file system.
  EXPECT_FALSE(machine::ParseDriveMap("A=" + dir / "demo.img" + ",size=1M", refused, error));
  EXPECT_NE(error.find("disk image"), std::string::npos) << error;
  EXPECT_FALSE(machine::ParseDriveMap("C=" + dir.Path + ",cluster=0", refused, error));
  EXPECT_NE(error.find("cluster="), std::string::npos) << error;
  // A child is handed the working directory with the image's size and clusters.
  machine::MachineConfig mapped;
  // The mapping is filled in by hand as it looks after an image was brought in. The formatted text
  // must name the working directory and not ImagePath, so that a child uses the files already laid
  // out. The capacity is 2847 clusters of 512 bytes, 1457664 bytes.
  mapped.Drives[0].Mapped = true;
  mapped.Drives[0].HostDir = "/work/A";
  mapped.Drives[0].ImagePath = "/images/demo.img";
  mapped.Drives[0].Capacity = 1457664;
  mapped.Drives[0].ClusterBytes = 512;
  EXPECT_EQ(machine::FormatDriveMap(mapped), "A=/work/A,size=1457664,cluster=512");
}

// Checks first the host files that BringIn lays out, then the same drive seen through the DOS
// services. The image is not written here, so each free-space figure can be compared with what
// mdir reports for it.
TEST(ImageDrive, BringingInLaysTheImageOutAsTheHostDirectoryBackendKeepsFiles) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  ASSERT_EQ(run.Images.Drives.size(), 1u);
  const machine::DriveMapping& mapping = run.Config.Drives[0];
  const std::string work = run.Images.Drives[0].WorkDir;
  EXPECT_EQ(mapping.HostDir, work);
  EXPECT_EQ(fs::path(run.Images.Root).parent_path(), fs::path(tmpdir.Dir.Path));
  EXPECT_EQ(fs::status(run.Images.Root).permissions(), fs::perms::owner_all);  // private to this user
  EXPECT_EQ(mapping.ClusterBytes, 512);
  EXPECT_FALSE(mapping.ReadOnly);

  // Short names, content, the image's times, attributes as the host backend keeps them.
  EXPECT_EQ(ReadFileText(work + "/README.TXT"), "read me\r\n");
  EXPECT_EQ(testing_support::ModificationTime(work + "/README.TXT"), test.ReadmeTime);
  // The host file carries the short name from the image's entry; the long name stays in the image
  // and is not used in the working directory.
  EXPECT_EQ(ReadFileText(work + "/LONGNA~1.TXT"), "long");
  EXPECT_EQ(ReadFileText(work + "/SUB/DEEP.TXT"), "deep");
  EXPECT_TRUE(fs::is_directory(work + "/SUB/INNER"));
  struct stat info {};
  ASSERT_EQ(::stat((work + "/IO.SYS").c_str(), &info), 0);
  // The read-only bit is kept as a missing owner-write permission, which is why the attribute text
  // below is 0x26 (hidden, system, archive) and not 0x27.
  EXPECT_EQ(info.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(XattrOf(work + "/IO.SYS"), "0x26");
  // A cleared archive bit differs from the default, so it has to be recorded explicitly as zero;
  // leaving the attribute out would make the file look archived, as README.TXT does.
  EXPECT_EQ(XattrOf(work + "/NOARCH.DAT"), "0x00");
  EXPECT_EQ(XattrOf(work + "/README.TXT"), "");  // archive only: the default

  // Through the DOS services: the image's free space, in its clusters.
  {
    // The machine lives in its own block so that it is gone before the working directory is
    // removed.
    ScopedMachine machine({MappedDrive(mapping)});
    EXPECT_EQ(dos::FreeSpace(1), test.FreeBytes());
    dos::SearchRecord record;
    // Hidden and system files are asked for in the search mask, as a DOS search leaves them out
    // otherwise. The record must join both host-side halves again: read-only from the mode, the
    // rest from the extended attribute.
    ASSERT_EQ(dos::FindFirst("A:\\IO.SYS", dos::kHidden | dos::kSystem, record), dos::kOk);
    EXPECT_EQ(record.Attribute, dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive);
    ASSERT_EQ(WriteDos("A:\\ONE.TXT", "1"), 0);
    EXPECT_EQ(dos::FreeSpace(1), test.FreeBytes() - 512);  // one byte takes a cluster
    // 513 bytes need two clusters of 512, so the free space falls by 1024 although the file grew
    // by only 512 bytes.
    ASSERT_EQ(WriteDos("A:\\ONE.TXT", std::string(513, 'x')), 0);
    EXPECT_EQ(dos::FreeSpace(1), test.FreeBytes() - 1024);
    ASSERT_EQ(dos::DeleteFile("A:\\ONE.TXT"), dos::kOk);
    EXPECT_EQ(dos::FreeSpace(1), test.FreeBytes());
  }
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_TRUE(tmpdir.Empty());
}

// Needs no image: a host directory given size=2048,cluster=1024 is accounted for like a disk of
// two clusters. SUB takes one, which leaves 1024 bytes for a write of 1500.
TEST(ImageDrive, AFullImageStoresWhatFitsInItsClusters) {
  TempDir dir;
  ScopedMachine machine({{'A', dir.Path, "size=2048,cluster=1024"}});
  EXPECT_EQ(dos::FreeSpace(1), 2048);
  ASSERT_EQ(dos::MakeDirectory("A:\\SUB"), dos::kOk);  // a directory takes a cluster
  EXPECT_EQ(dos::FreeSpace(1), 1024);
  dos::File file;
  ASSERT_EQ(dos::CreateFile("A:\\BIG.DAT", file), dos::kOk);
  const std::string bytes(1500, 'b');
  std::uint32_t written = 0;
  // A full disk is reported the DOS way: the call succeeds and the count falls short. Callers must
  // therefore compare the count, 1024 of 1500 here, and not rely on the error code.
  ASSERT_EQ(dos::WriteFile(file, bytes.data(), 1500, written), dos::kOk);
  EXPECT_EQ(written, 1024u);  // the last free cluster, and no more
  EXPECT_EQ(dos::FreeSpace(1), 0);
  // A write far behind the end of a full disk stores nothing either.
  ASSERT_EQ(dos::SeekFile(file, 100000), dos::kOk);
  ASSERT_EQ(dos::WriteFile(file, bytes.data(), 10, written), dos::kOk);
  EXPECT_EQ(written, 0u);
  dos::CloseFile(file);
  // Removing SUB frees its cluster while BIG.DAT keeps the other: 2048 less 1024 leaves 1024.
  ASSERT_EQ(dos::RemoveDirectory("A:\\SUB"), dos::kOk);
  EXPECT_EQ(dos::FreeSpace(1), 1024);
}

// A run that ends with the same files it started with must not rewrite the image at all; both the
// bytes and the modification time are compared, since a rewrite with equal bytes would show only
// in the time.
TEST(ImageDrive, NothingChangedLeavesTheImageUntouched) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  const std::string before = ReadFileText(test.Image);
  const std::time_t beforeTime = testing_support::ModificationTime(test.Image);
  // Moves the image's time 100 seconds back, so that a rewrite would show even if it happened
  // within the second in which the image was made.
  SetTime(test.Image, beforeTime - 100);
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  {
    // Reading, and a scratch file made and deleted again (as DirWritable does).
    ScopedMachine machine({MappedDrive(run.Config.Drives[0])});
    dos::File file;
    // Opening for writing without writing must not count as a change, although the file was open
    // in a mode that allows one.
    ASSERT_EQ(dos::OpenFile("A:\\README.TXT", dos::Access::ReadWrite, file), dos::kOk);
    dos::CloseFile(file);
    ASSERT_EQ(WriteDos("A:\\SUB\\12345678.TMP", ""), 0);
    ASSERT_EQ(dos::DeleteFile("A:\\SUB\\12345678.TMP"), dos::kOk);
  }
  std::vector<std::string> report;
  EXPECT_TRUE(image_drive::WriteBack(run.Images, report));
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_EQ(ReadFileText(test.Image), before);
  EXPECT_EQ(testing_support::ModificationTime(test.Image), beforeTime - 100);
  EXPECT_TRUE(tmpdir.Empty());
}

// Makes one change of each kind through the DOS services, writes back, and then reads the image
// with mtools rather than with the platform's own code, so that a mistake shared by its reader and
// writer would still show.
TEST(ImageDrive, EveryKindOfChangeGoesBackAndTheRestStaysAsItWas) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  {
    ScopedMachine machine({MappedDrive(run.Config.Drives[0])});
    ASSERT_EQ(WriteDos("A:\\zephyr_q.bat", "@echo off\r\n"), 0);
    ASSERT_EQ(WriteDos("A:\\SUB\\DEEP.TXT", "deeper"), 0);
    dos::File file;
    ASSERT_EQ(dos::OpenFile("A:\\SUB\\DEEP.TXT", dos::Access::ReadWrite, file), dos::kOk);
    // The packed values are 1994-03-15 and 10:30:42: the year counts from 1980, hence 14, and
    // seconds are stored halved, hence 21. The date is set because the rewrite alone would leave
    // the time of the test run, which the listing check could not predict.
    ASSERT_EQ(dos::SetFileDateTime(file, (14 << 9) | (3 << 5) | 15, (10 << 11) | (30 << 5) | 21), dos::kOk);
    dos::CloseFile(file);
    ASSERT_EQ(dos::DeleteFile("A:\\NOARCH.DAT"), dos::kOk);
    // INNER was empty in the image, so it can be removed directly; DOS refuses to remove a
    // directory that still has entries.
    ASSERT_EQ(dos::RemoveDirectory("A:\\SUB\\INNER"), dos::kOk);
    ASSERT_EQ(dos::MakeDirectory("A:\\NEW"), dos::kOk);
    ASSERT_EQ(WriteDos("A:\\NEW\\IN.TXT", "in"), 0);
  }
  std::vector<std::string> report;
  ASSERT_TRUE(image_drive::WriteBack(run.Images, report)) << (report.empty() ? "" : report[0]);
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_TRUE(tmpdir.Empty());

  const ImageTools& tools = test.Tools;
  EXPECT_EQ(tools.Content(test.Image, "::/ZEPHYR_Q.BAT"), "@echo off\r\n");
  EXPECT_EQ(tools.Content(test.Image, "::/SUB/DEEP.TXT"), "deeper");
  EXPECT_EQ(tools.Content(test.Image, "::/NEW/IN.TXT"), "in");
  const std::vector<std::string> root = tools.Listing(test.Image);
  const std::vector<std::string> sub = tools.Listing(test.Image, "::/SUB");
  // Returns the first line that begins with the given text, or an empty string. Comparing with the
  // empty string therefore tests presence, and the long prefixes also pin the size and date
  // columns.
  const auto listed = [](const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
      if (line.rfind(start, 0) == 0) return line;
    }
    return std::string();
  };
  EXPECT_NE(listed(root, "ZEPHYR_Q BAT"), "");  // a DOS name, upper case, no long name
  EXPECT_EQ(listed(root, "NOARCH"), "");
  EXPECT_EQ(listed(sub, "INNER"), "");
  // The size 6 is the length of "deeper", so this one prefix checks that content size and date
  // both went back.
  EXPECT_NE(listed(sub, "DEEP     TXT         6 1994-03-15  10:30"), "");  // the date DOS set
  // What the run did not touch keeps its long name, its date and its attributes.
  EXPECT_NE(listed(root, "LONGNA~1 TXT         4").find("Long Name.txt"), std::string::npos);
  EXPECT_NE(listed(root, "README   TXT         9 1994-03-15  10:30"), "");
  EXPECT_EQ(tools.Attributes(test.Image, "::/IO.SYS"), dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive);
  EXPECT_EQ(tools.Attributes(test.Image, "::/ZEPHYR_Q.BAT"), dos::kArchive);
  testing_support::ExpectFsckClean(test.Image);
  // Nothing left beside the image.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(test.Dir.Path)) {
    // Names starting with a dot are collected because the copies that write-back makes beside the
    // image are named like that (see the test about a copy left by a killed run).
    if (entry.path().filename().string()[0] == '.') beside.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(beside.empty()) << beside[0];
}

// Write-back is all or nothing. SMALL.TXT alone would have fitted, yet because HUGE.DAT does not,
// the image keeps its old bytes and both files stay in the working directory.
TEST(ImageDrive, ChangesThatDoNotFitLeaveTheImageAsItWasAndTheFilesKept) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  const std::string before = ReadFileText(test.Image);
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  // More than the image holds, put there past the DOS services.
  WriteHost(run.Images.Drives[0].WorkDir + "/HUGE.DAT", std::string(1600000, 'h'));
  // A second file that does fit shows that nothing is written in part, and it is also the one read
  // back at the end to prove that the directory was kept.
  WriteHost(run.Images.Drives[0].WorkDir + "/SMALL.TXT", "small");
  std::vector<std::string> report;
  EXPECT_FALSE(image_drive::WriteBack(run.Images, report));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find("drive A: the changes do not fit into " + test.Image), std::string::npos) << report[0];
  EXPECT_NE(report[0].find(run.Images.Drives[0].WorkDir), std::string::npos) << report[0];
  EXPECT_EQ(ReadFileText(test.Image), before);
  const std::string work = run.Images.Drives[0].WorkDir;
  // After a failed write-back this call must leave the files in place, as they are then the only
  // copy of the run's changes; the check below relies on that.
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_EQ(ReadFileText(work + "/SMALL.TXT"), "small");  // kept, named in the report
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(test.Dir.Path)) ++entries;
  EXPECT_EQ(entries, 2u);  // the image and the test's own source tree: no copy left
}

// The image is altered with mcopy between BringIn and WriteBack. The write-back must notice this
// and refuse, as writing its own result would lose THEIRS.TXT.
TEST(ImageDrive, AnImageChangedMeanwhileIsNotOverwritten) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  WriteHost(run.Images.Drives[0].WorkDir + "/MINE.TXT", "mine");
  test.Tools.Run("mcopy", {"-i", test.Image, test.Tree + "/SUB/DEEP.TXT", "::/THEIRS.TXT"});
  const std::string theirs = ReadFileText(test.Image);
  std::vector<std::string> report;
  EXPECT_FALSE(image_drive::WriteBack(run.Images, report));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find("was changed by another program during the run"), std::string::npos) << report[0];
  EXPECT_EQ(ReadFileText(test.Image), theirs);
  // A refused write-back marks the working files to be kept. The test is done with them, so it
  // clears the mark before asking for the removal.
  run.Images.KeepRoot = false;
  image_drive::RemoveWorkingDirectory(run.Images);
}

// Runs twice: once with the ro option, once with an image file that lacks its user-write bit and
// no option at all. Both must give a read-only drive.
TEST(ImageDrive, AWriteProtectedImageIsNeverWritten) {
  REQUIRE_MTOOLS();
  for (const bool byMode : {false, true}) {
    SCOPED_TRACE(byMode ? "image file without its user-write bit" : "ro");
    TestImage test;
    ScopedTmpdir tmpdir;
    if (byMode) ::chmod(test.Image.c_str(), 0444);
    const std::string before = ReadFileText(test.Image);
    BroughtIn run = BringIn("A=" + test.Image + (byMode ? "" : ",ro"));
    ASSERT_TRUE(run.Ok) << run.Error;
    EXPECT_TRUE(run.Config.Drives[0].ReadOnly);
    {
      ScopedMachine machine({MappedDrive(run.Config.Drives[0])});
      EXPECT_EQ(WriteDos("A:\\NEW.TXT", "x"), dos::kWriteProtected);
    }
    // Puts a change into the working directory that DOS itself refused, so that write-back would
    // have something to do. It must still succeed, leave the image alone, and let the directory be
    // removed instead of keeping it as it does after a failure.
    WriteHost(run.Images.Drives[0].WorkDir + "/NEW.TXT", "past the DOS services");
    std::vector<std::string> report;
    EXPECT_TRUE(image_drive::WriteBack(run.Images, report));
    image_drive::RemoveWorkingDirectory(run.Images);
    EXPECT_EQ(ReadFileText(test.Image), before);
    EXPECT_TRUE(tmpdir.Empty());
  }
}

// Each case spoils a good image and expects the drive, the path and the reason in the error, an
// empty Root and nothing left in the temporary directory. The last part maps one image to two
// drives.
TEST(ImageDrive, ImagesThatCannotBeReadAreRefusedAndLeaveNothing) {
  REQUIRE_MTOOLS();
  const struct {
    const char* What;
    void (*Spoil)(const std::string& image);
    const char* Message;
  } cases[] = {
      {"truncated", [](const std::string& image) { fs::resize_file(image, 100000); },
       "is cut short: it has 100000 bytes, its file system spans 1474560"},
      {"damaged boot sector",
       [](const std::string& image) {
         // Opened for reading and writing, so that the rest of the image stays; output mode alone
         // would truncate it. The 26 zero bytes from offset 11 wipe the geometry fields, beginning
         // with the bytes per sector.
         std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(11);
         file.write(std::string(26, '\0').data(), 26);
       },
       "is not a FAT disk image that can be read"},
      {"not FAT", [](const std::string& image) { WriteHost(image, std::string(1474560, 'x')); },
       "is not a FAT disk image that can be read"},
      {"empty", [](const std::string& image) { WriteHost(image, ""); }, "is not a FAT disk image that can be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TestImage test;
    ScopedTmpdir tmpdir;
    c.Spoil(test.Image);
    BroughtIn run = BringIn("A=" + test.Image);
    EXPECT_FALSE(run.Ok);
    EXPECT_NE(run.Error.find("DOS_DRIVES: drive A: " + test.Image + " " + c.Message), std::string::npos) << run.Error;
    EXPECT_TRUE(run.Images.Root.empty());
    EXPECT_TRUE(tmpdir.Empty());
  }
  TestImage test;
  ScopedTmpdir tmpdir;
  // The second drive names the image through a symbolic link, so comparing the path texts would
  // miss that both are the same file. Two drives writing to one image would overwrite each other's
  // changes.
  fs::create_symlink(test.Image, test.Dir / "again.img");
  BroughtIn run = BringIn("A=" + test.Image + ";B=" + test.Dir / "again.img");
  EXPECT_FALSE(run.Ok);
  EXPECT_NE(run.Error.find("is mapped to drive A: and drive B:"), std::string::npos) << run.Error;
  EXPECT_TRUE(tmpdir.Empty());
}

// Bytes of the files under a directory, as the working directory holds them.
std::uintmax_t TreeBytes(const std::string& root) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

// The search entries of a directory that answer a mask: "NAME attribute".
std::vector<std::string> Found(const std::string& pattern, std::uint8_t mask) {
  std::vector<std::string> found;
  dos::SearchRecord record;
  for (int error = dos::FindFirst(pattern, mask, record); error == dos::kOk; error = dos::FindNext(record)) {
    found.push_back(std::string(record.Name) + " " + std::to_string(record.Attribute));
  }
  return found;
}

TEST(ImageDrive, EveryFormComesInWithItsNameStampAttributesAndTheLabel) {
  REQUIRE_MTOOLS();
  const testing_support::FormsImage forms;
  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + forms.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  // The first warning is read only when the check fails, and the list is then not empty; gtest
  // does not evaluate the streamed text of a check that passes.
  EXPECT_TRUE(run.Images.Warnings.empty()) << run.Images.Warnings[0];
  const std::string work = run.Images.Drives[0].WorkDir;
  for (std::size_t i = 0; i < std::size(testing_support::kStampTable); ++i) {
    const std::string name = "T" + std::to_string(i) + ".TXT";
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileText(work + "/" + name), "stamp " + std::to_string(i) + "\r\n");
    EXPECT_EQ(testing_support::ModificationTime(work + "/" + name), testing_support::kStampTable[i].Local());
  }
  EXPECT_EQ(ReadFileText(work + "/MYLONG~1.TXT"), testing_support::FormsImage::kLongContent);
  EXPECT_EQ(ReadFileText(work + "/FAKE~1.30"), "columns");
  // Host names are UTF-8: the two bytes are the cent sign, which the image holds as a single byte
  // of code page 437.
  EXPECT_EQ(ReadFileText(work + "/\xC2\xA2.TXT"), "cent");
  EXPECT_EQ(ReadFileText(work + "/SUB/DEEP.TXT"), "deep");
  EXPECT_EQ(ReadFileText(work + "/SUB/LONGIN~1.TXT"), "inner");
  // The directory has its image time although files were created in it while it was brought in, so
  // its stamp must be applied after its contents.
  EXPECT_EQ(testing_support::ModificationTime(work + "/SUB"), testing_support::kStampTable[3].Local());
  EXPECT_EQ(XattrOf(work + "/HIDDEN.SYS"), "0x26");
  struct stat info {};
  ASSERT_EQ(::stat((work + "/READONLY.TXT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(run.Config.Drives[0].Label, "DEMO DISK");
  EXPECT_LE(TreeBytes(run.Images.Root), fs::file_size(forms.Image));
  {
    // The label through the directory search, as DOS gives it: in the root,
    // when the mask asks for it, as a name and an extension.
    testing_support::DriveSpec drive = MappedDrive(run.Config.Drives[0]);
    // The label is added to the options by hand, so the search below tests the same label that
    // BringIn put into the drive configuration.
    drive.Options += ",label=" + run.Config.Drives[0].Label;
    ScopedMachine machine({drive});
    const std::vector<std::string> labelled = Found("A:\\*.*", dos::kVolumeLabel);
    ASSERT_FALSE(labelled.empty());
    // A label is returned in the shape of a file name, with a point after the eighth character:
    // "DEMO DISK" becomes "DEMO DIS" and "K".
    EXPECT_EQ(labelled[0], "DEMO DIS.K 8");
    for (const std::string& entry : Found("A:\\*.*", dos::kHidden | dos::kSystem | dos::kDirectory)) {
      EXPECT_EQ(entry.find("DEMO"), std::string::npos) << entry;
    }
    // A mask that asks for the label still returns ordinary files, which is why two entries are
    // expected here and why the root search above looks at the first entry only.
    const std::vector<std::string> inSub = Found("A:\\SUB\\*.*", dos::kVolumeLabel);
    EXPECT_EQ(inSub.size(), 2u);  // DEEP.TXT and LONGIN~1.TXT; the label is the root's
    for (const std::string& entry : inSub) EXPECT_EQ(entry.find("DEMO"), std::string::npos) << entry;
  }
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_TRUE(tmpdir.Empty());
}

// The lines of a listing without its totals and free space.
std::vector<std::string> EntryLines(const std::vector<std::string>& lines) {
  // Keeps lines that begin with something other than a blank. Totals and free space begin with
  // blanks and change with each written file, so they would spoil a before-and-after comparison.
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] != ' ') kept.push_back(line);
  }
  return kept;
}

// Gives the first line that begins with the text, or an empty string when there is none. The text
// normally includes column blanks, so that NEW does not also match a longer name.
std::string LineOf(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

// Compares the complete listing before and after the run. The expected result is built from the
// old lines with the one deleted and the one rewritten entry accounted for, so any other
// difference, even in order, fails.
TEST(ImageDrive, ARewrittenFileKeepsItsEntryANewOneIsAsDosMadeItAndADeletedOneTakesItsLongName) {
  REQUIRE_MTOOLS();
  const testing_support::FormsImage forms;
  const ImageTools& tools = forms.Tools;
  const std::vector<std::string> before = EntryLines(tools.Everything(forms.Image));
  std::vector<std::string> attributesBefore = tools.AllAttributes(forms.Image);
  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + forms.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  {
    ScopedMachine machine({MappedDrive(run.Config.Drives[0])});
    dos::File file;
    ASSERT_EQ(dos::OpenFile("A:\\MYLONG~1.TXT", dos::Access::ReadWrite, file), dos::kOk);
    // "first line" and its line end take 12 bytes, so the write appends. With 13 more bytes the
    // file grows to 25, the size looked for in the listing below.
    ASSERT_EQ(dos::SeekFile(file, 12), dos::kOk);
    std::uint32_t written = 0;
    ASSERT_EQ(dos::WriteFile(file, "second line\r\n", 13, written), dos::kOk);
    dos::CloseFile(file);
    ASSERT_EQ(dos::DeleteFile("A:\\SUB\\LONGIN~1.TXT"), dos::kOk);
    ASSERT_EQ(WriteDos("A:\\new.txt", "new"), 0);
  }
  std::vector<std::string> report;
  ASSERT_TRUE(image_drive::WriteBack(run.Images, report)) << report[0];
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_TRUE(tmpdir.Empty());

  const std::vector<std::string> after = EntryLines(tools.Everything(forms.Image));
  // The rewritten file: its place, short name and long name, the new size.
  const std::string rewritten = LineOf(after, "MYLONG~1 TXT");
  EXPECT_EQ(rewritten.rfind("MYLONG~1 TXT        25 ", 0), 0u) << rewritten;
  EXPECT_NE(rewritten.find("  My Long File.txt"), std::string::npos) << rewritten;
  EXPECT_EQ(tools.Content(forms.Image, "::/MYLONG~1.TXT"), "first line\r\nsecond line\r\n");
  // The new file: an 8.3 name in upper case and no long name.
  const std::string made = LineOf(after, "NEW      TXT         3 ");
  ASSERT_NE(made, "");
  // A line that ends in a blank has nothing in the long-name column, so the new entry was written
  // without a long name.
  EXPECT_EQ(made.back(), ' ');
  EXPECT_EQ(made.find("new.txt"), std::string::npos) << made;
  // Every other entry as it was, in its place; the deleted one gone with
  // its long name.
  std::vector<std::string> expected;
  // The deleted entry is left out and the rewritten one is replaced at its old position. As the
  // vectors are compared in order, this also proves that the rewritten file kept its place in the
  // directory.
  for (const std::string& line : before) {
    if (line.rfind("LONGIN~1", 0) == 0) continue;
    expected.push_back(line.rfind("MYLONG~1", 0) == 0 ? rewritten : line);
  }
  std::vector<std::string> kept = after;
  // The new entry may take any free slot, so its line is taken out before comparing. The search
  // cannot fail: the line came from this same list and was checked not to be empty.
  kept.erase(std::find(kept.begin(), kept.end(), made));
  EXPECT_EQ(kept, expected);
  for (const std::string& line : after) EXPECT_EQ(line.find("Long Inner"), std::string::npos) << line;
  const testing_support::FloppyBytes bytes(forms.Image);
  const std::size_t sub = testing_support::FloppyBytes::ClusterOffset(bytes.Cluster(bytes.Entry("SUB        ")));
  // Looks at the raw directory, as mtools does not list stray slots. SUB's first cluster has 512
  // bytes, which is 16 entries of 32. Attribute 0x0F marks a long-name slot and a first byte of
  // 0xE5 a deleted one.
  for (std::size_t slot = sub; slot < sub + 512; slot += 32) {
    if (bytes.Bytes[slot + 11] == 0x0F && bytes.Bytes[slot] != 0xE5) ADD_FAILURE() << "a live long-name slot in SUB";
  }
  // mattrib: the same lines, but the deleted file's and the new one's.
  std::vector<std::string> attributesAfter = tools.AllAttributes(forms.Image);
  // mattrib names files by their long names, so the deleted file is found by its long name and not
  // as LONGIN~1.TXT.
  attributesBefore.erase(std::remove_if(attributesBefore.begin(), attributesBefore.end(),
                                        [](const std::string& line) { return line.find("Long Inner") != std::string::npos; }),
                         attributesBefore.end());
  attributesBefore.push_back("  A          ::/NEW.TXT");
  // Both lists are sorted because the new line was appended at the end, while mattrib prints it
  // where its slot lies.
  std::sort(attributesBefore.begin(), attributesBefore.end());
  std::sort(attributesAfter.begin(), attributesAfter.end());
  EXPECT_EQ(attributesAfter, attributesBefore);
  testing_support::ExpectFsckClean(forms.Image);
}

TEST(ImageDrive, DamagedImagesAreRefusedWithTheReasonAndLeaveNothing) {
  REQUIRE_MTOOLS();
  using testing_support::FloppyBytes;
  // BIG.DAT has 1500 bytes and thus a chain of three 512-byte clusters, which most cases bend. Set
  // to 600 bytes it would need two. SMALL.TXT set to 4000000000 bytes would need 7812500 clusters
  // but has one.
  const struct {
    const char* What;
    std::function<void(FloppyBytes&)> Damage;
    const char* Reason;
  } cases[] = {
      {"a directory that contains itself",
       [](FloppyBytes& b) {
         // SELF lies inside SUB and is given SUB's own first cluster, so opening it shows SUB
         // again. A reader that followed it without a check would descend forever.
         const std::uint16_t sub = b.Cluster(b.Entry("SUB        "));
         b.SetCluster(b.Entry("SELF       ", sub), sub);
       },
       "is damaged: \\SUB\\SELF leads back to \\SUB, a directory that holds it"},
      {"two directories sharing a cluster",
       [](FloppyBytes& b) { b.SetCluster(b.Entry("BDIR       "), b.Cluster(b.Entry("ADIR       "))); },
       "is damaged: \\BDIR and \\ADIR share cluster"},
      {"a file in another file's chain",
       [](FloppyBytes& b) { b.SetCluster(b.Entry("SMALL   TXT"), b.Fat(b.Cluster(b.Entry("BIG     DAT")))); },
       "is damaged: \\SMALL.TXT and \\BIG.DAT share cluster"},
      {"a looping cluster chain",
       [](FloppyBytes& b) {
         const std::uint16_t first = b.Cluster(b.Entry("BIG     DAT"));
         // The inner calls walk from the first cluster to the third, whose table entry is the one
         // set. It held the end mark; now it leads back to the first, so the chain has no end.
         b.SetFat(b.Fat(b.Fat(first)), first);
       },
       "is damaged: the cluster chain of \\BIG.DAT runs in a loop (back to cluster"},
      {"a chain that leaves the file system",
       [](FloppyBytes& b) { b.SetFat(b.Fat(b.Cluster(b.Entry("BIG     DAT"))), 4000); },
       "is damaged: the cluster chain of \\BIG.DAT leads out of the file system (to cluster 4000; it has "
       "clusters 2 to 2848)"},
      {"a chain through a free cluster",
       [](FloppyBytes& b) { b.SetFat(b.Fat(b.Cluster(b.Entry("BIG     DAT"))), 0); },
       "is damaged: the cluster chain of \\BIG.DAT meets a free cluster"},
      {"a chain longer than its file", [](FloppyBytes& b) { b.SetSize(b.Entry("BIG     DAT"), 600); },
       "is damaged: the cluster chain of \\BIG.DAT has 3 clusters, where its 600 bytes take 2"},
      {"an entry that mtools reads otherwise (a volume bit among others: to mtools no entry at all)",
       [](FloppyBytes& b) { b.Bytes[b.Entry("BIG     DAT") + 11] = 0x1F; },
       "is seen differently by mtools (::/: mdir shows no label, the image has the label BIG     DAT)"},
      {"a size larger than the image",
       [](FloppyBytes& b) { b.SetSize(b.Entry("SMALL   TXT"), 4000000000u); },
       "is damaged: the cluster chain of \\SMALL.TXT has 1 clusters, where its 4000000000 bytes take 7812500"},
  };
  // The host tree is built once and shared, while each case makes its own image from it, because
  // the damage is written into the image.
  TempDir tree;
  fs::create_directories(tree / "SUB/SELF");
  fs::create_directories(tree / "ADIR");
  fs::create_directories(tree / "BDIR");
  testing_support::WriteStamped(tree / "BIG.DAT", std::string(1500, 'b'), testing_support::kStampTable[1]);
  testing_support::WriteStamped(tree / "SMALL.TXT", "small", testing_support::kStampTable[2]);
  // Directories are stamped once all files and subdirectories exist, since adding an entry would
  // move their times again.
  for (const char* dir : {"SUB/SELF", "SUB", "ADIR", "BDIR"}) {
    testing_support::StampPath(tree / dir, testing_support::kStampTable[0]);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ImageTools tools;
    TempDir dir;
    const std::string image = dir / "hostile.img";
    tools.MakeImage(image, {"-f", "1440"}, "", tree.Path);
    FloppyBytes bytes(image);
    c.Damage(bytes);
    bytes.Save();
    // Taken after the damage, so the last check shows that a refused image is neither repaired nor
    // altered in any other way.
    const std::string damaged = ReadFileText(image);
    ScopedTmpdir tmpdir;
    BroughtIn run = BringIn("A=" + image);
    EXPECT_FALSE(run.Ok);
    EXPECT_NE(run.Error.find("DOS_DRIVES: drive A: " + image + " " + c.Reason), std::string::npos) << run.Error;
    EXPECT_TRUE(tmpdir.Empty());
    EXPECT_EQ(ReadFileText(image), damaged);
  }
}

// Renames entries in the raw image to names that DOS programs could not use, then checks three
// things: they are left out with a single warning, the other files come in, and a later write-back
// leaves the raw entries byte for byte as they were.
TEST(ImageDrive, NamesDosCannotUseStayInTheImageAndAreNamedInOneWarning) {
  REQUIRE_MTOOLS();
  using testing_support::FloppyBytes;
  ImageTools tools;
  TempDir dir;
  const std::string tree = dir / "tree";
  fs::create_directories(tree + "/SUB");
  for (const char* name : {"AB.TXT", "CD.TXT", "EF.TXT", "GH.TXT", "Hello world.txt", "SUB/IJ.TXT"}) {
    testing_support::WriteStamped(tree + "/" + name, name, testing_support::kStampTable[1]);
  }
  testing_support::StampPath(tree + "/SUB", testing_support::kStampTable[1]);
  const std::string image = dir / "names.img";
  tools.MakeImage(image, {"-f", "1440"}, "LABEL", tree);
  FloppyBytes bytes(image);
  // The offsets are taken before any renaming, because Entry searches by name and would no longer
  // find an entry once its name is changed. The later comparisons use the same offsets.
  const std::size_t blank = bytes.Entry("AB      TXT");
  const std::size_t nul = bytes.Entry("CD      TXT");
  const std::size_t lineEnd = bytes.Entry("EF      TXT");
  const std::size_t control = bytes.Entry("IJ      TXT", bytes.Cluster(bytes.Entry("SUB        ")));
  bytes.SetName(blank, "A B     TXT");
  // The length is given explicitly, as a string made from the literal alone would end at the NUL
  // after "C".
  bytes.SetName(nul, std::string("C\0D     TXT", 11));
  bytes.SetName(lineEnd, "E\nF     TXT");
  bytes.SetName(control, "I\x01J     TXT");
  bytes.SetName(bytes.Entry("LABEL      "), "LA\nBEL     ");
  // A line end inside the long name of HELLOW~1.TXT: harmless to DOS, which
  // sees the short name only.
  for (std::size_t slot = FloppyBytes::kRoot; slot < FloppyBytes::kRoot + 224 * 32; slot += 32) {
    if (bytes.Bytes[slot + 11] != 0x0F) continue;
    for (std::size_t at = slot + 1; at < slot + 32; at += 2) {
      if (bytes.Bytes[at] == 'w' && bytes.Bytes[at + 1] == 0) bytes.Bytes[at] = '\n';
    }
  }
  bytes.Save();
  // Copies each whole 32-byte entry, not just the name, so that a change of its date, size,
  // attributes or first cluster would also be noticed.
  std::vector<std::vector<std::uint8_t>> hostile;
  for (std::size_t at : {blank, nul, lineEnd, control}) {
    hostile.emplace_back(bytes.Bytes.begin() + static_cast<long>(at), bytes.Bytes.begin() + static_cast<long>(at) + 32);
  }

  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + image);
  ASSERT_TRUE(run.Ok) << run.Error;
  ASSERT_EQ(run.Images.Warnings.size(), 1u);
  // The whole text is compared. Control characters must not reach the terminal raw: NUL appears as
  // <00>, the line feed and byte 1 as the symbols that code page 437 shows for them. The literals
  // are split so that a following F is not read as part of the hex escape.
  EXPECT_EQ(run.Images.Warnings[0], "DOS_DRIVES: drive A: " + image +
                                        ": not brought in, as DOS cannot use or reach them: \\A B.TXT, \\C<00>D.TXT, "
                                        "\\E\xE2\x97\x99" "F.TXT, \\SUB\\I\xE2\x98\xBA" "J.TXT, the volume label");
  const std::string work = run.Images.Drives[0].WorkDir;
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(work)) names.push_back(fs::relative(entry.path(), work));
  std::sort(names.begin(), names.end());
  // SUB comes in although its one file could not, and the file with a long name comes in under its
  // short name.
  EXPECT_EQ(names, (std::vector<std::string>{"GH.TXT", "HELLOW~1.TXT", "SUB"}));
  EXPECT_EQ(run.Config.Drives[0].Label, "");
  EXPECT_LE(TreeBytes(run.Images.Root), fs::file_size(image));
  // A change goes back; the entries DOS could not use stay as they were.
  WriteHost(work + "/NEW.TXT", "new");
  std::vector<std::string> report;
  ASSERT_TRUE(image_drive::WriteBack(run.Images, report)) << report[0];
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_TRUE(tmpdir.Empty());
  const FloppyBytes afterwards(image);
  std::size_t i = 0;
  for (std::size_t at : {blank, nul, lineEnd, control}) {
    EXPECT_TRUE(std::equal(hostile[i].begin(), hostile[i].end(), afterwards.Bytes.begin() + static_cast<long>(at)))
        << "entry " << i;
    ++i;
  }
  EXPECT_EQ(tools.Content(image, "::/NEW.TXT"), "new");
}

TEST(ImageDrive, LongNameSlotsOutOfTheirOrderGiveNoLongNameAndNoHarm) {
  REQUIRE_MTOOLS();
  using testing_support::FloppyBytes;
  // The two slots of a 20-character long name, just before its short entry.
  const struct {
    const char* What;
    // Values for the first byte of each slot, which holds its number, with 0x40 added on the last
    // part. The last part is stored first, so a proper two-slot name reads 0x42, then 0x01. In
    // 0x20 the number bits are zero.
    std::uint8_t First, Second;
  } cases[] = {
      {"a slot numbered 0 after a complete long name", 0x41, 0x20},
      {"a second slot that says it is the last", 0x42, 0x41},
      {"the numbers the wrong way round", 0x01, 0x42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ImageTools tools;
    TempDir dir;
    fs::create_directories(dir / "tree");
    // The name has 20 characters and a slot holds 13, so it takes exactly two slots.
    testing_support::WriteStamped(dir / "tree/A Long File Name.txt", "long", testing_support::kStampTable[2]);
    const std::string image = dir / "slots.img";
    tools.MakeImage(image, {"-f", "1440"}, "", dir / "tree");
    FloppyBytes bytes(image);
    const std::size_t entry = bytes.Entry("ALONGF~1TXT");
    // Makes sure that the two slots lie directly before the short entry, 64 and 32 bytes back;
    // otherwise the bytes written next would hit something else and the case would test nothing.
    ASSERT_EQ(bytes.Bytes[entry - 64], 0x42);
    ASSERT_EQ(bytes.Bytes[entry - 32], 0x01);
    bytes.Bytes[entry - 64] = c.First;
    bytes.Bytes[entry - 32] = c.Second;
    bytes.Save();
    ScopedTmpdir tmpdir;
    BroughtIn run = BringIn("A=" + image);
    ASSERT_TRUE(run.Ok) << run.Error;
    EXPECT_EQ(ReadFileText(run.Images.Drives[0].WorkDir + "/ALONGF~1.TXT"), "long");
    image_drive::RemoveWorkingDirectory(run.Images);
  }
}

// Each level adds a backslash and eight characters, 9 in all: seven levels make a path of 63
// characters, the eighth would make 72 and is left out together with its file.
TEST(ImageDrive, DirectoriesDeeperThanADosPathReachesStayInTheImage) {
  REQUIRE_MTOOLS();
  ImageTools tools;
  TempDir dir;
  const std::string tree = dir / "tree";
  std::string path = tree;
  std::string dosPath;
  for (int level = 1; level <= 8; ++level) {
    path += "/LEVEL" + std::to_string(level) + "AB";  // 8 characters: 9 more of the DOS path a level
    dosPath += "\\LEVEL" + std::to_string(level) + "AB";
    fs::create_directories(path);
    // The content is the level's number, so the check on the seventh level shows that this is the
    // right F.TXT and not one from another depth.
    testing_support::WriteStamped(path + "/F.TXT", std::to_string(level), testing_support::kStampTable[2]);
  }
  const std::string image = dir / "deep.img";
  tools.MakeImage(image, {"-f", "1440"}, "", tree);
  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + image);
  ASSERT_TRUE(run.Ok) << run.Error;
  ASSERT_EQ(run.Images.Warnings.size(), 1u);
  EXPECT_NE(run.Images.Warnings[0].find("not brought in, as DOS cannot use or reach them: " + dosPath),
            std::string::npos)
      << run.Images.Warnings[0];
  // Seven levels (a path of 63 characters) come in, with their files.
  std::string seventh = run.Images.Drives[0].WorkDir;
  for (int level = 1; level <= 7; ++level) seventh += "/LEVEL" + std::to_string(level) + "AB";
  EXPECT_EQ(ReadFileText(seventh + "/F.TXT"), "7");
  EXPECT_FALSE(fs::exists(seventh + "/LEVEL8AB"));
  image_drive::RemoveWorkingDirectory(run.Images);
}

// Holds an image file locked as another run would.
struct HeldLock {
  int Fd = -1;
  // A flock belongs to the opened file, not to the process, so this separate open conflicts with
  // the one BringIn makes although both are in the test process. O_CLOEXEC keeps started tools
  // from inheriting the descriptor and holding the lock on.
  HeldLock(const std::string& path, int mode) : Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(Fd, mode), 0);
  }
  ~HeldLock() { Release(); }
  // Closing the only descriptor gives up the lock. Setting Fd to -1 makes a second call do
  // nothing, so the destructor may run after an explicit release.
  void Release() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
};

// Three parts: an exclusive lock that is never released, a shared lock beside a read-only run, and
// an exclusive lock released while the run waits.
TEST(ImageDrive, AnImageLockedByAnotherRunIsWaitedForAndThenRefused) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  {
    HeldLock other(test.Image, LOCK_EX);
    BroughtIn run = BringIn("A=" + test.Image);
    EXPECT_FALSE(run.Ok);
    EXPECT_EQ(run.Error, "DOS_DRIVES: drive A: " + test.Image + " is in use by another run (it stayed locked for 3 seconds)");
    EXPECT_TRUE(tmpdir.Empty());
    // A write-protected drive shares the lock with other readers only.
    EXPECT_FALSE(BringIn("A=" + test.Image + ",ro").Ok);
  }
  {
    // A shared lock admits other shared locks, so two read-only users of one image do not keep
    // each other waiting.
    HeldLock reader(test.Image, LOCK_SH);
    BroughtIn run = BringIn("A=" + test.Image + ",ro");
    EXPECT_TRUE(run.Ok) << run.Error;
    image_drive::RemoveWorkingDirectory(run.Images);
  }
  // Given up while the run waits: the run goes on.
  HeldLock other(test.Image, LOCK_EX);
  std::thread release([&] {
    // The delay of 300 milliseconds is meant to let BringIn meet the lock first, and is well below
    // the 3 seconds after which it gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Release();
  });
  BroughtIn run = BringIn("A=" + test.Image);
  // Joined before any check and before the end of the test: the thread uses the lock object by
  // reference, and a thread still joinable when destroyed would end the program.
  release.join();
  EXPECT_TRUE(run.Ok) << run.Error;
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_TRUE(tmpdir.Empty());
}

TEST(ImageDrive, ACopyLeftBesideTheImageByAKilledRunIsRemovedByTheNextRun) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  // Only the first name has the form of a leftover copy: a dot, the image's name, a dot and six
  // characters. The others have four or seven characters or belong to another image, and must
  // survive.
  for (const char* name : {".demo.img.Ab3dE9", ".demo.img.keep", ".demo.img.Ab3dE9x", ".other.img.Ab3dE9"}) {
    WriteHost(test.Dir / name, "left");
  }
  BroughtIn protectedRun = BringIn("A=" + test.Image + ",ro");  // never writes: takes nothing away
  ASSERT_TRUE(protectedRun.Ok) << protectedRun.Error;
  image_drive::RemoveWorkingDirectory(protectedRun.Images);
  EXPECT_TRUE(fs::exists(test.Dir / ".demo.img.Ab3dE9"));
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_FALSE(fs::exists(test.Dir / ".demo.img.Ab3dE9"));
  for (const char* name : {".demo.img.keep", ".demo.img.Ab3dE9x", ".other.img.Ab3dE9"}) {
    EXPECT_TRUE(fs::exists(test.Dir / name)) << name;
  }
}

// The stop is signalled through a descriptor that has become readable. Bringing in must then leave
// nothing behind, while a stopped write-back must leave the image unchanged and keep the run's
// files.
TEST(ImageDrive, AStopEndsTheBringingInAndTheWriteBackAndLeavesTheImage) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  const std::string before = ReadFileText(test.Image);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  // One byte has to serve both halves of the test, so the stop descriptor must still be readable
  // for WriteBack after BringIn was stopped by it.
  ASSERT_EQ(::write(stop[1], "s", 1), 1);
  // Put together by hand, as StopFd has to be set before the bring-in starts and the helper used
  // elsewhere does the whole bring-in in one call.
  BroughtIn stopped;
  stopped.Config = MapImage("A=" + test.Image);
  stopped.Images.StopFd = stop[0];
  EXPECT_FALSE(image_drive::BringIn(stopped.Config, stopped.Images, stopped.Error));
  EXPECT_TRUE(stopped.Images.Stopped);
  EXPECT_TRUE(tmpdir.Empty());

  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  WriteHost(run.Images.Drives[0].WorkDir + "/NEW.TXT", "new");
  // Set only now, so that the bring-in above finishes and the stop meets the write-back alone.
  run.Images.StopFd = stop[0];
  std::vector<std::string> report;
  EXPECT_FALSE(image_drive::WriteBack(run.Images, report));
  EXPECT_TRUE(run.Images.Stopped);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0], "drive A: the write-back into " + test.Image +
                           " was stopped; the image stays as it was, and the drive's files are kept in " +
                           run.Images.Drives[0].WorkDir);
  EXPECT_EQ(ReadFileText(test.Image), before);
  for (const auto& entry : fs::directory_iterator(test.Dir.Path)) {
    EXPECT_NE(entry.path().filename().string().rfind(".demo.img.", 0), 0u) << entry.path();
  }
  // The path is copied first and read after the removal call: as with changes that do not fit, a
  // stopped write-back has to leave the files where the report says they are.
  const std::string work = run.Images.Drives[0].WorkDir;
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_EQ(ReadFileText(work + "/NEW.TXT"), "new");
  ::close(stop[0]);
  ::close(stop[1]);
}

TEST(ImageDrive, ALabelInTheDriveMapGoesToChildrenAsItIs) {
  TempDir dir;
  // Each case goes from the entry as typed to the stored label and back to text. Semicolon, comma
  // and percent separate or escape parts of the map, so they travel as %3B, %2C and %25; blanks at
  // the end are dropped.
  const struct {
    const char* Entry;
    const char* Label;
    const char* Formatted;
  } cases[] = {
      {",label=DEMO", "DEMO", ",label=DEMO"},
      {",label=DEMO DISK  ", "DEMO DISK", ",label=DEMO DISK"},
      {",label=A%3BB%2CC%25", "A;B,C%", ",label=A%3BB%2CC%25"},
      {",label=\xC2\xA2" "ENTS", "\xC2\xA2" "ENTS", ",label=\xC2\xA2" "ENTS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    const machine::MachineConfig config = MapImage("C=" + dir.Path + c.Entry);
    EXPECT_EQ(config.Drives[2].Label, c.Label);
    EXPECT_EQ(machine::FormatDriveMap(config), "C=" + dir.Path + c.Formatted);
  }
  machine::MachineConfig refused;
  std::string error;
  // Refused are a label of 12 characters where 11 are allowed, a percent sign with one hexadecimal
  // digit instead of two, and the euro sign, which code page 437 does not have.
  for (const std::string& entry : {std::string(",label=TWELVE CHARS"), std::string(",label=BAD%4"),
                                   std::string(",label=\xE2\x82\xAC")}) {
    EXPECT_FALSE(machine::ParseDriveMap("C=" + dir.Path + entry, refused, error)) << entry;
    EXPECT_NE(error.find("is not label=TEXT with at most 11 characters of code page 437"), std::string::npos) << error;
  }
  WriteHost(dir / "demo.img", "");
  // The same options are accepted for a directory but not for an image, because the image has a
  // label and a serial number of its own that they would contradict.
  for (const char* option : {",label=X", ",serial=1A2B3C4D"}) {
    EXPECT_FALSE(machine::ParseDriveMap("A=" + dir / "demo.img" + option, refused, error)) << option;
    EXPECT_NE(error.find("size, clusters, label and serial number are the image's own"), std::string::npos) << error;
  }
}

TEST(ImageDrive, AnImagesSerialNumberGoesToChildrenInTheDriveMap) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  std::uint32_t serial = 0;
  ASSERT_TRUE(volume_serial::FromImage(test.Image, serial));
  // Eight digits and the terminating NUL. The leading zeros matter, as the map accepts a serial
  // number only with exactly eight digits.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", serial);
  EXPECT_EQ(run.Config.Drives[0].Serial, hex);
  EXPECT_NE(machine::FormatDriveMap(run.Config).find(std::string(",serial=") + hex), std::string::npos);
  image_drive::RemoveWorkingDirectory(run.Images);
  // As a program run again on the working directory reads it from the map.
  TempDir dir;
  const struct {
    const char* Option;
    bool Has;
    std::uint32_t Serial;
  } cases[] = {{"serial=1A2B3C4D", true, 0x1A2B3C4D}, {"serial=none", false, 0}};
  for (const auto& c : cases) {
    ScopedMachine machine({{'C', dir.Path, c.Option}});
    // Both results start with values that differ from what is expected, so the call has to set
    // them; a call that returned success without storing anything would fail the checks.
    bool has = !c.Has;
    std::uint32_t read = 1;
    ASSERT_EQ(dos::GetVolumeSerial(3, has, read), dos::kOk);
    EXPECT_EQ(has, c.Has) << c.Option;
    if (c.Has) {
      EXPECT_EQ(read, c.Serial) << c.Option;
    }
  }
  machine::MachineConfig refused;
  std::string error;
  EXPECT_FALSE(machine::ParseDriveMap("C=" + dir.Path + ",serial=1A2B", refused, error));
  EXPECT_NE(error.find("is not serial=XXXXXXXX with 8 hexadecimal digits, or serial=none"), std::string::npos) << error;
}

// Entries of a working directory, as the planner compares them.
WorkingEntry File(const std::string& key, std::uint64_t digest, std::uint8_t attributes = dos::kArchive) {
  WorkingEntry entry;
  entry.Key = key;
  entry.HostPath = "/work/" + key;
  entry.Attributes = attributes;
  entry.ImageAttributes = attributes;
  entry.Size = 10;
  entry.Modified = {1000, 0};
  entry.Inode = 7;
  entry.Changed = {2000, 0};
  entry.Digest = digest;
  return entry;
}

WorkingEntry Directory(const std::string& key) {
  // The digest and the attributes are zero, so two directories with the same key compare as
  // unchanged.
  WorkingEntry entry = File(key, 0, 0);
  entry.Directory = true;
  entry.Size = 0;
  return entry;
}

TEST(ImageDrive, PlannedChangesAreExactlyWhatDiffers) {
  // The variants separate what counts as a change. A new change time alone does not, as long as
  // the digest and the date are the same; a different digest or a different modification time
  // does.
  WorkingEntry touched = File("A.TXT", 1);
  touched.Changed = {3000, 0};  // opened and written with the same bytes and date
  WorkingEntry rewritten = File("A.TXT", 2);
  rewritten.Changed = {3000, 0};
  WorkingEntry restamped = File("A.TXT", 1);
  restamped.Changed = {3000, 0};
  restamped.Modified = {500, 0};
  WorkingEntry hiddenBefore = File("H.TXT", 1, dos::kArchive);
  // Attributes is what the host shows and ImageAttributes what the image has. Here hidden is in
  // the image only, so it must not be taken for a bit that the run cleared.
  hiddenBefore.ImageAttributes = dos::kArchive | dos::kHidden;  // a bit the host could not keep
  // Copied from the entry above so that it keeps the image's hidden bit. The plan must then join
  // all three: archive 0x20, hidden 0x02 and the new read-only 0x01, giving 0x23.
  WorkingEntry madeReadOnly = hiddenBefore;
  madeReadOnly.Attributes = dos::kArchive | dos::kReadOnly;
  madeReadOnly.Changed = {3000, 0};
  // The expected lists stand in the order in which they are checked below, from removed files to
  // attributes. A new or rewritten file also appears under attributes. A file that became a
  // directory is both a removed file and a new directory, so removals must be applied first.
  const struct {
    const char* What;
    std::vector<WorkingEntry> Before, Now;
    Changes Expected;
  } cases[] = {
      {"nothing", {File("A.TXT", 1), Directory("D")}, {File("A.TXT", 1), Directory("D")}, {}},
      {"the same bytes written again", {File("A.TXT", 1)}, {touched}, {}},
      {"new content", {File("A.TXT", 1)}, {rewritten}, {{}, {}, {}, {}, {{"/work/A.TXT", "A.TXT"}}, {{"A.TXT", 0x20}}}},
      {"a new date", {File("A.TXT", 1)}, {restamped}, {{}, {}, {}, {}, {{"/work/A.TXT", "A.TXT"}}, {{"A.TXT", 0x20}}}},
      {"a new file and directory",
       {},
       {Directory("N"), File("N/F.TXT", 1)},
       {{}, {}, {"N"}, {{"/work/N/F.TXT", "N/F.TXT"}}, {}, {{"N/F.TXT", 0x20}}}},
      {"removed, deepest first",
       {Directory("D"), Directory("D/E"), File("D/E/F.TXT", 1), File("G.TXT", 1)},
       {},
       {{"D/E/F.TXT", "G.TXT"}, {"D/E", "D"}, {}, {}, {}, {}}},
      {"a file become a directory",
       {File("X", 1)},
       {Directory("X")},
       {{"X"}, {}, {"X"}, {}, {}, {}}},
      {"an attribute changed, one the host lost kept", {hiddenBefore}, {madeReadOnly},
       {{}, {}, {}, {}, {}, {{"H.TXT", dos::kArchive | dos::kHidden | dos::kReadOnly}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const Changes changes = image_drive::PlanChanges(c.Before, c.Now);
    EXPECT_EQ(changes.RemovedFiles, c.Expected.RemovedFiles);
    // The order counts here: D/E has to come before D, as a directory can be removed only once it
    // is empty.
    EXPECT_EQ(changes.RemovedDirectories, c.Expected.RemovedDirectories);
    EXPECT_EQ(changes.NewDirectories, c.Expected.NewDirectories);
    EXPECT_EQ(changes.NewFiles, c.Expected.NewFiles);
    EXPECT_EQ(changes.Rewrites, c.Expected.Rewrites);
    EXPECT_EQ(changes.Attributes, c.Expected.Attributes);
    // Empty must agree with the lists, as it tells whether there is anything to write back.
    EXPECT_EQ(changes.Empty(), c.Expected.Empty());
  }
}

}  // namespace
