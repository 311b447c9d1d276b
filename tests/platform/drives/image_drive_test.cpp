// The disk-image drive backend in process: images made here with mformat
// and mcopy, brought into a working directory, used through the DOS
// services, written back. Skipped without mtools.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/image_drive.h"
#include "platform/machine/image_run.h"
#include "platform/machine/machine.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/disk_images.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using image_drive::Changes;
using image_drive::WorkingEntry;
using testing_support::ImageTools;
using testing_support::ReadFileText;
using testing_support::ScopedMachine;
using testing_support::TempDir;
namespace fs = std::filesystem;

void WriteHost(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void SetTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string XattrOf(const std::string& path) {
  char text[32] = {};
  const ssize_t length = ::getxattr(path.c_str(), "user.dos.attributes", text, sizeof text - 1);
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : "";
}

// TMPDIR pointed at a directory of the test's own while it lives.
struct ScopedTmpdir {
  TempDir Dir;
  std::string Previous;
  bool HadPrevious = false;
  ScopedTmpdir() {
    if (const char* previous = std::getenv("TMPDIR")) {
      Previous = previous;
      HadPrevious = true;
    }
    ::setenv("TMPDIR", Dir.Path.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (HadPrevious) {
      ::setenv("TMPDIR", Previous.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  bool Empty() const { return fs::is_empty(Dir.Path); }
};

// A floppy made by mtools itself: a dated file, a read-only hidden system
// file, a file without the archive bit, a long name, a subdirectory with a
// file and an empty subdirectory.
struct TestImage {
  ImageTools Tools;
  TempDir Dir;
  std::string Image = Dir / "demo.img";
  std::time_t ReadmeTime = Local(1994, 3, 15, 10, 30, 42);
  TestImage() {
    Tools.Run("mformat", {"-C", "-i", Image, "-f", "1440", "::"});
    WriteHost(Dir / "README.TXT", "read me\r\n");
    SetTime(Dir / "README.TXT", ReadmeTime);
    WriteHost(Dir / "IO.SYS", "system");
    WriteHost(Dir / "NOARCH.DAT", std::string(1000, 'n'));
    WriteHost(Dir / "Long Name.txt", "long");
    WriteHost(Dir / "DEEP.TXT", "deep");
    Tools.Run("mcopy", {"-i", Image, "-m", Dir / "README.TXT", Dir / "IO.SYS", Dir / "NOARCH.DAT", "::/"});
    Tools.Run("mcopy", {"-i", Image, "-m", Dir / "Long Name.txt", "::/Long Name.txt"});
    Tools.Run("mmd", {"-i", Image, "::/SUB", "::/SUB/INNER"});
    Tools.Run("mcopy", {"-i", Image, "-m", Dir / "DEEP.TXT", "::/SUB/DEEP.TXT"});
    Tools.Run("mattrib", {"-i", Image, "+r", "+h", "+s", "::/IO.SYS"});
    Tools.Run("mattrib", {"-i", Image, "-a", "::/NOARCH.DAT"});
  }
  std::int64_t FreeBytes() const {
    mtools::Listing listing;
    mtools::ParseListing(Tools.Run("mdir", {"-i", Image, "::/"}), listing);
    return listing.FreeBytes;
  }
};

machine::MachineConfig MapImage(const std::string& entry) {
  machine::MachineConfig config;
  std::string error;
  EXPECT_TRUE(machine::ParseDriveMap(entry, config, error)) << error;
  return config;
}

// A drive map with its images brought in (TMPDIR as the test has set it).
struct BroughtIn {
  machine::MachineConfig Config;
  image_drive::Images Images;
  bool Ok = false;
  std::string Error;
};

BroughtIn BringIn(const std::string& entries) {
  BroughtIn result;
  result.Config = MapImage(entries);
  result.Ok = image_drive::BringIn(result.Config, result.Images, result.Error);
  return result;
}

// The mapped drive A as a test machine sees it.
testing_support::DriveSpec MappedDrive(const machine::DriveMapping& mapping) {
  std::string options = "size=" + std::to_string(mapping.Capacity) + ",cluster=" + std::to_string(mapping.ClusterBytes);
  if (mapping.ReadOnly) options += ",ro";
  return {'A', mapping.HostDir, options};
}

int WriteDos(const std::string& path, const std::string& bytes) {
  dos::File file;
  if (const int error = dos::CreateFile(path, file)) return error;
  std::uint32_t written = 0;
  const int error = dos::WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), written);
  dos::CloseFile(file);
  return error != 0 ? error : written == bytes.size() ? 0 : -1;
}

#define REQUIRE_MTOOLS() \
  if (!testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed"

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
  EXPECT_FALSE(machine::ParseDriveMap("A=" + dir / "demo.img" + ",size=1M", refused, error));
  EXPECT_NE(error.find("disk image"), std::string::npos) << error;
  EXPECT_FALSE(machine::ParseDriveMap("C=" + dir.Path + ",cluster=0", refused, error));
  EXPECT_NE(error.find("cluster="), std::string::npos) << error;
  // A child is handed the working directory with the image's size and clusters.
  machine::MachineConfig mapped;
  mapped.Drives[0].Mapped = true;
  mapped.Drives[0].HostDir = "/work/A";
  mapped.Drives[0].ImagePath = "/images/demo.img";
  mapped.Drives[0].Capacity = 1457664;
  mapped.Drives[0].ClusterBytes = 512;
  EXPECT_EQ(machine::FormatDriveMap(mapped), "A=/work/A,size=1457664,cluster=512");
}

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
  EXPECT_EQ(ReadFileText(work + "/LONGNA~1.TXT"), "long");
  EXPECT_EQ(ReadFileText(work + "/SUB/DEEP.TXT"), "deep");
  EXPECT_TRUE(fs::is_directory(work + "/SUB/INNER"));
  struct stat info {};
  ASSERT_EQ(::stat((work + "/IO.SYS").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(XattrOf(work + "/IO.SYS"), "0x26");
  EXPECT_EQ(XattrOf(work + "/NOARCH.DAT"), "0x00");
  EXPECT_EQ(XattrOf(work + "/README.TXT"), "");  // archive only: the default

  // Through the DOS services: the image's free space, in its clusters.
  {
    ScopedMachine machine({MappedDrive(mapping)});
    EXPECT_EQ(dos::FreeSpace(1), test.FreeBytes());
    dos::SearchRecord record;
    ASSERT_EQ(dos::FindFirst("A:\\IO.SYS", dos::kHidden | dos::kSystem, record), dos::kOk);
    EXPECT_EQ(record.Attribute, dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive);
    ASSERT_EQ(WriteDos("A:\\ONE.TXT", "1"), 0);
    EXPECT_EQ(dos::FreeSpace(1), test.FreeBytes() - 512);  // one byte takes a cluster
    ASSERT_EQ(WriteDos("A:\\ONE.TXT", std::string(513, 'x')), 0);
    EXPECT_EQ(dos::FreeSpace(1), test.FreeBytes() - 1024);
    ASSERT_EQ(dos::DeleteFile("A:\\ONE.TXT"), dos::kOk);
    EXPECT_EQ(dos::FreeSpace(1), test.FreeBytes());
  }
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_TRUE(tmpdir.Empty());
}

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
  ASSERT_EQ(dos::WriteFile(file, bytes.data(), 1500, written), dos::kOk);
  EXPECT_EQ(written, 1024u);  // the last free cluster, and no more
  EXPECT_EQ(dos::FreeSpace(1), 0);
  // A write far behind the end of a full disk stores nothing either.
  ASSERT_EQ(dos::SeekFile(file, 100000), dos::kOk);
  ASSERT_EQ(dos::WriteFile(file, bytes.data(), 10, written), dos::kOk);
  EXPECT_EQ(written, 0u);
  dos::CloseFile(file);
  ASSERT_EQ(dos::RemoveDirectory("A:\\SUB"), dos::kOk);
  EXPECT_EQ(dos::FreeSpace(1), 1024);
}

TEST(ImageDrive, NothingChangedLeavesTheImageUntouched) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  const std::string before = ReadFileText(test.Image);
  const std::time_t beforeTime = testing_support::ModificationTime(test.Image);
  SetTime(test.Image, beforeTime - 100);
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  {
    // Reading, and a scratch file made and deleted again (as DirWritable does).
    ScopedMachine machine({MappedDrive(run.Config.Drives[0])});
    dos::File file;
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
    ASSERT_EQ(dos::SetFileDateTime(file, (14 << 9) | (3 << 5) | 15, (10 << 11) | (30 << 5) | 21), dos::kOk);
    dos::CloseFile(file);
    ASSERT_EQ(dos::DeleteFile("A:\\NOARCH.DAT"), dos::kOk);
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
  const auto listed = [](const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
      if (line.rfind(start, 0) == 0) return line;
    }
    return std::string();
  };
  EXPECT_NE(listed(root, "ZEPHYR_Q BAT"), "");  // a DOS name, upper case, no long name
  EXPECT_EQ(listed(root, "NOARCH"), "");
  EXPECT_EQ(listed(sub, "INNER"), "");
  EXPECT_NE(listed(sub, "DEEP     TXT         6 1994-03-15  10:30"), "");  // the date DOS set
  // What the run did not touch keeps its long name, its date and its attributes.
  EXPECT_NE(listed(root, "LONGNA~1 TXT         4").find("Long Name.txt"), std::string::npos);
  EXPECT_NE(listed(root, "README   TXT         9 1994-03-15  10:30"), "");
  EXPECT_EQ(tools.Attributes(test.Image, "::/IO.SYS"), dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive);
  EXPECT_EQ(tools.Attributes(test.Image, "::/ZEPHYR_Q.BAT"), dos::kArchive);
  // Nothing left beside the image.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(test.Dir.Path)) {
    if (entry.path().filename().string()[0] == '.') beside.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(beside.empty()) << beside[0];
}

TEST(ImageDrive, ChangesThatDoNotFitLeaveTheImageAsItWasAndTheFilesKept) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  const std::string before = ReadFileText(test.Image);
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  // More than the image holds, put there past the DOS services.
  WriteHost(run.Images.Drives[0].WorkDir + "/HUGE.DAT", std::string(1600000, 'h'));
  WriteHost(run.Images.Drives[0].WorkDir + "/SMALL.TXT", "small");
  std::vector<std::string> report;
  EXPECT_FALSE(image_drive::WriteBack(run.Images, report));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find("drive A: the changes do not fit into " + test.Image), std::string::npos) << report[0];
  EXPECT_NE(report[0].find(run.Images.Drives[0].WorkDir), std::string::npos) << report[0];
  EXPECT_EQ(ReadFileText(test.Image), before);
  const std::string work = run.Images.Drives[0].WorkDir;
  image_drive::RemoveWorkingDirectory(run.Images);
  EXPECT_EQ(ReadFileText(work + "/SMALL.TXT"), "small");  // kept, named in the report
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(test.Dir.Path)) ++entries;
  EXPECT_EQ(entries, 6u);  // the image and the test's own source files: no copy left
}

