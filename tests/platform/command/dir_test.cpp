// DIR's switches and DIRCMD, and VOL, each case a line whose output goes
// to a file (so that a listing longer than the screen is seen whole) and
// the lines that file holds.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/disk_images.h"
#include "tests/platform/command/interpreter_run.h"

namespace {

using testing_support::DosDate;
using testing_support::DosTime;
using testing_support::InterpreterDisk;
using testing_support::ProgramOutcome;
using testing_support::TempDir;

// C:\TOP\TREE with A.TXT (7 bytes), B.DOC (100), Z.TXT (20), SUB\F.TXT
// (10) and SUB\INNER\G.TXT (3), each dated on its own; TOP and the
// directories dated too, so that "." and ".." are.
struct Tree {
  InterpreterDisk Disk;
  // Stays false where the host's file system does not take the attribute; the tests then leave out
  // what needs H.TXT.
  bool Hidden = false;  // H.TXT (hidden) could be made
  std::string Header;  // the volume's lines before a listing
  Tree() {
    // The sizes differ so that sorting by size has one right order, and they add up to the 140
    // bytes that WithFree counts.
    Disk.Write("TOP/TREE/A.TXT", std::string(7, 'a'));
    Disk.Write("TOP/TREE/B.DOC", std::string(100, 'b'));
    Disk.Write("TOP/TREE/Z.TXT", std::string(20, 'z'));
    Disk.Write("TOP/TREE/SUB/F.TXT", std::string(10, 'f'));
    Disk.Write("TOP/TREE/SUB/INNER/G.TXT", std::string(3, 'g'));
    Disk.Write("TOP/TREE/H.TXT", "h");
    // The length 4 leaves out the literal's closing zero. The call fails on file systems without
    // user attributes, and the result is kept instead of failing the test.
    Hidden = ::setxattr((Disk.C / "TOP/TREE/H.TXT").c_str(), "user.dos.attributes", "0x22", 4, 0) == 0;
    // Without its attribute H.TXT would be an ordinary file and appear in every plain listing of
    // TREE, making 7 files where 6 are expected.
    if (!Hidden) std::remove((Disk.C / "TOP/TREE/H.TXT").c_str());
    Disk.Stamp("TOP/TREE/A.TXT", DosDate(1994, 3, 15), DosTime(10, 30));
    Disk.Stamp("TOP/TREE/B.DOC", DosDate(1993, 1, 2), DosTime(9, 5));
    Disk.Stamp("TOP/TREE/Z.TXT", DosDate(1995, 12, 31), DosTime(23, 59));
    if (Hidden) Disk.Stamp("TOP/TREE/H.TXT", DosDate(1994, 1, 1), DosTime(0, 0));
    Disk.Stamp("TOP/TREE/SUB/F.TXT", DosDate(1994, 6, 1), DosTime(12, 0));
    Disk.Stamp("TOP/TREE/SUB/INNER/G.TXT", DosDate(1994, 6, 2), DosTime(8, 1));
    // The directories come after all the writing, because making an entry in a directory changes
    // its date. The tree lies under TOP so that its ".." is a directory with a fixed date; the
    // batch file and OUT.TXT go to the root and leave these dates alone.
    for (const char* directory : {"TOP/TREE/SUB/INNER", "TOP/TREE/SUB", "TOP/TREE", "TOP"}) {
      Disk.Stamp(directory, DosDate(1992, 4, 1), DosTime(7, 0));
    }
    Header = "\r\n Volume in drive C has no label\r\n" + Disk.SerialLine() + "\r\n";
  }
  // The lines of OUT.TXT after the batch file's lines ran.
  std::string Listing(const std::string& lines, const std::string& keys = "") const {
    const ProgramOutcome outcome = Disk.RunBatch("@echo off\r\n" + lines, keys);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(outcome.ExitCode, 0) << testing_support::Ending(outcome);
    return Disk.Read("OUT.TXT");
  }
  // A listing that ends with the free bytes: what stands before that line,
  // and the line, the bytes of OUT.TXT written so far counted as used.
  std::string WithFree(const std::string& before) const {
    // The tree's 140 bytes, H.TXT's one byte if it is there, the batch file and the listing so
    // far. T.BAT is read from the disk, so this must be called after the run whose listing it
    // describes and before the next one.
    const std::size_t used = 140 + (Hidden ? 1 : 0) + Disk.Read("T.BAT").size() + before.size();
    std::string free = std::to_string(1048576 - used);
    // The commas are placed for a number of seven digits: 1048000 becomes 1048,000 and then, seven
    // from the end of the longer string, 1,048,000. With more than 48576 bytes used there would be
    // six digits and a comma in front.
    free.insert(free.size() - 3, ",");
    free.insert(free.size() - 7, ",");
    // The number ends at column 32, in line with the byte counts of the totals above it.
    return before + std::string(32 - free.size(), ' ') + free + " bytes free\r\n";
  }
};

// Name and extension fill the first 12 columns, which the /l cases rely on when they put a
// small-letter name before substr(12).
const std::string kDot = ".            <DIR>         04-01-92   7:00a\r\n";
const std::string kDotDot = "..           <DIR>         04-01-92   7:00a\r\n";
const std::string kA = "A        TXT             7 03-15-94  10:30a\r\n";
const std::string kB = "B        DOC           100 01-02-93   9:05a\r\n";
// Times are on a 12-hour clock: 23:59 shows as 11:59p, noon in F.TXT's line as 12:00p and midnight
// in H.TXT's as 12:00a.
const std::string kZ = "Z        TXT            20 12-31-95  11:59p\r\n";
const std::string kSub = "SUB          <DIR>         04-01-92   7:00a\r\n";
const std::string kF = "F        TXT            10 06-01-94  12:00p\r\n";
const std::string kInner = "INNER        <DIR>         04-01-92   7:00a\r\n";
const std::string kG = "G        TXT             3 06-02-94   8:01a\r\n";
const std::string kH = "H        TXT             1 01-01-94  12:00a\r\n";

// The file count takes in directories with "." and "..": 6 for TREE, though its 127 bytes are
// those of A.TXT, B.DOC and Z.TXT alone. Sorting by /o puts directories first, but /o-n turns the
// whole order round, "." and ".." with it. A directory sorts as size 0 and without extension, so
// SUB is last by /o:-s and first by /oe, where A.TXT and Z.TXT, alike in extension, stay in name
// order.
TEST(Dir, SwitchesChooseWhatIsListedAndHow) {
  Tree tree;
  const std::string& kHeader = tree.Header;
  const std::string directory = " Directory of C:\\TOP\\TREE\r\n\r\n";
  // For *.XYZ /s the file holds just the volume lines, since "File not found" does not follow the
  // redirection.
  struct Case {
    const char* Line;
    std::string Listing;
    // False for the /b listings, which have no totals, and for those that find nothing.
    bool Free = false;  // the listing ends with the free bytes
  } cases[] = {
      {"dir TOP\\TREE", kHeader + directory + kDot + kDotDot + kA + kB + kSub + kZ +
                            "        6 file(s)            127 bytes\r\n", true},
      {"dir TOP\\TREE\\*.TXT", kHeader + directory + kA + kZ + "        2 file(s)             27 bytes\r\n", true},
      {"dir TOP\\TREE\\.TXT", kHeader + directory + kA + kZ + "        2 file(s)             27 bytes\r\n", true},
      {"dir TOP\\TREE /b", "A.TXT\r\nB.DOC\r\nSUB\r\nZ.TXT\r\n"},
      {"dir TOP\\TREE /b /l", "a.txt\r\nb.doc\r\nsub\r\nz.txt\r\n"},
      {"dir TOP\\TREE /l", kHeader + directory + kDot + kDotDot + "a        txt" + kA.substr(12) + "b        doc" +
                               kB.substr(12) + "sub         " + kSub.substr(12) + "z        txt" + kZ.substr(12) +
                               "        6 file(s)            127 bytes\r\n", true},
      {"dir TOP\\TREE /w", kHeader + directory +
                               "[.]             [..]            A.TXT           B.DOC           [SUB]\r\n"
                               "Z.TXT           \r\n"
                               "        6 file(s)            127 bytes\r\n", true},
      {"dir TOP\\TREE /b /s",
       "C:\\TOP\\TREE\\A.TXT\r\nC:\\TOP\\TREE\\B.DOC\r\nC:\\TOP\\TREE\\SUB\r\nC:\\TOP\\TREE\\Z.TXT\r\n"
       "C:\\TOP\\TREE\\SUB\\F.TXT\r\nC:\\TOP\\TREE\\SUB\\INNER\r\nC:\\TOP\\TREE\\SUB\\INNER\\G.TXT\r\n"},
      {"dir TOP\\TREE\\*.TXT /s", kHeader + directory + kA + kZ + "        2 file(s)             27 bytes\r\n\r\n" +
                                      " Directory of C:\\TOP\\TREE\\SUB\r\n\r\n" + kF +
                                      "        1 file(s)             10 bytes\r\n\r\n" +
                                      " Directory of C:\\TOP\\TREE\\SUB\\INNER\r\n\r\n" + kG +
                                      "        1 file(s)              3 bytes\r\n\r\n"
                                      "Total files listed:\r\n"
                                      "        4 file(s)             40 bytes\r\n", true},
      {"dir TOP\\TREE /o", kHeader + directory + kDot + kDotDot + kSub + kA + kB + kZ +
                               "        6 file(s)            127 bytes\r\n", true},
      {"dir TOP\\TREE /o-n", kHeader + directory + kZ + kSub + kB + kA + kDotDot + kDot +
                                 "        6 file(s)            127 bytes\r\n", true},
      {"dir TOP\\TREE /b /o:-s", "B.DOC\r\nZ.TXT\r\nA.TXT\r\nSUB\r\n"},
      {"dir TOP\\TREE /b /oe", "SUB\r\nB.DOC\r\nA.TXT\r\nZ.TXT\r\n"},
      {"dir TOP\\TREE /b /od", "SUB\r\nB.DOC\r\nA.TXT\r\nZ.TXT\r\n"},
      {"dir TOP\\TREE /b /o-d", "Z.TXT\r\nA.TXT\r\nB.DOC\r\nSUB\r\n"},
      {"dir TOP\\TREE /b /o-g", "A.TXT\r\nB.DOC\r\nZ.TXT\r\nSUB\r\n"},
      {"dir TOP\\TREE /b /ad", "SUB\r\n"},
      {"dir TOP\\TREE /b /a-d", "A.TXT\r\nB.DOC\r\nH.TXT\r\nZ.TXT\r\n"},
      {"dir TOP\\TREE /b /a", "A.TXT\r\nB.DOC\r\nH.TXT\r\nSUB\r\nZ.TXT\r\n"},
      {"dir TOP\\TREE /b /c", "A.TXT\r\nB.DOC\r\nSUB\r\nZ.TXT\r\n"},
      {"dir TOP\\TREE\\*.XYZ /s", kHeader},
      {"dir TOP\\TREE\\*.XYZ /b", ""},
  };
  for (const Case& c : cases) {
    // Any /a shows or may show H.TXT, so these cases are passed over when it could not be made.
    // The others hold either way, as a hidden file is not listed without /a.
    if (!tree.Hidden && std::string(c.Line).find("/a") != std::string::npos) continue;
    // Run in a statement of its own: the order in which a call's arguments are evaluated is not
    // fixed, and WithFree needs the T.BAT of this run.
    const std::string listing = tree.Listing(std::string(c.Line) + " > OUT.TXT\r\n");
    EXPECT_EQ(listing, c.Free ? tree.WithFree(c.Listing) : c.Listing) << c.Line;
  }
  if (tree.Hidden) {
    EXPECT_EQ(tree.Listing("dir TOP\\TREE /b /ah > OUT.TXT\r\n"), "H.TXT\r\n");
    // The letters after /a: must all hold, here hidden and not read-only. The count line keeps
    // "bytes" even for 1.
    const std::string hidden = tree.Listing("dir TOP\\TREE /a:h-r > OUT.TXT\r\n");
    EXPECT_EQ(hidden,
              tree.WithFree(kHeader + directory + kH + "        1 file(s)              1 bytes\r\n"));
  }
}

TEST(Dir, DircmdSwitchesComeFirst) {
  Tree tree;
  const std::string& kHeader = tree.Header;
  // Two switches in one DIRCMD both count: bare names, in reverse order.
  EXPECT_EQ(tree.Listing("set DIRCMD=/B /O-N\r\ndir TOP\\TREE > OUT.TXT\r\n"), "Z.TXT\r\nSUB\r\nB.DOC\r\nA.TXT\r\n");
  // The line's /-B is taken after DIRCMD's /B and undoes it, so the full listing with its totals
  // comes back.
  const std::string undone = tree.Listing("set DIRCMD=/B\r\ndir TOP\\TREE\\*.TXT /-B > OUT.TXT\r\n");
  EXPECT_EQ(undone,
            tree.WithFree(kHeader + " Directory of C:\\TOP\\TREE\r\n\r\n" + kA + kZ +
                          "        2 file(s)             27 bytes\r\n"));
}

// Nothing is redirected here, so the messages are seen with the screen's bare LF. An unknown
// switch is shown as typed, but one with a bad value in capitals: /ax comes back as /AX. A fault
// that comes from DIRCMD gets a second line saying so.
TEST(Dir, WhatItRefuses) {
  Tree tree;
  const std::string volume = "\n Volume in drive C has no label\n" + tree.Disk.SerialLine() + "\n";
  struct Case {
    const char* Lines;
    std::string Shown;
  } cases[] = {
      {"@dir /z\r\n", "Invalid switch - /z\n"},
      {"@dir /ax\r\n", "Parameter format not correct - /AX\n"},
      {"@dir /o:q\r\n", "Parameter format not correct - /O:Q\n"},
      {"@dir A B\r\n", "Too many parameters - B\n"},
      {"@dir Q:\r\n", "Invalid drive specification\n"},
      {"@set DIRCMD=/Q\r\n@dir\r\n", "Invalid switch - /Q\n(Error occurred in environment variable)\n"},
      {"@dir TOP\\TREE\\*.XYZ /s\r\n", volume + "File not found\n"},
      {"@vol Q:\r\n", "Invalid drive specification\n"},
      {"@vol\r\n", volume},
  };
  for (const Case& c : cases) EXPECT_EQ(tree.Disk.RunBatch(c.Lines).Output, c.Shown) << c.Lines;
}

TEST(Dir, SGoesNoDeeperThanADosPathReaches) {
  // A host link inside the drive that leads back up: each level is a
  // directory again, until its path is longer than DOS's 64 characters.
  InterpreterDisk disk;
  disk.Write("SUB/F.TXT", "f");
  // The link in SUB leads to the drive's root, where SUB is found again. Without it there is
  // nothing to test, hence ASSERT.
  ASSERT_EQ(::symlink("..", (disk.C / "SUB/UP").c_str()), 0);
  // With /a-d only files are listed, so what stands before a line's last backslash is a
  // directory's path.
  disk.RunBatch("@dir SUB /s /b /a-d > C:\\OUT.TXT\r\n");
  std::istringstream listing(disk.Read("OUT.TXT"));
  std::size_t deepest = 0;  // the longest directory path of a file listed, from the root's backslash on
  for (std::string line; std::getline(listing, line);) {
    // Less 2 for the drive's "C:". In C:\SUB\F.TXT the last backslash is at 6, which gives 4, the
    // length of \SUB. F.TXT comes again every 7 characters, at 4, 11 and so on to 60; the next
    // would be 67.
    deepest = std::max(deepest, line.rfind('\\') - 2);
  }
  EXPECT_LE(deepest, 64u) << disk.Read("OUT.TXT");
  // This also fails on an empty listing, where deepest is still 0; the check above alone would
  // pass.
  EXPECT_GT(deepest, 64u - 8) << disk.Read("OUT.TXT");  // one level more would not fit
}

TEST(Dir, AnImageShowsItsOwnSerialNumber) {
  if (!testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed";
  const testing_support::ImageTools tools;
  TempDir images;
  const std::string image = images / "disk.img";
  // The serial number is given to mformat as eight hex digits, and VOL must show it as two halves
  // with a hyphen.
  tools.Run("mformat", {"-i", image, "-C", "-f", "1440", "-N", "1A2B3C4D", "::"});
  testing_support::ProgramRun run;
  run.Program = testing_support::BuiltProgram("bin/command");
  run.Arguments = {"/c", "command /c vol"};  // a child program, which knows the image only through its parent
  // This run has no InterpreterDisk; drive C is the image itself, named to the program by its
  // environment.
  run.Environment = {"DOS_DRIVES=C=" + image};
  run.TimeoutSeconds = 30;
  EXPECT_EQ(testing_support::RunProgram(run).Output,
            "\n Volume in drive C has no label\n Volume Serial Number is 1A2B-3C4D\n");
}

TEST(Dir, PauseWaitsAfterEachScreenful) {
  InterpreterDisk disk;
  for (int i = 0; i < 30; ++i) {
    // Numbers from 10 to 39 all have two digits, so the order by name is the order of the loop.
    const std::string name = "TOP/P/F" + std::to_string(10 + i) + ".TXT";
    disk.Write(name, "x");
    disk.Stamp(name, DosDate(1994, 3, 15), DosTime(10, 30));
  }
  disk.Stamp("TOP/P", DosDate(1994, 3, 15), DosTime(10, 30));
  disk.Stamp("TOP", DosDate(1994, 3, 15), DosTime(10, 30));
  // One key is enough: the 14 files left and the closing lines do not fill a second screen.
  const ProgramOutcome outcome = disk.RunBatch("@dir TOP\\P /p > OUT.TXT\r\n", "x");
  EXPECT_EQ(outcome.ExitCode, 0) << testing_support::Ending(outcome);
  const std::string listing = disk.Read("OUT.TXT");
  // 23 lines: the header's five, ".", ".." and 16 files; then the wait.
  std::string expected =
      "\r\n Volume in drive C has no label\r\n" + disk.SerialLine() + "\r\n Directory of C:\\TOP\\P\r\n\r\n";
  expected += ".            <DIR>         03-15-94  10:30a\r\n..           <DIR>         03-15-94  10:30a\r\n";
  for (int i = 0; i < 30; ++i) {
    // The prompt and the line after it go to OUT.TXT with the rest. Sixteen files, F10 to F25,
    // stand before them.
    if (i == 16) expected += "Press any key to continue . . .\r\n(continuing C:\\TOP\\P)\r\n";
    expected += "F" + std::to_string(10 + i) + "      TXT             1 03-15-94  10:30a\r\n";
  }
  // Compared as a beginning only, as the free bytes at the end are not worked out here. The next
  // check finds the totals: 30 files with "." and "..", 30 bytes.
  EXPECT_EQ(listing.substr(0, expected.size()), expected);
  EXPECT_NE(listing.find("       32 file(s)             30 bytes\r\n"), std::string::npos) << listing;
  // Ctrl+C at the wait ends the listing there.
  disk.RunBatch("@dir TOP\\P /p > OUT.TXT\r\n", "\x03");
  // The listing must stop right after the prompt's text, without even the line end that a plain
  // key brings.
  EXPECT_EQ(disk.Read("OUT.TXT"), expected.substr(0, expected.find("\r\n(continuing")));
}

}  // namespace
