// The image drive's write-back through the platform's own FAT writer, on
// FAT12, FAT16 and FAT32 images made here with mformat and mcopy: every
// kind of change made through the DOS services goes back; afterwards each
// image is consistent to Debian's fsck.fat, and mtools lists every entry the
// run did not touch exactly as before (mdir -a, mattrib). A full image, a
// file written anew on a full image, a long name left behind by another
// system, and entries DOS could not see are met as documented. Skipped
// without mtools or dosfstools.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/fat_image.h"
#include "platform/drives/fat_writer.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/mtools.h"
#include "tests/common/disk_images.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"
#include "tests/platform/drives/image_runs.h"

namespace {

using testing_support::BringIn;
using testing_support::BroughtIn;
using testing_support::FsckProblems;
using testing_support::ImageTools;
using testing_support::kStampTable;
using testing_support::MappedDrive;
using testing_support::ReadFileText;
using testing_support::ScopedMachine;
using testing_support::ScopedTmpdir;
using testing_support::Stamp;
using testing_support::TempDir;
using testing_support::WriteDos;
namespace fs = std::filesystem;

#define REQUIRE_FSCK() \
  if (!testing_support::HaveFsck()) GTEST_SKIP() << "dosfstools (fsck.fat) is not installed"

// The three FAT types as mformat makes them: a 1.44 MB floppy (512-byte
// clusters), a 20 MB hard disk with 2 KB clusters, and a 34 MB FAT32 one
// with 512-byte clusters.
const struct Format {
  const char* Name;
  std::vector<std::string> Arguments;
  int Bits;
} kFormats[] = {
    {"FAT12", {"-f", "1440"}, 12},
    {"FAT16", {"-T", "40960", "-h", "16", "-s", "32", "-c", "4"}, 16},
    {"FAT32", {"-F", "-T", "70000", "-c", "1"}, 32},
};

int BitsOf(const std::string& image) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  fat_image::Volume volume;
  std::string error;
  const bool read = fd >= 0 && fat_image::ReadVolume(fd, volume, error);
  if (fd >= 0) ::close(fd);
  EXPECT_TRUE(read) << error;
  return volume.Boot.Bits;
}

std::uint16_t DosDate(const Stamp& when) {
  return static_cast<std::uint16_t>(((when.Year - 1980) << 9) | (when.Month << 5) | when.Day);
}
std::uint16_t DosTime(const Stamp& when) {
  return static_cast<std::uint16_t>((when.Hour << 11) | (when.Minute << 5) | (when.Second / 2));
}

// A file written through the DOS services, and then given a date and time.
int WriteStampedDos(const std::string& path, const std::string& bytes, const Stamp& when) {
  if (const int error = WriteDos(path, bytes)) return error;
  dos::File file;
  if (const int error = dos::OpenFile(path, dos::Access::ReadWrite, file)) return error;
  const int error = dos::SetFileDateTime(file, DosDate(when), DosTime(when));
  dos::CloseFile(file);
  return error;
}

// mdir's listing of one directory as the platform reads it; the entries by name.
std::map<std::string, mtools::ListedEntry> Listed(const ImageTools& tools, const std::string& image,
                                                  const std::string& directory) {
  mtools::Listing listing;
  std::string error;
  EXPECT_TRUE(mtools::ParseListing(tools.Run("mdir", {"-a", "-i", image, directory}), listing, error)) << error;
  std::map<std::string, mtools::ListedEntry> byName;
  for (const mtools::ListedEntry& entry : listing.Entries) byName[entry.Name] = entry;
  return byName;
}

void ExpectStamp(const mtools::ListedEntry& entry, const Stamp& when) {
  EXPECT_EQ(entry.Year, when.Year) << entry.Name;
  EXPECT_EQ(entry.Month, when.Month) << entry.Name;
  EXPECT_EQ(entry.Day, when.Day) << entry.Name;
  EXPECT_EQ(entry.Hour, when.Hour) << entry.Name;
  EXPECT_EQ(entry.Minute, when.Minute) << entry.Name;
}

