// Reading mtools' listings as the platform's settings make them, and running
// the tools.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/mtools.h"
#include "tests/common/test_files.h"

namespace {

TEST(MtoolsListing, EntryLinesGiveShortNamesSizesAndStamps) {
  const struct {
    const char* Line;
    bool Entry;
    const char* Name;
    bool Directory;
    std::uint64_t Size;
    int Year, Month, Day, Hour, Minute;
  } cases[] = {
      {"README   TXT        72 1994-03-15  10:30 ", true, "README.TXT", false, 72, 1994, 3, 15, 10, 30},
      {"foo      txt         6 1995-06-07  12:34 ", true, "FOO.TXT", false, 6, 1995, 6, 7, 12, 34},  // case bits
      {"LONGNA~1 TXT         2 2026-12-18  18:18  Long Name File.txt", true, "LONGNA~1.TXT", false, 2, 2026, 12, 18,
       18, 18},
      {"AUXF         <DIR>     1999-12-31  23:59 ", true, "AUXF", true, 0, 1999, 12, 31, 23, 59},
      {"DEPLOYR         478072 2026-12-18  18:38 ", true, "DEPLOYR", false, 478072, 2026, 12, 18, 18, 38},
      {"\xC2\xA2        TXT         2 2026-12-18  18:23 ", true, "\xC2\xA2.TXT", false, 2, 2026, 12, 18, 18, 23},
      {"BIG      DAT    4294967295 2107-12-31  23:58 ", true, "BIG.DAT", false, 4294967295u, 2107, 12, 31, 23, 58},
      {"        3 files                   8 bytes", false, "", false, 0, 0, 0, 0, 0, 0},
      {"No files", false, "", false, 0, 0, 0, 0, 0, 0},
      {" Volume in drive : has no label", false, "", false, 0, 0, 0, 0, 0, 0},
      {"README   TXT        72 15-03-1994  10:30 ", false, "", false, 0, 0, 0, 0, 0, 0},  // not the ISO date
      {"README   TXT      many 1994-03-15  10:30 ", false, "", false, 0, 0, 0, 0, 0, 0},
      {"SHORT", false, "", false, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    mtools::Listing listing;
    ASSERT_TRUE(mtools::ParseListing(std::string("Directory for ::/\n\n") + c.Line + "\n", listing));
    ASSERT_EQ(listing.Entries.size(), c.Entry ? 1u : 0u);
    if (!c.Entry) continue;
    const mtools::ListedEntry& entry = listing.Entries[0];
    EXPECT_EQ(entry.Name, c.Name);
    EXPECT_EQ(entry.Directory, c.Directory);
    EXPECT_EQ(entry.Size, c.Size);
    EXPECT_EQ(entry.Year, c.Year);
    EXPECT_EQ(entry.Month, c.Month);
    EXPECT_EQ(entry.Day, c.Day);
    EXPECT_EQ(entry.Hour, c.Hour);
    EXPECT_EQ(entry.Minute, c.Minute);
  }
}

TEST(MtoolsListing, AWholeListingSkipsDotEntriesAndReadsTheFreeSpace) {
  const std::string output =
      " Volume in drive : has no label\n"
      " Volume Serial Number is 0175-5CF2\n"
      "Directory for ::/SUB\n"
      "\n"
      ".            <DIR>     2026-12-18  18:18 \n"
      "..           <DIR>     2026-12-18  18:18 \n"
      "BAR      TXT         6 1995-06-07  12:34 \n"
      "        3 files                   6 bytes\n"
      "                          1 455 616 bytes free\n"
      "\n";
  mtools::Listing listing;
  ASSERT_TRUE(mtools::ParseListing(output, listing));
  ASSERT_EQ(listing.Entries.size(), 1u);
  EXPECT_EQ(listing.Entries[0].Name, "BAR.TXT");
  EXPECT_EQ(listing.FreeBytes, 1455616);
  EXPECT_FALSE(mtools::ParseListing("init :: non DOS media\n", listing));  // no listing at all
}

TEST(MtoolsGeometry, FloppyAndHardDiskBootSectors) {
  const std::string floppy =
      "sector size: 512 bytes\ncluster size: 2 sectors\nreserved (boot) sectors: 1\nfats: 2\n"
      "max available root directory slots: 112\nsmall size: 720 sectors\nmedia descriptor byte: 0xfd\n";
  mtools::Geometry geometry;
  ASSERT_TRUE(mtools::ParseGeometry(floppy, geometry));
  EXPECT_EQ(geometry.ClusterBytes(), 1024u);
  EXPECT_EQ(geometry.RootEntries, 112u);
  EXPECT_EQ(geometry.FileSystemBytes(), 368640u);
  const std::string hardDisk =
      "sector size: 512 bytes\ncluster size: 4 sectors\nmax available root directory slots: 512\n"
      "small size: 0 sectors\nbig size: 65536 sectors\n";
  ASSERT_TRUE(mtools::ParseGeometry(hardDisk, geometry));
  EXPECT_EQ(geometry.ClusterBytes(), 2048u);
  EXPECT_EQ(geometry.FileSystemBytes(), 33554432u);
  EXPECT_FALSE(mtools::ParseGeometry("sector size: 512 bytes\n", geometry));
}

TEST(MtoolsAttributes, LinesAndArguments) {
  const struct {
    const char* Line;
    bool Valid;
    const char* Path;
    std::uint8_t Attributes;
  } cases[] = {
      {"  A          ::/NEW.TXT", true, "/NEW.TXT", dos::kArchive},
      {"  A   HR     ::/SUB/BAR.TXT", true, "/SUB/BAR.TXT", dos::kArchive | dos::kHidden | dos::kReadOnly},
      {"     S       ::/IO.SYS", true, "/IO.SYS", dos::kSystem},
      {"             ::/SUB", true, "/SUB", 0},
      {"mattrib: File \"::/X\" not found", false, "", 0},
      {"  Q          ::/ODD", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string path;
    std::uint8_t attributes = 0xFF;
    EXPECT_EQ(mtools::ParseAttributeLine(c.Line, path, attributes), c.Valid) << c.Line;
    if (!c.Valid) continue;
    EXPECT_EQ(path, c.Path) << c.Line;
    EXPECT_EQ(attributes, c.Attributes) << c.Line;
  }
  EXPECT_EQ(mtools::AttributeArguments(dos::kArchive | dos::kSystem),
            (std::vector<std::string>{"+a", "-r", "+s", "-h"}));
  EXPECT_EQ(mtools::AttributeArguments(dos::kReadOnly | dos::kHidden | dos::kDirectory),
            (std::vector<std::string>{"-a", "+r", "-s", "+h"}));
}

TEST(MtoolsRun, AToolThatIsNotThereIsSaidSo) {
  testing_support::TempDir home;
  std::string error;
  ASSERT_TRUE(mtools::PrepareHome(home.Path, error)) << error;
  EXPECT_FALSE(mtools::PrepareHome(home.Path, error));  // never over an existing file
  const mtools::ToolResult missing = mtools::RunTool(home.Path, "mtools-no-such-tool", {});
  EXPECT_FALSE(missing.Started);
  EXPECT_NE(mtools::Reason("mtools-no-such-tool", missing).find("is mtools installed?"), std::string::npos);
}

}  // namespace
