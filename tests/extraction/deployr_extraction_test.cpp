// The real deployr unpacking demo archives: headless, pauses skipped,
// the floppy on drive A and an empty hard disk D, keys on standard input,
// the final screen read from DOS_SCREEN.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tests/extraction/extraction_support.h"
#include "tests/installer/deployr_run.h"
#include "tools/archive_writer.h"

namespace {

using extraction_testing::PackedWith;
using extraction_testing::SampleBytes;
using installer_testing::DeployrRun;
using installer_testing::RunDeployr;
using installer_testing::ScreenImage;
using installer_testing::StatusText;
using testing_support::DosStamp;
using testing_support::ReadFileBytes;
using testing_support::Stored;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Runs the real deployr from start to end and checks what it leaves behind. In most tests an
// Installation writes an archive, built in memory or taken from the corpus, to a temporary floppy,
// and Run starts the program on it with disk D. The test then compares the exit code, row 20 of
// the final screen and the files under D:\SHOW with what the archive promises. Installed files are
// read while the Installation is still in scope, since it holds both temporary directories. Corpus
// archives may be absent, and the cases that need them are then skipped.
Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// A floppy with the description file (SHOW, 1 MB) and the archive under
// test as SHOW.exe, no auxf directory; the demo goes to D:\SHOW.
struct Installation {
  TempDir A, D;
  // Appended directly to D's path in the drive list, so a value brings its own leading comma, as
  // in ",size=1100000".
  std::string DOptions;
  // NAME=value entries such as DOS_HEAP=40213. Like DOptions they are read by Run, so they must be
  // set before that call.
  std::vector<std::string> Environment;
  explicit Installation(const Bytes& archive) {
    testing_support::WriteDemoFloppy(A.Path, "SHOW.PAK\r\n1\r\n", archive);
  }
  // "D" answers the drive prompt; the rest goes to the overwrite questions.
  DeployrRun Run(const std::string& keys = "") const {
    // All keys travel as one string: Run("N") sends "DN". Each call starts the program again on
    // the same two directories, so files of an earlier run would still be there.
    return RunDeployr({"A=" + A.Path + ";D=" + D.Path + DOptions, Environment, {}, "D" + keys});
  }
  std::string Demo(const std::string& name) const { return D / "SHOW/" + name; }
  bool Finished() const { return fs::exists(D / "SHOW.bat"); }  // the removal batch: the sequence's end
};

// Checks each installed file against the fields of its own member. With stored set, Data is
// compared byte for byte as well; otherwise the content is judged by size and CRC alone.
void ExpectMembersInstalled(const Installation& installation, const std::vector<testing_support::ArchiveMember>& members,
                            bool stored) {
  for (const auto& member : members) {
    SCOPED_TRACE(member.Name);
    const Bytes bytes = ReadFileBytes(installation.Demo(member.Name));
    if (stored) {
      EXPECT_EQ(bytes, member.Data);
    }
    EXPECT_EQ(bytes.size(), member.ExpandedSize);
    // Method numbers from 100 up carry a CRC-32 and those below it a CRC-16: a member of method
    // 101 goes through Crc32, one of method 10 through Crc16.
    EXPECT_EQ(member.Method >= 100 ? testing_support::Crc32(bytes) : testing_support::Crc16(bytes), member.Crc);
    EXPECT_EQ(DosStamp(installation.Demo(member.Name)), std::make_pair(member.Date, member.Time));
  }
}

TEST(DeployrExtraction, StoredArcPlainAndBehindAnExecutableImage) {
  const auto path = testing_support::CorpusFile("STORED.ARC");
  if (!path) GTEST_SKIP() << "corpus absent";
  const Bytes archive = ReadFileBytes(*path);
  const auto members = testing_support::ReadArcMembers(archive);
  // 0 stands for the bare archive. The other two sizes put it behind an image that ends inside a
  // 512-byte page (1124 is two pages and 100 bytes) and behind one that ends exactly on a page
  // boundary (1536 is three pages).
  for (std::uint32_t imageSize : {0u, 1124u, 1536u}) {
    SCOPED_TRACE(imageSize);
    const Installation installation(imageSize == 0 ? archive : BehindExecutableImage(archive, imageSize));
    const DeployrRun run = installation.Run();
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    ASSERT_TRUE(run.HaveScreen) << run.ScreenError;
    // The line of the last member stays on the screen with its count run down to 0, right-aligned
    // in seven places after the blank that follows the colon.
    EXPECT_EQ(StatusText(run.Screen, 20), "Expanding TEST.JPG -  bytes remaining:       0");
    EXPECT_TRUE(installation.Finished());
    ExpectMembersInstalled(installation, members, true);
  }
}

TEST(DeployrExtraction, ZipLayoutArchives) {
  struct Case {
    const char* What;
    Bytes Archive;
  };
  // The built case needs no corpus, so the loop below has at least one archive to install even
  // when none of the ZIP files is present.
  std::vector<Case> cases = {
      {"built: shrunk and imploded members, then the central directory",
       WriteZipArchive({PackedWith(101, "SHRUNK.TXT", SampleBytes(20000, 1)),
                        PackedWith(109, "BOTH.TXT", SampleBytes(50000, 2)),
                        PackedWith(106, "PLAIN.TXT", SampleBytes(3000, 3))})},
  };
  for (const char* name : {"SHRINK1.ZIP", "IMPLODE1.ZIP", "IMPLODE.ZIP"}) {
    if (const auto path = testing_support::CorpusFile(name)) cases.push_back({name, ReadFileBytes(*path)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const Installation installation(c.Archive);
    const DeployrRun run = installation.Run();
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(installation.Finished());
    // The expected sizes, CRCs and stamps are read from the archive itself, so built and corpus
    // cases share one check.
    ExpectMembersInstalled(installation, testing_support::ReadZipMembers(c.Archive), false);
  }
}

TEST(DeployrExtraction, FailuresEndTheInstallationWithTheirMessage) {
  PackedMember damaged = Stored("B.TXT", SampleBytes(5000, 2));
  // One flipped bit in the header's CRC leaves the data whole: the member decodes to its full
  // length and fails only when the checksums are compared.
  damaged.Crc ^= 0x8000;
  struct Case {
    const char* What;
    Bytes Archive;          // empty: no archive on the floppy
    const char* Corpus;     // or a corpus archive
    std::string Message;    // row 20
    std::vector<std::string> Kept;  // files left in D:\SHOW
  };
  // Kept shows how far each run came. Members finished before the failure stay, one that fails its
  // CRC stays too, and a member behind it, such as C.TXT, is not installed.
  const std::vector<Case> cases = {
      {"archive missing", {}, nullptr, "could not open A:\\SHOW.exe", {}},
      {"ARC method 8 first", {}, "MIXED.ARC", "This program cannot expand TEST.ANS", {}},
      {"ZIP method 0 is 100", WriteZipArchive({PackedWith(101, "A.TXT", Text("a")), Stored("B.TXT", Text("b"), true)}),
       nullptr, "This program cannot expand B.TXT", {"A.TXT"}},
      {"wrong CRC", WriteArcArchive({Stored("A.TXT", Text("a")), damaged, Stored("C.TXT", Text("c"))}), nullptr,
       " warning - CRC mismatch!", {"A.TXT", "B.TXT"}},
      {"ZIP method 8 goes to the methods 106-109 decoder", {}, "DEFLATED.ZIP", " warning - CRC mismatch!", {"TEST.ANS"}},
      {"a name leading out of the demo directory",
       WriteArcArchive({Stored("A.TXT", Text("a")), Stored("..\\EVIL.TXT", Text("evil"))}), nullptr,
       "Could not create ..\\EVIL.TXT", {"A.TXT"}},
      {"an absolute name", WriteArcArchive({Stored("\\EVIL.TXT", Text("evil"))}), nullptr,
       "Could not create \\EVIL.TXT", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes archive = c.Archive;
    // The table leaves Archive empty for a corpus case and it is filled here. An absent file skips
    // that case alone.
    if (c.Corpus != nullptr) {
      const auto path = testing_support::CorpusFile(c.Corpus);
      if (!path) continue;  // corpus absent
      archive = ReadFileBytes(*path);
    }
    const Installation installation(archive);
    // Only the archive goes. The description file stays on the floppy, so the run still gets as
    // far as trying to open SHOW.exe.
    if (archive.empty()) fs::remove(installation.A / "SHOW.exe");
    const DeployrRun run = installation.Run();
    // These failures exit with 0 as well, so the message on row 20 and the missing removal batch
    // are what tell them from a finished installation.
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(StatusText(run.Screen, 20), c.Message);
    EXPECT_FALSE(installation.Finished());
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(installation.D / "SHOW")) kept.push_back(entry.path().filename());
    // A directory iterator promises no order, while the lists in the table are sorted by name.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.Kept);
    // A name climbing out of SHOW and an absolute name on D would both land in D's root, so this
    // one path covers both cases.
    EXPECT_FALSE(fs::exists(installation.D / "EVIL.TXT"));
  }
  // The damaged member keeps its decoded bytes.
  const Installation installation(WriteArcArchive({damaged}));
  installation.Run();
  EXPECT_EQ(ReadFileBytes(installation.Demo("B.TXT")), SampleBytes(5000, 2));
}

TEST(DeployrExtraction, MembersNeverGrowPastTheirDeclaredSizes) {
  // 40 members of method 10, each 16 MB of zeros in about a kilobyte,
  // declared as 100 bytes with CRC 0: the CRC-16 of zeros is 0 whatever
  // their number, so without the size the archive would install 671 MB.
  const PackedMember zeros = PackedWith(10, "ZERO.DAT", Bytes(16u << 20, 0));
  std::vector<PackedMember> members;
  for (int i = 0; i < 40; ++i) {
    PackedMember member = zeros;
    member.Name = "ZERO" + std::to_string(i) + ".DAT";
    member.ExpandedSize = 100;
    member.Crc = 0;
    members.push_back(member);
  }
  const Installation installation(WriteArcArchive(members));
  const DeployrRun run = installation.Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // Running past the declared size is reported with the CRC message, although the 100 zeros that
  // were written do match the header's CRC of 0.
  EXPECT_EQ(StatusText(run.Screen, 20), " warning - CRC mismatch!");
  EXPECT_FALSE(installation.Finished());
  // The first member keeps its 100 bytes, without the header's date, and
  // the installation ends there.
  std::vector<std::string> kept;
  std::uintmax_t installed = 0;
  for (const auto& entry : fs::directory_iterator(installation.D / "SHOW")) {
    kept.push_back(entry.path().filename());
    installed += fs::file_size(entry.path());
  }
  EXPECT_EQ(kept, std::vector<std::string>{"ZERO0.DAT"});
  // Bounds all files together: 40 members at their declared 100 bytes make 4000.
  EXPECT_LE(installed, 40u * 100);
  EXPECT_EQ(ReadFileBytes(installation.Demo("ZERO0.DAT")), Bytes(100, 0));
  EXPECT_NE(DosStamp(installation.Demo("ZERO0.DAT")), std::make_pair(zeros.Date, zeros.Time));
}

TEST(DeployrExtraction, TheCountOfAMemberOfEightDigitsStaysInItsField) {
  // The final screens of a 12,000,000-byte member and of a 1,200,000-byte
  // one differ in the count's field on row 20 alone: no digit is left
  // anywhere else.
  DeployrRun runs[2];
  // The first size has eight digits and the second seven, the width the count normally takes, so
  // only the first run has to widen the field.
  const std::size_t sizes[2] = {12000000, 1200000};
  for (int i = 0; i < 2; ++i) {
    const Installation installation(WriteArcArchive({PackedWith(10, "BIG.DAT", Bytes(sizes[i], 0x20))}));
    runs[i] = installation.Run();
    ASSERT_EQ(runs[i].ExitCode, 0) << runs[i].Output;
    ASSERT_TRUE(runs[i].HaveScreen) << runs[i].ScreenError;
    EXPECT_TRUE(installation.Finished());
    EXPECT_EQ(fs::file_size(installation.Demo("BIG.DAT")), sizes[i]);
  }
  const ScreenImage& big = runs[0].Screen;
  const ScreenImage& small = runs[1].Screen;
  // Row 20 is named as the exception because its text differs by one blank. Its text and colours
  // are compared separately below.
  EXPECT_EQ(installer_testing::CompareScreens(small, big, {20}, false), "");
  const std::string message = "Expanding BIG.DAT -  bytes remaining: ";
  EXPECT_EQ(StatusText(small, 20), message + "      0");
  EXPECT_EQ(StatusText(big, 20), message + "       0");  // as wide as 12000000
  // Rows and columns count from 1 and the arrays from 0, so row 20 is index 19. The colours must
  // agree over the whole row, including the extra column that the wider count takes.
  for (int column = 1; column <= installer_testing::kColumns; ++column) {
    EXPECT_EQ(big.Foreground[19][column - 1], small.Foreground[19][column - 1]) << column;
    EXPECT_EQ(big.Background[19][column - 1], small.Background[19][column - 1]) << column;
  }
}

TEST(DeployrExtraction, OverwriteQuestionForANameTheArchiveHoldsTwice) {
  struct Case {
    const char* Keys;
    const char* Kept;
  };
  // Keys other than Y and N are ignored; lower case counts.
  const Case cases[] = {{"N", "first"}, {"Y", "second"}, {"x7 n", "first"}, {"qy", "second"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    const Installation installation(WriteArcArchive(
        {Stored("A.TXT", Text("first")), Stored("A.TXT", Text("second")), Stored("B.TXT", Text("after"))}));
    const DeployrRun run = installation.Run(c.Keys);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(installation.Finished());
    EXPECT_EQ(ReadFileBytes(installation.Demo("A.TXT")), Text(c.Kept));
    // B.TXT lies behind the question, so its arrival shows that either answer lets the rest of the
    // archive go on.
    EXPECT_EQ(ReadFileBytes(installation.Demo("B.TXT")), Text("after"));
  }
}

TEST(DeployrExtraction, MemoryMessagesWithASmallHeap) {
  struct Case {
    std::uint32_t Heap;
    const char* Message;  // nullptr: installs
  };
  // 105750 is 40214 plus two blocks of 32768 bytes. A heap of 40214 + 32767 is therefore one byte
  // short of the first block, and 105749 one byte short of the second.
  const Case cases[] = {{40213, "Not enough memory for variables"},
                        {40214 + 32767, "Not enough memory for input buffer"},
                        {105749, "Not enough memory for output buffer"},
                        {105750, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Heap);
    // 70000 bytes are more than two blocks of 32768, so the case that installs has to fill its
    // buffers repeatedly.
    Installation installation(WriteArcArchive({Stored("A.TXT", SampleBytes(70000))}));
    installation.Environment = {"DOS_HEAP=" + std::to_string(c.Heap)};
    const DeployrRun run = installation.Run();
    if (c.Message == nullptr) {
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      EXPECT_EQ(ReadFileBytes(installation.Demo("A.TXT")), SampleBytes(70000));
    } else {
      EXPECT_EQ(run.ExitCode, 2) << run.Output;
      EXPECT_EQ(StatusText(run.Screen, 20), c.Message);
      // is_empty throws for a path that does not exist, so D:\SHOW must already have been made
      // when the memory runs out, with no file left in it.
      EXPECT_TRUE(fs::is_empty(installation.D / "SHOW"));
    }
  }
}

TEST(DeployrExtraction, FullDiskEndsWithReport101AndKeepsWhatWasWritten) {
  const Bytes big = SampleBytes(1200000, 9);
  Installation installation(WriteArcArchive({Stored("BIG.DAT", big)}));
  // The member needs 1,200,000 bytes, 100,000 more than the disk holds, so writing fails part of
  // the way through.
  installation.DOptions = ",size=1100000";
  const DeployrRun run = installation.Run();
  EXPECT_EQ(run.ExitCode, 101) << run.Output;
  std::string screen;
  // All rows are joined before the search, so the check does not depend on where the report
  // appears, and the address after "at" is left open.
  for (int row = 1; row <= installer_testing::kRows; ++row) screen += installer_testing::RowText(run.Screen, row);
  EXPECT_NE(screen.find("Runtime error 101 at "), std::string::npos) << screen;
  const Bytes kept = ReadFileBytes(installation.Demo("BIG.DAT"));
  // The file must fill the disk to its last byte, even though 1,100,000 is not a multiple of the
  // 32768-byte block.
  EXPECT_EQ(kept.size(), 1100000u);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), big.begin()));
}

TEST(DeployrExtraction, SampleDemoDiskInstalls) {
  // The floppy that the build lays out beside deployr. (Not write-protected:
  // the auxf directory is copied only when it takes a scratch file.)
  const std::string disk = testing_support::BuiltProgram("disk");
  TempDir d;
  // Calls RunDeployr directly, because an Installation would write a floppy of its own.
  const DeployrRun run = RunDeployr({"A=" + disk + ";D=" + d.Path, {}, {}, "D"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  // This disk has an auxf directory, so the message about its files replaces the count of the last
  // member on row 20.
  EXPECT_EQ(StatusText(run.Screen, 20), "Auxilliary Demo files copied");
  const std::string sources = std::string(DEPLOYR_SOURCE_DIR) + "/sample/";
  for (const char* name : {"SHOW.BAT", "SLIDES.TXT", "PRICES.DAT", "SHOW.DFL"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(d / "SHOW/" + name), ReadFileBytes(sources + "show/" + name));
    // A fixed stamp shows that the files did not simply get the time of the run.
    EXPECT_EQ(DosStamp(d / "SHOW/" + name), std::make_pair(PackDosDate(1994, 3, 15), PackDosTime(10, 30, 0)));
  }
  // README.TXT comes from the auxf directory and not from show, yet it lands in the same D:\SHOW.
  EXPECT_EQ(ReadFileBytes(d / "SHOW/README.TXT"), ReadFileBytes(sources + "auxf/README.TXT"));
  EXPECT_TRUE(fs::exists(d / "SHOW/Deinstal.bat"));
  EXPECT_TRUE(fs::exists(d / "SHOW.bat"));
}

}  // namespace