// The lines of a listing (entry lines and the free space), but those that
// start with one of `names` ("T1 ": the short name's first column on) and
// the free space.
std::vector<std::string> Untouched(const std::vector<std::string>& lines, const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.find("bytes free") != std::string::npos) continue;
    if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return line.rfind(name, 0) == 0; })) {
      kept.push_back(line);
    }
  }
  return kept;
}

// mattrib -/'s lines, but those naming one of `paths` or a path below one.
std::vector<std::string> UntouchedAttributes(const std::vector<std::string>& lines,
                                             const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    const std::size_t at = line.find("::/");
    const std::string path = at == std::string::npos ? line : line.substr(at);
    if (std::none_of(paths.begin(), paths.end(), [&](const std::string& changed) {
          return path == changed || path.rfind(changed + "/", 0) == 0;
        })) {
      kept.push_back(line);
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

TEST(FatWriter, EveryKindOfChangeLeavesAConsistentImageAndTheRestAsItWas) {
  REQUIRE_MTOOLS();
  REQUIRE_FSCK();
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.Name);
    const testing_support::FormsImage forms(format.Arguments);
    const ImageTools& tools = forms.Tools;
    ASSERT_EQ(BitsOf(forms.Image), format.Bits);
    // A directory with a file, for the run to remove.
    fs::create_directories(forms.Dir / "add/OLDDIR");
    testing_support::WriteStamped(forms.Dir / "add/OLDDIR/OLD.TXT", "old", kStampTable[2]);
    testing_support::StampPath(forms.Dir / "add/OLDDIR", kStampTable[2]);
    tools.Run("mcopy", {"-i", forms.Image, "-s", "-m", forms.Dir / "add/OLDDIR", "::/"});
    ASSERT_EQ(FsckProblems(forms.Image), "");
    const std::vector<std::string> rootBefore = tools.Listing(forms.Image);
    const std::vector<std::string> subBefore = tools.Listing(forms.Image, "::/SUB");
    const std::vector<std::string> attributesBefore = tools.AllAttributes(forms.Image);

    ScopedTmpdir tmpdir;
    BroughtIn run = BringIn("A=" + forms.Image);
    ASSERT_TRUE(run.Ok) << run.Error;
    const std::string work = run.Images.Drives[0].WorkDir;
    const Stamp kRewritten = {1999, 9, 9, 9, 9, 8};
    const Stamp kNew = {2001, 2, 3, 4, 5, 6};
    {
      ScopedMachine machine({MappedDrive(run.Config.Drives[0])});
      // Rewritten in place: growing (a long name), shrinking (a long name
      // that looks like listing columns), to nothing, over several clusters.
      dos::File file;
      ASSERT_EQ(dos::OpenFile("A:\\MYLONG~1.TXT", dos::Access::ReadWrite, file), dos::kOk);
      ASSERT_EQ(dos::SeekFile(file, 12), dos::kOk);
      std::uint32_t written = 0;
      ASSERT_EQ(dos::WriteFile(file, "second line\r\n", 13, written), dos::kOk);
      ASSERT_EQ(dos::SetFileDateTime(file, DosDate(kRewritten), DosTime(kRewritten)), dos::kOk);
      dos::CloseFile(file);
      ASSERT_EQ(WriteStampedDos("A:\\FAKE~1.30", "c", kRewritten), 0);
      ASSERT_EQ(WriteStampedDos("A:\\T1.TXT", "", kRewritten), 0);
      ASSERT_EQ(WriteStampedDos("A:\\T2.TXT", std::string(5000, 'g'), kRewritten), 0);
      // Removed: a long-named file in a subdirectory, a file, a directory.
      ASSERT_EQ(dos::DeleteFile("A:\\SUB\\LONGIN~1.TXT"), dos::kOk);
      ASSERT_EQ(dos::DeleteFile("A:\\T3.TXT"), dos::kOk);
      ASSERT_EQ(dos::DeleteFile("A:\\OLDDIR\\OLD.TXT"), dos::kOk);
      ASSERT_EQ(dos::RemoveDirectory("A:\\OLDDIR"), dos::kOk);
      // New: a file of several clusters in the root, a directory of more
      // entries than one cluster holds, one inside it.
      ASSERT_EQ(WriteStampedDos("A:\\big.dat", std::string(3000, 'b'), kNew), 0);
      ASSERT_EQ(dos::MakeDirectory("A:\\NEWDIR"), dos::kOk);
      ASSERT_EQ(dos::MakeDirectory("A:\\NEWDIR\\INNER"), dos::kOk);
      ASSERT_EQ(WriteStampedDos("A:\\NEWDIR\\INNER\\X.TXT", "x", kNew), 0);
      for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "A:\\NEWDIR\\F%03d.TXT", i);
        ASSERT_EQ(WriteStampedDos(name, "file " + std::to_string(i), kStampTable[i % 6]), 0) << name;
      }
    }
    // Hidden, as ATTRIB +H leaves it on the host; the new directory's time.
    ASSERT_EQ(::setxattr((work + "/T4.TXT").c_str(), "user.dos.attributes", "0x22", 4, 0), 0);
    testing_support::StampPath(work + "/NEWDIR", kStampTable[1]);
    testing_support::StampPath(work + "/NEWDIR/INNER", kStampTable[0]);
    std::vector<std::string> report;
    ASSERT_TRUE(image_drive::WriteBack(run.Images, report)) << report[0];
    image_drive::RemoveWorkingDirectory(run.Images);
    EXPECT_TRUE(tmpdir.Empty());

    EXPECT_EQ(FsckProblems(forms.Image), "");
    EXPECT_EQ(BitsOf(forms.Image), format.Bits);
    // Every entry the run did not touch, as it was, in its place.
    const std::vector<std::string> changedRoot = {"MYLONG~1 ", "FAKE~1 ", "T1 ", "T2 ", "T3 ",
                                                  "T4 ",       "OLDDIR ", "BIG ", "NEWDIR "};
    EXPECT_EQ(Untouched(tools.Listing(forms.Image), changedRoot), Untouched(rootBefore, changedRoot));
    EXPECT_EQ(Untouched(tools.Listing(forms.Image, "::/SUB"), {"LONGIN~1 "}), Untouched(subBefore, {"LONGIN~1 "}));
    const std::vector<std::string> changedPaths = {"::/MYLONG~1.TXT", "::/FAKE~1.30", "::/T1.TXT", "::/T2.TXT",
                                                   "::/T3.TXT", "::/T4.TXT", "::/OLDDIR", "::/BIG.DAT",
                                                   "::/NEWDIR", "::/SUB/LONGIN~1.TXT"};
    // (mattrib -/ names files by their long names where they have them.)
    const std::vector<std::string> changedLong = {"::/My Long File.txt", std::string("::/") + forms.kColumnsName,
                                                  std::string("::/SUB/") + forms.kInnerName};
    std::vector<std::string> changedAll = changedPaths;
    changedAll.insert(changedAll.end(), changedLong.begin(), changedLong.end());
    EXPECT_EQ(UntouchedAttributes(tools.AllAttributes(forms.Image), changedAll),
              UntouchedAttributes(attributesBefore, changedAll));

    std::map<std::string, mtools::ListedEntry> root = Listed(tools, forms.Image, "::/");
    // Rewritten: their entries, long names and attributes kept.
    ASSERT_EQ(root.count("MYLONG~1.TXT"), 1u);
    EXPECT_EQ(root["MYLONG~1.TXT"].LongName, forms.kLongName);
    EXPECT_EQ(root["MYLONG~1.TXT"].Size, 25u);
    ExpectStamp(root["MYLONG~1.TXT"], kRewritten);
    EXPECT_EQ(tools.Content(forms.Image, "::/MYLONG~1.TXT"), "first line\r\nsecond line\r\n");
    EXPECT_EQ(root["FAKE~1.30"].LongName, forms.kColumnsName);
    EXPECT_EQ(tools.Content(forms.Image, "::/FAKE~1.30"), "c");
    EXPECT_EQ(root["T1.TXT"].Size, 0u);
    EXPECT_EQ(tools.Content(forms.Image, "::/T2.TXT"), std::string(5000, 'g'));
    ExpectStamp(root["T2.TXT"], kRewritten);
    EXPECT_EQ(tools.Attributes(forms.Image, "::/T4.TXT"), dos::kHidden | dos::kArchive);
    // Removed, a long name with its file.
    EXPECT_EQ(root.count("T3.TXT"), 0u);
    EXPECT_EQ(root.count("OLDDIR"), 0u);
    EXPECT_EQ(Listed(tools, forms.Image, "::/SUB").count("LONGIN~1.TXT"), 0u);
    for (const std::string& line : tools.Everything(forms.Image)) {
      EXPECT_EQ(line.find("Long Inner"), std::string::npos) << line;
    }
    // New: 8.3 names as DOS made them, no long names, their dates and times.
    ASSERT_EQ(root.count("BIG.DAT"), 1u);
    EXPECT_EQ(root["BIG.DAT"].LongName, "");
    ExpectStamp(root["BIG.DAT"], kNew);
    EXPECT_EQ(tools.Content(forms.Image, "::/BIG.DAT"), std::string(3000, 'b'));
    EXPECT_EQ(tools.Attributes(forms.Image, "::/BIG.DAT"), dos::kArchive);
    ASSERT_EQ(root.count("NEWDIR"), 1u);
    EXPECT_TRUE(root["NEWDIR"].Directory);
    ExpectStamp(root["NEWDIR"], kStampTable[1]);
    std::map<std::string, mtools::ListedEntry> inNew = Listed(tools, forms.Image, "::/NEWDIR");
    EXPECT_EQ(inNew.size(), 101u);
    ExpectStamp(inNew["INNER"], kStampTable[0]);
    for (int i = 0; i < 100; i += 33) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
      EXPECT_EQ(inNew[name].LongName, "") << name;
      ExpectStamp(inNew[name], kStampTable[i % 6]);
      EXPECT_EQ(tools.Content(forms.Image, std::string("::/NEWDIR/") + name), "file " + std::to_string(i));
    }
    EXPECT_EQ(tools.Content(forms.Image, "::/NEWDIR/INNER/X.TXT"), "x");
  }
}