TEST(ImageDrive, AnImageChangedMeanwhileIsNotOverwritten) {
  REQUIRE_MTOOLS();
  TestImage test;
  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + test.Image);
  ASSERT_TRUE(run.Ok) << run.Error;
  WriteHost(run.Images.Drives[0].WorkDir + "/MINE.TXT", "mine");
  test.Tools.Run("mcopy", {"-i", test.Image, test.Dir / "DEEP.TXT", "::/THEIRS.TXT"});
  const std::string theirs = ReadFileText(test.Image);
  std::vector<std::string> report;
  EXPECT_FALSE(image_drive::WriteBack(run.Images, report));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find("was changed by another program during the run"), std::string::npos) << report[0];
  EXPECT_EQ(ReadFileText(test.Image), theirs);
  run.Images.KeepRoot = false;
  image_drive::RemoveWorkingDirectory(run.Images);
}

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
    WriteHost(run.Images.Drives[0].WorkDir + "/NEW.TXT", "past the DOS services");
    std::vector<std::string> report;
    EXPECT_TRUE(image_drive::WriteBack(run.Images, report));
    image_drive::RemoveWorkingDirectory(run.Images);
    EXPECT_EQ(ReadFileText(test.Image), before);
    EXPECT_TRUE(tmpdir.Empty());
  }
}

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
  fs::create_symlink(test.Image, test.Dir / "again.img");
  BroughtIn run = BringIn("A=" + test.Image + ";B=" + test.Dir / "again.img");
  EXPECT_FALSE(run.Ok);
  EXPECT_NE(run.Error.find("is mapped to drive A: and drive B:"), std::string::npos) << run.Error;
  EXPECT_TRUE(tmpdir.Empty());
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
  WorkingEntry entry = File(key, 0, 0);
  entry.Directory = true;
  entry.Size = 0;
  return entry;
}

