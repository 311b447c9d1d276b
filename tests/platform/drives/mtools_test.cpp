// Reading mtools' listings as the platform's settings make them, and running
// the tools.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/mtools.h"
#include "tests/common/test_files.h"

namespace {

// Listings captured from mdir -a (mtools 4.0.32) under the platform's
// settings, of images the tests' own way of making them gives: files
// stamped at each time of the day's table, the first and last DOS dates,
// long names with blanks, digits, a date and a time inside and one that
// looks like the listing's own columns, characters above 127 in short and
// long names, sizes of 9 and 10 digits (entries edited to claim them), a
// directory, a label.
const char kRootListing[] =
    " Volume in drive : is DEMO_DISK  \n"
    " Volume Serial Number is 3E83-9728\n"
    "Directory for ::/\n"
    "\n"
    "MIDNIGHT TXT         7 2020-05-05   0:00 \n"
    "MORNING  TXT         2 2020-05-05   9:59 \n"
    "NOON     TXT         3 2020-05-05  12:00 \n"
    "EVENING  TXT         4 2020-05-05  23:59 \n"
    "FIRST    DAT  123456789 1980-01-01   0:00 \n"
    "LAST     DAT  4294967295 2107-12-31  23:59 \n"
    "\xC2\xA2        TXT         1 2022-03-04  15:06 \n"
    "REPORT~1 TXT         6 2021-02-03   4:05  Report 2020-05-05 09.30 final.txt\n"
    "FAKE~1   30          4 2021-02-03  14:05  FAKE     TXT        12 2020-01-01   9.30\n"
    "CAF\xC3\x89\xC3\x9CN~1 TXT         7 2022-03-04   5:06  Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF" "code.txt\n"
    "SUB          <DIR>     2027-01-04  11:50 \n"
    "       11 files       4 418 424 118 bytes\n"
    "                          1 452 032 bytes free\n"
    "\n";

// The expected table runs parallel to the captured text: row i describes the i-th entry line, so
// both must stay in the same order. The headings, totals and free-space line fill fields of the
// listing itself and make no entries.
TEST(MtoolsListing, EveryFormOfACapturedListingIsRead) {
  mtools::Listing listing;
  std::string error;
  ASSERT_TRUE(mtools::ParseListing(kRootListing, listing, error)) << error;
  EXPECT_TRUE(listing.HasLabel);
  // The heading prints the label with blanks after it, and these must not end up in the label.
  EXPECT_EQ(listing.Label, "DEMO_DISK");
  // mdir counts directories among its files: ten files and SUB make 11.
  EXPECT_EQ(listing.Files, 11u);
  // The sum of the entries' sizes: 123456789 + 4294967295 + 34 for the eight small files, with SUB
  // adding 0. It lies above 4294967295, so a total held in 32 bits would wrap and fail here.
  EXPECT_EQ(listing.Bytes, 4418424118u);
  // Printed as "1 452 032": the blanks between groups of three digits belong to the number.
  EXPECT_EQ(listing.FreeBytes, 1452032);
  const struct {
    const char* Name;
    const char* LongName;
    bool Directory;
    std::uint64_t Size;
    int Year, Month, Day, Hour, Minute;
  } expected[] = {
      {"MIDNIGHT.TXT", "", false, 7, 2020, 5, 5, 0, 0},
      {"MORNING.TXT", "", false, 2, 2020, 5, 5, 9, 59},
      {"NOON.TXT", "", false, 3, 2020, 5, 5, 12, 0},
      {"EVENING.TXT", "", false, 4, 2020, 5, 5, 23, 59},
      {"FIRST.DAT", "", false, 123456789, 1980, 1, 1, 0, 0},
      {"LAST.DAT", "", false, 4294967295u, 2107, 12, 31, 23, 59},
      {"\xC2\xA2.TXT", "", false, 1, 2022, 3, 4, 15, 6},
      {"REPORT~1.TXT", "Report 2020-05-05 09.30 final.txt", false, 6, 2021, 2, 3, 4, 5},
      {"FAKE~1.30", "FAKE     TXT        12 2020-01-01   9.30", false, 4, 2021, 2, 3, 14, 5},
      {"CAF\xC3\x89\xC3\x9CN~1.TXT", "Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF" "code.txt", false, 7, 2022, 3, 4, 5, 6},
      {"SUB", "", true, 0, 2027, 1, 4, 11, 50},
  };
  // Stops the test on a mismatch, because the loop below indexes Entries by the table's length and
  // would otherwise read past the end of a shorter vector.
  ASSERT_EQ(listing.Entries.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& want = expected[i];
    const mtools::ListedEntry& entry = listing.Entries[i];
    SCOPED_TRACE(want.Name);
    // Base and extension are joined by a dot with the padding dropped, and SUB, having no
    // extension, gets no dot. Columns count characters rather than bytes: the two bytes C2 A2 fill
    // one column, and the eight-column base of the CAF entry takes ten bytes.
    EXPECT_EQ(entry.Name, want.Name);
    // Empty when the line ends after the time. Otherwise it is the rest of the line with its inner
    // blanks kept, which is why the FAKE~1 row has runs of blanks and text that resembles another
    // entry.
    EXPECT_EQ(entry.LongName, want.LongName);
    EXPECT_EQ(entry.Directory, want.Directory);
    // A size of up to 8 digits ends in column 22. Longer ones push the rest of the line right:
    // 123456789 ends in column 23 and 4294967295 in column 24, so date and time have no fixed
    // column. A directory shows <DIR> instead and has size 0.
    EXPECT_EQ(entry.Size, want.Size);
    EXPECT_EQ(entry.Year, want.Year);
    EXPECT_EQ(entry.Month, want.Month);
    EXPECT_EQ(entry.Day, want.Day);
    EXPECT_EQ(entry.Hour, want.Hour);
    EXPECT_EQ(entry.Minute, want.Minute);
  }
}

// Each case lacks or adds something the large listing does not show: no label, no entries, dot
// entries, the singular "1 file", a name without extension, no free-space line.
TEST(MtoolsListing, ShortListingsOfTheirOwnForms) {
  const struct {
    const char* What;
    const char* Output;
    // Leaves out "." and "..", which mdir still counts in its totals. The hidden file's directory
    // therefore has 1 entry but 3 files, and an empty subdirectory has 0 entries but 2 files.
    std::size_t Entries;
    std::uint64_t Files;
    // Signed, because -1 stands for a listing that prints no free space; 0 would mean a full disk.
    std::int64_t Free;
    bool HasLabel;
    const char* FirstName;  // of the first entry, if any
  } cases[] = {
      {"an empty root",
       " Volume in drive : has no label\n Volume Serial Number is 0C0C-F204\nDirectory for ::/\n\nNo files\n"
       "                          1 457 664 bytes free\n\n",
       0, 0, 1457664, false, ""},
      {"a subdirectory: dot entries, a hidden system file",
       " Volume in drive : is DEMO_DISK  \n Volume Serial Number is 3E83-9728\nDirectory for ::/SUB\n\n"
       ".            <DIR>     2027-01-04  11:50 \n..           <DIR>     2027-01-04  11:50 \n"
       "HIDDEN   SYS         1 1999-12-31  23:58 \n        3 files                   1 bytes\n"
       "                          1 451 520 bytes free\n\n",
       1, 3, 1451520, true, "HIDDEN.SYS"},
      {"one file",
       " Volume in drive : has no label\n Volume Serial Number is 1FED-2E6F\nDirectory for ::/\n\n"
       "MORNING  TXT         2 2020-05-05   9:59 \n        1 file                    2 bytes\n"
       "                            729 088 bytes free\n\n",
       1, 1, 729088, false, "MORNING.TXT"},
      {"a name without extension, one with the case bits of lower case",
       " Volume in drive : has no label\n Volume Serial Number is 0C0C-F204\nDirectory for ::/\n\n"
       "ONE                  2 2027-01-04  11:39 \nzz       txt         8 2027-01-04  11:32 \n"
       "        2 files                  10 bytes\n                            361 472 bytes free\n\n",
       2, 2, 361472, false, "ONE"},
      {"without the free space (mdir -f)",
       " Volume in drive : has no label\n Volume Serial Number is 0C0C-F204\nDirectory for ::/EMPTY\n\n"
       ".            <DIR>     2027-01-04  11:39 \n..           <DIR>     2027-01-04  11:39 \n"
       "        2 files                   0 bytes\n",
       0, 2, -1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    mtools::Listing listing;
    std::string error;
    ASSERT_TRUE(mtools::ParseListing(c.Output, listing, error)) << error;
    EXPECT_EQ(listing.Entries.size(), c.Entries);
    EXPECT_EQ(listing.Files, c.Files);
    EXPECT_EQ(listing.FreeBytes, c.Free);
    EXPECT_EQ(listing.HasLabel, c.HasLabel);
    if (c.Entries > 0) {
      EXPECT_EQ(listing.Entries[0].Name, c.FirstName);
    }
    // Only one case has two entries, so the name is written here instead of in the table. "zz
    // txt" must come out in upper case. Another case with several entries would need a column of
    // its own for this.
    if (c.Entries > 1) {
      EXPECT_EQ(listing.Entries[1].Name, "ZZ.TXT");
    }
  }
}

// A captured listing with one line replaced (or added before it).
std::string Edited(const std::string& line, const std::string& replacement, bool insert = false) {
  std::string text = kRootListing;
  // Finds the first match, which may be part of a line. Text that does not occur fails the
  // expectation, and replace then throws std::out_of_range, so a case cannot quietly test the
  // unedited listing.
  const std::size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  // Replacing 0 characters inserts in front of the match. The inserted text has to bring its own
  // line end, and the match has to begin a line, as "SUB " does.
  return text.replace(at, insert ? 0 : line.size(), replacement);
}

// A listing is accepted only as heading, entries, totals, then free space, with every line
// understood. The totals catch what the line forms cannot: when a long name is split by a line
// end, its second half reads as a sound 3-byte entry, and only 4418424118 + 3 = 4418424121 against
// the printed total gives it away.
TEST(MtoolsListing, ALineNotUnderstoodOrTotalsThatDisagreeRefuseTheListing) {
  const struct {
    const char* What;
    // A std::string, unlike in the table above, because Edited returns a temporary that a plain
    // pointer would outlive.
    std::string Output;
    // Looked for anywhere in the error, so a case may give only the part that matters, usually the
    // quoted line at which parsing stopped.
    const char* Reason;
  } cases[] = {
      {"a line of an unknown form", Edited("SUB ", "SUB          <DIR>     2027-01-04  11:50 AM\n", true),
       "mdir printed a line that is not understood: \"SUB          <DIR>     2027-01-04  11:50 AM\""},
      {"a date in another order", Edited("NOON     TXT         3 2020-05-05", "NOON     TXT         3 05-05-2020"),
       "not understood: \"NOON     TXT         3 05-05-2020  12:00 \""},
      {"an hour in three columns", Edited("MORNING  TXT         2 2020-05-05   9:59", "MORNING  TXT         2 2020-05-05    9:59"),
       "not understood: \"MORNING  TXT         2 2020-05-05    9:59 \""},
      {"a size out of its columns", Edited("NOON     TXT         3", "NOON     TXT        3 "),
       "not understood: \"NOON     TXT        3  2020-05-05  12:00 \""},
      {"a long name holding a line end (its second half)",
       Edited("REPORT~1 TXT         6 2021-02-03   4:05  Report 2020-05-05 09.30 final.txt",
              "REPORT~1 TXT         6 2021-02-03   4:05  Report\nFAKE     TXT         3 2020-05-05  12:00 "),
       "entries of 4418424121 bytes, but its totals say \"11 files       4 418 424 118 bytes\""},
      // Short names that no sound directory has, which would read as others.
      {"a dot in a short name's base", Edited("NOON     TXT", "NO.N     TXT"), "not understood: \"NO.N     TXT"},
      {"a dot in a short name's extension", Edited("NOON     TXT", "NOON     T.T"), "not understood: \"NOON     T.T"},
      {"an extension after a blank", Edited("NOON     TXT", "NOON      TX"), "not understood: \"NOON      TX"},
      {"a dot entry with an extension", Edited("NOON     TXT", ".        TXT"), "not understood: \".        TXT"},
      {"a dot entry that is a file", Edited("NOON     TXT", ".           "),
       "not understood: \".                    3 2020-05-05  12:00 \""},
      {"a count that disagrees", Edited("       11 files", "       12 files"),
       "mdir's listing has 11 entries of 4418424118 bytes, but its totals say \"12 files       4 418 424 118 bytes\""},
      {"bytes that disagree", Edited("4 418 424 118 bytes", "4 418 424 119 bytes"), "but its totals say"},
      {"bytes grouped wrongly", Edited("4 418 424 118 bytes", "4 418 4241 18 bytes"), "not understood"},
      {"a free-space line before the totals", Edited("       11 files", "       1 234 bytes free\n", true),
       "not understood: \"       1 234 bytes free\""},
      {"no totals", Edited("       11 files       4 418 424 118 bytes\n                          1 452 032 bytes free\n", ""),
       "mdir's listing ends without its totals"},
      {"no directory heading", Edited("Directory for ::/\n", ""), "not understood: \"MIDNIGHT TXT"},
      {"an error instead of a listing", "init :: non DOS media\nCannot initialize '::'\n",
       "not understood: \"init :: non DOS media\""},
      {"nothing at all", "", "mdir printed no directory listing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    mtools::Listing listing;
    std::string error;
    EXPECT_FALSE(mtools::ParseListing(c.Output, listing, error));
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
  }
}

TEST(MtoolsGeometry, FloppyAndHardDiskBootSectors) {
  const std::string floppy =
      "sector size: 512 bytes\ncluster size: 2 sectors\nreserved (boot) sectors: 1\nfats: 2\n"
      "max available root directory slots: 112\nsmall size: 720 sectors\nmedia descriptor byte: 0xfd\n";
  mtools::Geometry geometry;
  ASSERT_TRUE(mtools::ParseGeometry(floppy, geometry));
  // 2 sectors of 512 bytes.
  EXPECT_EQ(geometry.ClusterBytes(), 1024u);
  EXPECT_EQ(geometry.RootEntries, 112u);
  // 720 sectors of 512 bytes, taken from the small size; this text has no big size line.
  EXPECT_EQ(geometry.FileSystemBytes(), 368640u);
  const std::string hardDisk =
      "sector size: 512 bytes\ncluster size: 4 sectors\nmax available root directory slots: 512\n"
      "small size: 0 sectors\nbig size: 65536 sectors\n";
  // Parses into the object that still holds the floppy's values, so the new ones must replace
  // them. A small size of 0 means the count is in the big size: 65536 sectors, one more than 16
  // bits can hold, times 512 gives 33554432.
  ASSERT_TRUE(mtools::ParseGeometry(hardDisk, geometry));
  EXPECT_EQ(geometry.ClusterBytes(), 2048u);
  EXPECT_EQ(geometry.FileSystemBytes(), 33554432u);
  // A sector size alone is not enough to work out clusters or the file system's size.
  EXPECT_FALSE(mtools::ParseGeometry("sector size: 512 bytes\n", geometry));
}

TEST(MtoolsAttributes, LinesAndArguments) {
  const struct {
    const char* Line;
    bool Valid;
    // The path without the "::" that stands for the image, but with its leading slash.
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
    // Starts with all bits set, so the expected 0 for ::/SUB shows that the parser stored a value.
    std::uint8_t attributes = 0xFF;
    EXPECT_EQ(mtools::ParseAttributeLine(c.Line, path, attributes), c.Valid) << c.Line;
    if (!c.Valid) continue;
    EXPECT_EQ(path, c.Path) << c.Line;
    EXPECT_EQ(attributes, c.Attributes) << c.Line;
  }
  // All four changeable attributes are named each time, in the order a, r, s, h, so that those not
  // wanted are cleared instead of keeping what the file had.
  EXPECT_EQ(mtools::AttributeArguments(dos::kArchive | dos::kSystem),
            (std::vector<std::string>{"+a", "-r", "+s", "-h"}));
  // The directory bit yields no argument, since it is not an attribute that can be switched on or
  // off.
  EXPECT_EQ(mtools::AttributeArguments(dos::kReadOnly | dos::kHidden | dos::kDirectory),
            (std::vector<std::string>{"-a", "+r", "-s", "+h"}));
}

// Runs on hosts without mtools too, as the tool it asks for has a made-up name.
TEST(MtoolsRun, AToolThatIsNotThereIsSaidSo) {
  testing_support::TempDir home;
  std::string error;
  ASSERT_TRUE(mtools::PrepareHome(home.Path, error)) << error;
  EXPECT_FALSE(mtools::PrepareHome(home.Path, error));  // never over an existing file
  // A failed start comes back in the result, and Reason turns it into text that points the user to
  // the likely cause.
  const mtools::ToolResult missing = mtools::RunTool(home.Path, "mtools-no-such-tool", {});
  EXPECT_FALSE(missing.Started);
  EXPECT_NE(mtools::Reason("mtools-no-such-tool", missing).find("is mtools installed?"), std::string::npos);
}

}  // namespace