TEST(FatWriter, AFullImageTakesWhatFitsAFileWrittenAnewReusesItsClustersAndMoreIsRefused) {
  REQUIRE_MTOOLS();
  REQUIRE_FSCK();
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.Name);
    ImageTools tools;
    TempDir dir;
    const std::string image = dir / "full.img";
    fs::create_directories(dir / "tree");
    testing_support::WriteStamped(dir / "tree/KEEP.TXT", "keep", kStampTable[3]);
    tools.MakeImage(image, format.Arguments, "FULL", dir / "tree");
    ScopedTmpdir tmpdir;
    // Filled to the last cluster; then written anew with other bytes, which
    // fits only because the old content's clusters are free again.
    for (const char fill : {'f', 'g'}) {
      SCOPED_TRACE(std::string("fill ") + fill);
      BroughtIn run = BringIn("A=" + image);
      ASSERT_TRUE(run.Ok) << run.Error;
      {
        ScopedMachine machine({MappedDrive(run.Config.Drives[0])});
        const std::int32_t free = fill == 'f' ? dos::FreeSpace(1) : 0;
        if (fill == 'f') {
          ASSERT_GT(free, 0);
          ASSERT_EQ(WriteDos("A:\\FILL.DAT", std::string(static_cast<std::size_t>(free), fill)), 0);
        } else {
          dos::File file;
          ASSERT_EQ(dos::OpenFile("A:\\FILL.DAT", dos::Access::ReadWrite, file), dos::kOk);
          std::uint32_t size = 0;
          ASSERT_EQ(dos::FileSize(file, size), dos::kOk);
          dos::CloseFile(file);
          ASSERT_EQ(WriteDos("A:\\FILL.DAT", std::string(size, fill)), 0);
        }
        EXPECT_EQ(dos::FreeSpace(1), 0);
      }
      std::vector<std::string> report;
      ASSERT_TRUE(image_drive::WriteBack(run.Images, report)) << report[0];
      image_drive::RemoveWorkingDirectory(run.Images);
      EXPECT_EQ(FsckProblems(image), "");
      const std::vector<std::string> listing = tools.Listing(image);
      ASSERT_FALSE(listing.empty());
      EXPECT_NE(listing.back().find(" 0 bytes free"), std::string::npos) << listing.back();
      const std::string content = tools.Content(image, "::/FILL.DAT");
      EXPECT_TRUE(!content.empty() && content.find_first_not_of(fill) == std::string::npos);
    }
    // One byte more: refused, the image as it was, the files kept.
    const std::string before = ReadFileText(image);
    BroughtIn run = BringIn("A=" + image);
    ASSERT_TRUE(run.Ok) << run.Error;
    const std::string work = run.Images.Drives[0].WorkDir;
    std::ofstream(work + "/MORE.TXT") << "m";
    std::vector<std::string> report;
    EXPECT_FALSE(image_drive::WriteBack(run.Images, report));
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("drive A: the changes do not fit into " + image + " or cannot be written (there is no "
                             "room for \\MORE.TXT"),
              std::string::npos)
        << report[0];
    EXPECT_NE(report[0].find(work), std::string::npos) << report[0];
    image_drive::RemoveWorkingDirectory(run.Images);
    EXPECT_EQ(ReadFileText(work + "/MORE.TXT"), "m");
    EXPECT_EQ(ReadFileText(image), before);
    for (const auto& entry : fs::directory_iterator(dir.Path)) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();  // no copy left
    }
  }
}