TEST(ImageDrive, PlannedChangesAreExactlyWhatDiffers) {
  WorkingEntry touched = File("A.TXT", 1);
  touched.Changed = {3000, 0};  // opened and written with the same bytes and date
  WorkingEntry rewritten = File("A.TXT", 2);
  rewritten.Changed = {3000, 0};
  WorkingEntry restamped = File("A.TXT", 1);
  restamped.Changed = {3000, 0};
  restamped.Modified = {500, 0};
  WorkingEntry hiddenBefore = File("H.TXT", 1, dos::kArchive);
  hiddenBefore.ImageAttributes = dos::kArchive | dos::kHidden;  // a bit the host could not keep
  WorkingEntry madeReadOnly = hiddenBefore;
  madeReadOnly.Attributes = dos::kArchive | dos::kReadOnly;
  madeReadOnly.Changed = {3000, 0};
  const struct {
    const char* What;
    std::vector<WorkingEntry> Before, Now;
    Changes Expected;
  } cases[] = {
      {"nothing", {File("A.TXT", 1), Directory("D")}, {File("A.TXT", 1), Directory("D")}, {}},
      {"the same bytes written again", {File("A.TXT", 1)}, {touched}, {}},
      {"new content", {File("A.TXT", 1)}, {rewritten}, {{}, {}, {}, {{"/work/A.TXT", "A.TXT"}}, {{"A.TXT", 0x20}}}},
      {"a new date", {File("A.TXT", 1)}, {restamped}, {{}, {}, {}, {{"/work/A.TXT", "A.TXT"}}, {{"A.TXT", 0x20}}}},
      {"a new file and directory",
       {},
       {Directory("N"), File("N/F.TXT", 1)},
       {{}, {}, {"N"}, {{"/work/N/F.TXT", "N/F.TXT"}}, {{"N/F.TXT", 0x20}}}},
      {"removed, deepest first",
       {Directory("D"), Directory("D/E"), File("D/E/F.TXT", 1), File("G.TXT", 1)},
       {},
       {{"D/E/F.TXT", "G.TXT"}, {"D/E", "D"}, {}, {}, {}}},
      {"a file become a directory",
       {File("X", 1)},
       {Directory("X")},
       {{"X"}, {}, {"X"}, {}, {}}},
      {"an attribute changed, one the host lost kept", {hiddenBefore}, {madeReadOnly},
       {{}, {}, {}, {}, {{"H.TXT", dos::kArchive | dos::kHidden | dos::kReadOnly}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const Changes changes = image_drive::PlanChanges(c.Before, c.Now);
    EXPECT_EQ(changes.RemovedFiles, c.Expected.RemovedFiles);
    EXPECT_EQ(changes.RemovedDirectories, c.Expected.RemovedDirectories);
    EXPECT_EQ(changes.NewDirectories, c.Expected.NewDirectories);
    EXPECT_EQ(changes.Copies, c.Expected.Copies);
    EXPECT_EQ(changes.Attributes, c.Expected.Attributes);
    EXPECT_EQ(changes.Empty(), c.Expected.Empty());
  }
}

}  // namespace