TEST(FatWriter, ANewFileNeverTakesALongNameThatAnotherSystemLeftBehind) {
  REQUIRE_MTOOLS();
  using testing_support::FloppyBytes;
  ImageTools tools;
  TempDir dir;
  fs::create_directories(dir / "tree");
  testing_support::WriteStamped(dir / "tree/Long Name.txt", "long", kStampTable[2]);
  testing_support::WriteStamped(dir / "tree/AFTER.TXT", "after", kStampTable[2]);
  const std::string image = dir / "orphan.img";
  tools.MakeImage(image, {"-f", "1440"}, "", dir / "tree");
  // Deleted as DOS deletes a file: the short entry marked and its cluster
  // freed, its long-name slots left where they were.
  FloppyBytes bytes(image);
  const std::size_t entry = bytes.Entry("LONGNA~1TXT");
  bytes.SetFat(bytes.Cluster(entry), 0);
  bytes.Bytes[entry] = 0xE5;
  bytes.Save();
  ScopedTmpdir tmpdir;
  BroughtIn run = BringIn("A=" + image);
  ASSERT_TRUE(run.Ok) << run.Error;
  {
    ScopedMachine machine({MappedDrive(run.Config.Drives[0])});
    ASSERT_EQ(WriteDos("A:\\LONGNA~1.TXT", "new"), 0);  // the name the long name's checksum belongs to
  }
  std::vector<std::string> report;
  ASSERT_TRUE(image_drive::WriteBack(run.Images, report)) << report[0];
  image_drive::RemoveWorkingDirectory(run.Images);
  std::map<std::string, mtools::ListedEntry> root = Listed(tools, image, "::/");
  ASSERT_EQ(root.count("LONGNA~1.TXT"), 1u);
  EXPECT_EQ(root["LONGNA~1.TXT"].LongName, "");
  EXPECT_EQ(tools.Content(image, "::/LONGNA~1.TXT"), "new");
  EXPECT_EQ(tools.Content(image, "::/AFTER.TXT"), "after");
}

TEST(FatWriter, EntriesDosCouldNotSeeAreNeverRemovedOrOverwritten) {
  REQUIRE_MTOOLS();
  using testing_support::FloppyBytes;
  const struct {
    const char* What;
    std::string Tree;                          // made in the image (the directories deepest last)
    void (*Spoil)(FloppyBytes&);               // entries made unusable to DOS
    void (*Change)(const std::string& work);  // what the run does on the working directory
    const char* Reason;
  } cases[] = {
      {"a directory removed that holds a name with a blank", "SUB/AB.TXT",
       [](FloppyBytes& b) { b.SetName(b.Entry("AB      TXT", b.Cluster(b.Entry("SUB        "))), "A B     TXT"); },
       [](const std::string& work) { fs::remove(work + "/SUB"); },
       "the directory \\SUB still holds entries that DOS could not see or reach"},
      {"a new file named as a directory deeper than DOS reaches",
       "LEVEL1AB/LEVEL2AB/LEVEL3AB/LEVEL4AB/LEVEL5AB/LEVEL6AB/LEVEL7AB/LEVEL8AB/F.TXT", nullptr,
       [](const std::string& work) {
         std::ofstream(work + "/LEVEL1AB/LEVEL2AB/LEVEL3AB/LEVEL4AB/LEVEL5AB/LEVEL6AB/LEVEL7AB/LEVEL8AB") << "f";
       },
       "\\LEVEL1AB\\LEVEL2AB\\LEVEL3AB\\LEVEL4AB\\LEVEL5AB\\LEVEL6AB\\LEVEL7AB\\LEVEL8AB is in the image already, "
       "where DOS could not see or reach it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ImageTools tools;
    TempDir dir;
    const std::string file = dir / "tree/" + c.Tree;
    fs::create_directories(fs::path(file).parent_path());
    testing_support::WriteStamped(file, "data", kStampTable[2]);
    const std::string image = dir / "unseen.img";
    tools.MakeImage(image, {"-f", "1440"}, "", dir / "tree");
    if (c.Spoil != nullptr) {
      FloppyBytes bytes(image);
      c.Spoil(bytes);
      bytes.Save();
    }
    const std::string before = ReadFileText(image);
    ScopedTmpdir tmpdir;
    BroughtIn run = BringIn("A=" + image);
    ASSERT_TRUE(run.Ok) << run.Error;
    c.Change(run.Images.Drives[0].WorkDir);
    std::vector<std::string> report;
    EXPECT_FALSE(image_drive::WriteBack(run.Images, report));
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("the changes do not fit into " + image + " or cannot be written (" + c.Reason + ")"),
              std::string::npos)
        << report[0];
    run.Images.KeepRoot = false;
    image_drive::RemoveWorkingDirectory(run.Images);
    EXPECT_EQ(ReadFileText(image), before);
  }
}

TEST(FatWriter, AHostTimeBecomesTheDosDateAndTimeOfItsEntry) {
  const struct {
    Stamp Host;
    Stamp Dos;
  } cases[] = {
      {{2020, 5, 5, 0, 0, 0}, {2020, 5, 5, 0, 0, 0}},
      {{2020, 5, 5, 9, 59, 59}, {2020, 5, 5, 9, 59, 58}},  // the odd second dropped
      {{2020, 5, 5, 23, 59, 58}, {2020, 5, 5, 23, 59, 58}},
      {{1980, 1, 1, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},
      {{1979, 12, 31, 23, 59, 59}, {1980, 1, 1, 0, 0, 0}},
      {{2107, 12, 31, 23, 59, 58}, {2107, 12, 31, 23, 59, 58}},
      {{2108, 1, 1, 0, 0, 0}, {2107, 12, 31, 23, 59, 58}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Host.Year) + "-" + std::to_string(c.Host.Month) + "-" + std::to_string(c.Host.Day) +
                 " " + std::to_string(c.Host.Hour) + ":" + std::to_string(c.Host.Minute) + ":" +
                 std::to_string(c.Host.Second));
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    fat_writer::DosStamp(c.Host.Local(), date, time);
    EXPECT_EQ(date, DosDate(c.Dos));
    EXPECT_EQ(time, DosTime(c.Dos));
  }
}

}  // namespace
