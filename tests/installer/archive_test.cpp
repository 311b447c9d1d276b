// The archive walk in-process: an emulated machine with the demo disk on
// drive A and the new demo directory C:\SHOW1 current, ExtractArchive run
// on real archive files, the results read back from the host directories.
#include "installer/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <random>

#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"
#include "tests/extraction/extraction_support.h"
#include "tools/archive_writer.h"

namespace {

using extraction_testing::kReturned;
using extraction_testing::PackedWith;
using extraction_testing::RunUntilEnd;
using extraction_testing::SampleBytes;
using extraction_testing::ScreenRow;
using testing_support::ReadFileBytes;
using testing_support::Stored;
using testing_support::ScopedMachine;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using namespace std::string_literals;

// Runs the installer's archive walk on archives made for each test and judges it by its exit code,
// the screen and the files left in the target. Extract writes the archive to the floppy's host
// directory, starts a machine and hands over to ExtractInMachine, which copies the screen into an
// Outcome before the machine goes away. File contents are then read from the host, while dates
// need a further machine. Tests that must act between the machine's start and the walk call
// ExtractInMachine themselves. The last part cuts archives short or fills them with random bytes
// and checks that the walk still ends in an expected way.
const std::string kStatus = std::string(15, ' ');  // row 20 up to column 16, where messages start

// Copies by length, so zero bytes inside the string are kept; callers write such strings with the
// s suffix.
Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// The demo disk (drive A, the archive as SHOW.EXE) and the hard disk (drive
// C, the demo directory SHOW1 current).
struct Disks {
  TempDir Floppy;
  TempDir HardDisk;
  // Built from HardDisk, so it has to be declared after it: members are initialised in the order
  // of their declaration.
  std::string Target = HardDisk / "SHOW1";
  Disks() { fs::create_directory(Target); }
  std::string InTarget(const std::string& name) const { return Target + "/" + name; }
  // Names of the files in the target, sorted.
  std::vector<std::string> TargetFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Target)) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Needed where one pair of disks serves many extractions: a file left from the round before
  // would bring up the overwrite question and spoil the checks that a file is absent.
  void ClearTarget() const {
    for (const auto& entry : fs::directory_iterator(Target)) fs::remove_all(entry.path());
  }
};

// What an extraction left behind.
struct Outcome {
  // kReturned when the walk comes to an end without a failure. The tests expect 0 after a message
  // about a member or a missing archive, 2 for short memory, and the run time's report number
  // after a runtime error.
  int ExitCode = kReturned;
  std::string Row20;
  std::string Row21;
  // The whole screen, because a runtime error report is searched for anywhere on it and not only
  // in the status rows.
  std::string Screen;
};

// Whether row 20 shows the message from column 16, blank behind it; a
// message longer than the row goes on in row 21 (and what earlier messages
// left beyond column 67 stays).
bool ShowsStatus(const Outcome& outcome, const std::string& message) {
  std::string rows = outcome.Row20;
  // Fills the row up to 80 columns, so that row 21 joins on at the right place. A name of 80
  // characters behind "This program cannot expand " makes 107; with the 15 blanks in front that is
  // 122, so 42 characters stand in row 21.
  rows.resize(80, ' ');
  rows += outcome.Row21 + " ";
  // The blank at the end makes the message stop where it should; without it a longer name with the
  // same beginning would match too.
  const std::string expected = kStatus + message + " ";
  return rows.compare(0, expected.size(), expected) == 0;
}

// Runs ExtractArchive on A:\SHOW.EXE in a machine already started.
Outcome ExtractInMachine() {
  Outcome outcome;
  // The walk may end the program instead of returning, and RunUntilEnd turns either ending into a
  // value, so the screen can still be read below.
  outcome.ExitCode = RunUntilEnd([] {
    dos::SelectDrive(2);
    // A failed ASSERT leaves only the lambda. The extraction is then not run, but the lines behind
    // RunUntilEnd still are.
    ASSERT_EQ(dos::ChangeDirectory("C:\\SHOW1"), dos::kOk);
    ExtractArchive("A:\\SHOW.EXE");
  });
  // The screen belongs to the running machine, so it is copied here, while the caller's
  // ScopedMachine still exists.
  outcome.Row20 = ScreenRow(20);
  outcome.Row21 = ScreenRow(21);
  outcome.Screen = extraction_testing::ScreenText();
  return outcome;
}

// The keys are what the walk will find typed when it asks a question, and the options apply to
// drive C only. The machine lives just as long as this call, so a test can look at the host
// directories or start another machine afterwards.
Outcome Extract(const Disks& disks, const Bytes& archive, const std::string& keys = "",
                const std::string& hardDiskOptions = "") {
  WriteFileBytes(disks.Floppy / "SHOW.EXE", archive);
  ScopedMachine machine({{'A', disks.Floppy.Path}, {'C', disks.HardDisk.Path, hardDiskOptions}}, keys);
  return ExtractInMachine();
}

// The DOS date and time of a file in the target, read in a machine of its own.
std::pair<std::uint16_t, std::uint16_t> DateTimeOf(const Disks& disks, const std::string& name) {
  ScopedMachine machine({{'C', disks.HardDisk.Path}});
  dos::File file;
  std::pair<std::uint16_t, std::uint16_t> stamp{0, 0};
  // EXPECT and not ASSERT: the fatal form returns without a value, which a function with a result
  // does not allow.
  EXPECT_EQ(dos::OpenFile("C:\\SHOW1\\" + name, dos::Access::Read, file), dos::kOk) << name;
  dos::GetFileDateTime(file, stamp.first, stamp.second);
  dos::CloseFile(file);
  return stamp;
}

// Call it only after the extraction's machine has ended, since reading the date starts another
// one. Opening the file for its date also proves that it exists, which matters for an empty
// member.
void ExpectInstalled(const Disks& disks, const testing_support::ArchiveMember& member, const Bytes& expanded) {
  SCOPED_TRACE(member.Name);
  EXPECT_EQ(ReadFileBytes(disks.InTarget(member.Name)), expanded);
  const auto [date, time] = DateTimeOf(disks, member.Name);
  EXPECT_EQ(date, member.Date);
  EXPECT_EQ(time, member.Time);
}

// The second argument of SampleBytes selects the content, so an expectation must repeat both size
// and number. The stored members take as many bytes packed as expanded.
Bytes ThreeMembers(bool zipLayout) {
  return zipLayout ? WriteZipArchive({PackedWith(101, "ONE.TXT", SampleBytes(3000, 1)),
                                      PackedWith(109, "TWO.TXT", SampleBytes(40000, 2)),
                                      PackedWith(106, "THREE.TXT", SampleBytes(10, 3))})
                   : WriteArcArchive({Stored("ONE.TXT", SampleBytes(3000, 1)), Stored("TWO.TXT", SampleBytes(40000, 2)),
                                      Stored("THREE.TXT", SampleBytes(10, 3))});
}

TEST(ExtractArchive, StoredArcInstallsEveryMemberWithItsDateAndTime) {
  const auto path = testing_support::CorpusFile("STORED.ARC");
  if (!path) GTEST_SKIP() << "corpus absent";
  const Bytes archive = ReadFileBytes(*path);
  const auto members = testing_support::ReadArcMembers(archive);
  ASSERT_EQ(members.size(), 3u);
  // The same archive plain and behind executable images: 3 pages with 100
  // bytes in the last give 1124; a last-page count of 0 means a full page.
  for (std::uint32_t imageSize : {0u, 1124u, 1536u}) {
    SCOPED_TRACE(imageSize);
    Disks disks;
    const Bytes file = imageSize == 0 ? archive : BehindExecutableImage(archive, imageSize);
    // Makes sure that the image in front really has the last-page count this round is meant to
    // try; otherwise the round could pass without testing it.
    if (imageSize == 1124) {
      ASSERT_EQ(file[2] | (file[3] << 8), 100);
    }
    if (imageSize == 1536) {
      ASSERT_EQ(file[2] | (file[3] << 8), 0);
    }
    const Outcome outcome = Extract(disks, file);
    EXPECT_EQ(outcome.ExitCode, kReturned);
    // Each member writes over the status row, so what remains is the last member's line with its
    // countdown at 0.
    EXPECT_EQ(outcome.Row20, kStatus + "Expanding TEST.JPG -  bytes remaining:       0");
    EXPECT_EQ(disks.TargetFiles(), (std::vector<std::string>{"TECT.TXT", "TEST.EXE", "TEST.JPG"}));
    for (const auto& member : members) ExpectInstalled(disks, member, member.Data);
  }
}

TEST(ExtractArchive, ZipLayoutWalksLocalHeadersToTheCentralDirectory) {
  Disks disks;
  // The content numbers follow the position, 1 for the first member, and the loop below rebuilds
  // each expectation from i + 1. A member put in between shifts the numbers behind it, and the
  // empty one must stay at index 5.
  const std::vector<PackedMember> members = {
      PackedWith(101, "SHRUNK.TXT", SampleBytes(5000, 1)),   PackedWith(106, "PLAIN.TXT", SampleBytes(20000, 2)),
      PackedWith(107, "LARGE.TXT", SampleBytes(20000, 3)),   PackedWith(108, "LITERAL.TXT", SampleBytes(20000, 4)),
      PackedWith(109, "BOTH.TXT", SampleBytes(70000, 5)),    PackedWith(101, "EMPTY.TXT", {}),
  };
  const Bytes archive = WriteZipArchive(members);
  const Outcome outcome = Extract(disks, archive);
  EXPECT_EQ(outcome.ExitCode, kReturned);
  // Names, dates and times for the comparison are taken from the archive's own headers, not from
  // the list it was written from.
  const auto read = testing_support::ReadZipMembers(archive);
  ASSERT_EQ(read.size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    ExpectInstalled(disks, read[i], i == 5 ? Bytes{} : SampleBytes(members[i].ExpandedSize, static_cast<std::uint32_t>(i + 1)));
  }
  EXPECT_EQ(ReadFileBytes(disks.InTarget("EMPTY.TXT")).size(), 0u);
}

TEST(ExtractArchive, RefusedMethodStopsAtItsMemberAndKeepsTheEarlierOnes) {
  struct Case {
    const char* What;
    Bytes Archive;
    const char* Message;
  };
  const std::vector<Case> cases = {
      {"ZIP stored is method 100", WriteZipArchive({PackedWith(101, "A.TXT", SampleBytes(100)), Stored("B.TXT", SampleBytes(100), true)}),
       "This program cannot expand B.TXT"},
      {"ARC method 8", [] {
         PackedMember refused = Stored("B.TXT", SampleBytes(100));
         // Only the number is changed; the data stays as it was stored, so nothing but the method
         // can be the reason for the refusal.
         refused.Method = 8;
         return WriteArcArchive({Stored("A.TXT", SampleBytes(100)), refused});
       }(),
       "This program cannot expand B.TXT"},
      {"a ZIP method number in the ARC layout", [] {
         PackedMember refused = Stored("B.TXT", SampleBytes(100));
         // 101 is a number that the ZIP layout takes, which shows that the walk asks for the
         // layout as well as the number.
         refused.Method = 101;
         return WriteArcArchive({Stored("A.TXT", SampleBytes(100)), refused});
       }(),
       "This program cannot expand B.TXT"},
      {"an ARC method number in the ZIP layout", [] {
         PackedMember refused = PackedWith(101, "B.TXT", SampleBytes(100));
         // ARC method 2 with the 100 of the ZIP numbering added; neither layout accepts 102.
         refused.Method = 102;
         return WriteZipArchive({PackedWith(101, "A.TXT", SampleBytes(100)), refused});
       }(),
       "This program cannot expand B.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Disks disks;
    const Outcome outcome = Extract(disks, c.Archive);
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(outcome.Row20, kStatus + c.Message);
    // No file is made for the refused member, not even an empty one, and the member before it
    // stays.
    EXPECT_EQ(disks.TargetFiles(), std::vector<std::string>{"A.TXT"});
  }
}

TEST(ExtractArchive, CorpusArchivesThatStopAtTheirFirstMember) {
  struct Case {
    const char* File;
    const char* Message;
  };
  // MIXED.ARC starts with a method the installer does not take;
  // DEFLATED.ZIP's first member is ZIP method 8, numbered 108 and handed to
  // the methods 106-109 decoder, which cannot make its bytes.
  const Case cases[] = {{"MIXED.ARC", "This program cannot expand TEST.ANS"},
                        {"DEFLATED.ZIP", " warning - CRC mismatch!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const auto path = testing_support::CorpusFile(c.File);
    // The skip returns from the whole test, so one absent file also leaves out the cases behind
    // it.
    if (!path) GTEST_SKIP() << "corpus absent";
    Disks disks;
    const Outcome outcome = Extract(disks, ReadFileBytes(*path));
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(outcome.Row20, kStatus + c.Message);
  }
}

TEST(ExtractArchive, WrongCrcLeavesTheBytesWithoutTheDate) {
  Disks disks;
  PackedMember damaged = Stored("B.TXT", SampleBytes(1000, 2));
  // Flips one bit after Stored has filled in the matching value. The data itself is intact, so
  // B.TXT must come out whole and only the comparison fails.
  damaged.Crc ^= 1;
  const Outcome outcome = Extract(disks, WriteArcArchive({Stored("A.TXT", SampleBytes(500, 1)), damaged,
                                                          Stored("C.TXT", SampleBytes(10, 3))}));
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Row20, kStatus + " warning - CRC mismatch!");
  // C.TXT is absent because the mismatch ends the walk.
  EXPECT_EQ(disks.TargetFiles(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(ReadFileBytes(disks.InTarget("B.TXT")), SampleBytes(1000, 2));
  // The header's date is set only after the CRC has matched, so the damaged member's file carries
  // another one. The next line relies on Stored giving all members the same date.
  EXPECT_NE(DateTimeOf(disks, "B.TXT").first, damaged.Date);
  EXPECT_EQ(DateTimeOf(disks, "A.TXT").first, damaged.Date);
}

TEST(ExtractArchive, OverwriteQuestion) {
  struct Case {
    const char* What;
    // Typed in this order: "x1 \rn" has four keys that must be passed over before the n answers. A
    // string with a zero byte needs its length given, or it would be empty.
    std::string Keys;
    bool Overwritten;
    char Shown;
  };
  const Case cases[] = {
      {"N keeps the file", "N", false, 'N'},
      {"Y overwrites", "Y", true, 'Y'},
      {"lower case counts", "y", true, 'Y'},
      {"other keys are ignored", "x1 \rn", false, 'N'},
      // An extended key is a 0 and its scan code; 0x59 (shift-F6) is no "Y".
      {"an extended key is not a letter", std::string("\0YN", 3), false, 'N'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Disks disks;
    WriteFileBytes(disks.InTarget("OLD.TXT"), Text("old"));
    // The question comes for the last member, so that row 20 keeps it.
    const Outcome outcome = Extract(disks, WriteArcArchive({Stored("NEW.TXT", Text("new")), Stored("OLD.TXT", Text("fresh"))}), c.Keys);
    EXPECT_EQ(outcome.ExitCode, kReturned);
    EXPECT_EQ(ReadFileBytes(disks.InTarget("NEW.TXT")), Text("new"));
    EXPECT_EQ(ReadFileBytes(disks.InTarget("OLD.TXT")), Text(c.Overwritten ? "fresh" : "old"));
    // After a Y the progress of the expansion takes over row 20, so the question and the letter
    // shown with it can be read only when the file was kept. The letter appears as a capital even
    // for a typed "n".
    if (!c.Overwritten) {
      EXPECT_EQ(outcome.Row20, kStatus + "OLD.TXT exists.  Overwrite it [Y/N]: " + c.Shown);
    }
  }
  // "N" passes over the member's data: the next member is still found.
  Disks disks;
  WriteFileBytes(disks.InTarget("OLD.TXT"), Text("old"));
  const Outcome outcome =
      Extract(disks, WriteArcArchive({Stored("OLD.TXT", SampleBytes(40000)), Stored("NEXT.TXT", Text("next"))}), "N");
  EXPECT_EQ(outcome.ExitCode, kReturned);
  EXPECT_EQ(ReadFileBytes(disks.InTarget("OLD.TXT")), Text("old"));
  EXPECT_EQ(ReadFileBytes(disks.InTarget("NEXT.TXT")), Text("next"));
}

TEST(ExtractArchive, NameOfADirectoryCannotBeCreated) {
  Disks disks;
  // The name is taken by a directory, so creating the file fails in DOS although the name itself
  // is acceptable.
  fs::create_directory(disks.InTarget("B.TXT"));
  const Outcome outcome = Extract(disks, WriteArcArchive({Stored("A.TXT", Text("a")), Stored("B.TXT", Text("b"))}));
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Row20, kStatus + "Could not create B.TXT");  // no question asked before
  EXPECT_EQ(ReadFileBytes(disks.InTarget("A.TXT")), Text("a"));
}

TEST(ExtractArchive, NamesThatLeaveTheTargetAreRefused) {
  const char* const names[] = {"..\\EVIL.TXT", "../EVIL.TXT", "\\EVIL.TXT", "C:EVIL.TXT", "C:\\EVIL.TXT",
                               "SUB\\EVIL.TXT", "..", "."};
  for (bool zipLayout : {false, true}) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + (zipLayout ? " (ZIP)" : " (ARC)"));
      Disks disks;
      // With SUB present, "SUB\EVIL.TXT" could really be created, so its refusal comes from the
      // name and not from a missing directory.
      fs::create_directory(disks.InTarget("SUB"));
      // The good member in front shows that the walk had begun and that the refusal leaves earlier
      // files alone.
      const Bytes archive = zipLayout ? WriteZipArchive({PackedWith(101, "OK.TXT", Text("ok")), PackedWith(101, name, Text("evil"))})
                                      : WriteArcArchive({Stored("OK.TXT", Text("ok")), Stored(name, Text("evil"))});
      const Outcome outcome = Extract(disks, archive);
      EXPECT_EQ(outcome.ExitCode, 0);
      EXPECT_EQ(outcome.Row20, kStatus + "Could not create " + name);
      EXPECT_EQ(ReadFileBytes(disks.InTarget("OK.TXT")), Text("ok"));
      // The root of the hard disk is where a name with "..", a leading backslash or "C:\" would
      // have put the file.
      EXPECT_FALSE(fs::exists(disks.HardDisk / "EVIL.TXT"));
      EXPECT_TRUE(fs::is_empty(disks.InTarget("SUB")));
    }
  }
}

TEST(ExtractArchive, MissingArchive) {
  Disks disks;
  ScopedMachine machine({{'A', disks.Floppy.Path}, {'C', disks.HardDisk.Path}});
  // Called directly because Extract would write the very archive that has to be missing.
  const Outcome outcome = ExtractInMachine();
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Row20, kStatus + "could not open A:\\SHOW.EXE");
}

TEST(ExtractArchive, ShortMemoryEndsBeforeAnyFileIsWritten) {
  Disks disks;
  WriteFileBytes(disks.Floppy / "SHOW.EXE", ThreeMembers(false));
  ScopedMachine machine({{'A', disks.Floppy.Path}, {'C', disks.HardDisk.Path}});
  // Memory can be measured and taken only once the machine runs, which is why Extract is not used
  // here. Taking all but 80000 bytes of the largest free block leaves too little for the output
  // buffer.
  const std::uint32_t taken = runtime::MaxAvail() - 80000;
  void* filler = runtime::GetMem(taken);
  const Outcome outcome = ExtractInMachine();
  // Given back with the size it was requested with, and before the machine ends.
  runtime::FreeMem(filler, taken);
  EXPECT_EQ(outcome.ExitCode, 2);
  EXPECT_EQ(outcome.Row20, kStatus + "Not enough memory for output buffer");
  EXPECT_TRUE(disks.TargetFiles().empty());
}

TEST(ExtractArchive, FullDiskEndsWithReport101AndKeepsWhatWasWritten) {
  Disks disks;
  const Outcome outcome = Extract(disks, ThreeMembers(false), "", "size=20000");
  EXPECT_EQ(outcome.ExitCode, runtime::kDiskWriteError);
  EXPECT_NE(outcome.Screen.find("Runtime error 101 at "), std::string::npos);
  EXPECT_EQ(ReadFileBytes(disks.InTarget("ONE.TXT")), SampleBytes(3000, 1));
  // ONE.TXT takes 3000 of the 20000 bytes, so 17000 of the second member's 40000 still fit. The
  // comparison needs SampleBytes to give the same beginning for a shorter length.
  EXPECT_EQ(ReadFileBytes(disks.InTarget("TWO.TXT")), SampleBytes(17000, 2));
}

TEST(ExtractArchive, EdgesOfTheContainer) {
  Bytes unterminated = WriteArcArchive({Stored("ABCDEFGH.TXT", Text("thirteen"))});
  unterminated[2 + 12] = 'X';  // the name field's 13th byte, where the zero belongs
  // The cut at 80 characters also removes ".TXT", so DOS makes the file name from the letters
  // alone: LLLLLLLL without an extension.
  PackedMember longName = PackedWith(101, std::string(90, 'L') + ".TXT", Text("long"));
  PackedMember endMarker = Stored("NEVER.TXT", Text("x"));
  // An ARC header with method 0 starts with the same two bytes as the end marker, so the walk must
  // stop there although a full header follows.
  endMarker.Method = 0;
  struct Case {
    const char* What;
    Bytes Archive;
    int ExitCode;
    std::vector<std::string> Files;
    std::string Status;  // "" when not checked
  };
  // Four bytes are the least a file needs: the walk reads that many for the signature, and fewer
  // end in report 100. From four bytes on, a missing or broken first header just ends the walk,
  // with no file and no message.
  const std::vector<Case> cases = {
      {"under four bytes: the signature read", Text("\x1A\x02"s), runtime::kReadPastEnd, {}, ""},
      {"empty file", {}, runtime::kReadPastEnd, {}, ""},
      {"MZ under four bytes", Text("MZ\x01"s), runtime::kReadPastEnd, {}, ""},
      {"MZ of four bytes: no archive behind it", Text("MZ\x01\x00"s), kReturned, {}, ""},
      {"MZ of five bytes", Text("MZ\x01\x00\x01"s), kReturned, {}, ""},
      {"image longer than the file", BehindExecutableImage({}, 600), kReturned, {}, ""},
      {"first header without its marker", Text("\x1B\x02NAME.TXT\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s), kReturned, {}, ""},
      {"end marker only", Text("\x1A\x00\x00\x00"s), kReturned, {}, ""},
      {"members behind the end marker are not read",
       [&] {
         Bytes a = WriteArcArchive({Stored("A.TXT", Text("a"))});
         // Takes off the writer's own two-byte end marker, so that the header with method 0 stands
         // exactly where the next member is looked for.
         a.resize(a.size() - 2);
         Bytes rest = WriteArcArchive({endMarker, Stored("B.TXT", Text("b"))});
         a.insert(a.end(), rest.begin(), rest.end());
         return a;
       }(),
       kReturned, {"A.TXT"}, ""},
      {"ZIP signature only", Text("PK\x03\x04"s), kReturned, {}, ""},
      {"ARC name field without a zero byte: all 13 bytes, cut to 8.3 by DOS", unterminated, kReturned, {"ABCDEFGH.TXT"},
       ""},
      {"ZIP name over 80 characters is cut at 80; the next header is still found",
       WriteZipArchive({longName, Stored("NEXT.TXT", Text("n"), true)}), 0, {"LLLLLLLL"},
       "This program cannot expand NEXT.TXT"},
      {"ZIP name over 80 characters in a message",
       WriteZipArchive({Stored(std::string(90, 'M'), Text("n"), true)}), 0, {}, "This program cannot expand " + std::string(80, 'M')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Disks disks;
    const Outcome outcome = Extract(disks, c.Archive);
    EXPECT_EQ(outcome.ExitCode, c.ExitCode);
    if (c.ExitCode == runtime::kReadPastEnd) {
      EXPECT_NE(outcome.Screen.find("Runtime error 100 at "), std::string::npos);
    }
    if (!c.Status.empty()) {
      EXPECT_TRUE(ShowsStatus(outcome, c.Status)) << outcome.Row20 << "\n" << outcome.Row21;
    }
    // The whole list is compared, so the cases without files also show that nothing was created.
    EXPECT_EQ(disks.TargetFiles(), c.Files);
  }
}


// Where each member of an archive lies, for judging a truncated copy.
struct Layout {
  std::string Name;
  std::size_t Header = 0;  // offset of its header
  std::size_t Data = 0;    // offset of its compressed data
  std::size_t End = 0;     // offset behind its compressed data
  Bytes Expanded;
};

// Extracts every truncation of the archive at the given lengths. A cut in a
// header (or behind the last member) ends the walk without a message; a cut
// in a member's data reports the CRC mismatch and leaves the earlier members
// whole; a file under four bytes ends with the run time's report 100.
void ExpectTruncationsEndCleanly(const Bytes& archive, const std::vector<Layout>& layout,
                                 const std::vector<std::size_t>& lengths, bool prefixOnCut) {
  // One pair of disks for all lengths; Extract replaces the archive each time and ClearTarget
  // empties the target.
  Disks disks;
  for (std::size_t length : lengths) {
    SCOPED_TRACE("length " + std::to_string(length));
    disks.ClearTarget();
    const Outcome outcome = Extract(disks, Bytes(archive.begin(), archive.begin() + length));
    // The signature cannot be read, so no member was reached and there is nothing further to
    // compare.
    if (length < 4) {
      EXPECT_EQ(outcome.ExitCode, runtime::kReadPastEnd);
      continue;
    }
    bool cutInData = false;
    for (const Layout& member : layout) {
      const std::string file = disks.InTarget(member.Name);
      // A cut exactly at End leaves this member whole; the next one then has no header and is
      // judged in the last branch.
      if (length >= member.End) {
        EXPECT_EQ(ReadFileBytes(file), member.Expanded) << member.Name;
      } else if (length >= member.Data) {
        cutInData = true;
        const Bytes kept = ReadFileBytes(file);
        // Stored data comes out as it went in, so a cut leaves exactly length - Data bytes: with
        // the data at 29 and a length of 129, the first 100. What a decoder makes of cut input is
        // not such a prefix, so compressed archives pass false.
        if (prefixOnCut) {
          EXPECT_EQ(kept, Bytes(member.Expanded.begin(), member.Expanded.begin() + (length - member.Data)));
        }
        // CRC-16 may match a cut member by chance; then the walk just ends.
        if (outcome.ExitCode == 0 || !prefixOnCut) {
          EXPECT_EQ(outcome.ExitCode, 0);
          EXPECT_TRUE(ShowsStatus(outcome, " warning - CRC mismatch!")) << outcome.Row20;
        }
        // The first member that is not whole decides the outcome, as the walk cannot get past it.
        break;
      } else {
        EXPECT_FALSE(fs::exists(file)) << member.Name;
        break;
      }
    }
    // The cut fell in a header, between two members or behind the last one, so the walk ends as it
    // does for a complete archive.
    if (!cutInData) {
      EXPECT_EQ(outcome.ExitCode, kReturned);
    }
  }
}

// Every length below 64, every length within 40 bytes of a member boundary,
// and a stride through the rest.
std::vector<std::size_t> TruncationLengths(std::size_t size, const std::vector<Layout>& layout, std::size_t stride) {
  std::vector<std::size_t> lengths;
  auto around = [&](std::size_t at) {
    // The lower bound is tested before subtracting because the type is unsigned: for a header at
    // 29 the range starts at 0 and runs to 69, where 29 - 40 would wrap to a huge number.
    for (std::size_t l = at >= 40 ? at - 40 : 0; l <= at + 40 && l < size; ++l) lengths.push_back(l);
  };
  for (std::size_t l = 0; l < 64 && l < size; ++l) lengths.push_back(l);
  for (const Layout& member : layout) {
    around(member.Header);
    around(member.Data);
    around(member.End);
  }
  around(size);
  for (std::size_t l = 0; l < size; l += stride) lengths.push_back(l);
  // Neighbouring ranges overlap, and unique drops only equal values that stand side by side, so
  // the sort has to come first.
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

TEST(DamagedArchives, EveryTruncationOfStoredArc) {
  const auto path = testing_support::CorpusFile("STORED.ARC");
  if (!path) GTEST_SKIP() << "corpus absent";
  const Bytes archive = ReadFileBytes(*path);
  std::vector<Layout> layout;
  std::size_t offset = 0;
  for (const auto& member : testing_support::ReadArcMembers(archive)) {
    // Each ARC header takes 29 bytes, with the data right behind it and the next header right
    // behind that. For stored members the data in the archive is also the expected content.
    layout.push_back({member.Name, offset, offset + 29, offset + 29 + member.CompressedSize, member.Data});
    offset += 29 + member.CompressedSize;
  }
  ASSERT_EQ(layout.size(), 3u);
  // Running a machine for every length would take long, so the middle of the data is tried only at
  // each 97th byte.
  ExpectTruncationsEndCleanly(archive, layout, TruncationLengths(archive.size(), layout, 97), true);
}

TEST(DamagedArchives, EveryTruncationOfAZipLayoutArchive) {
  const std::vector<PackedMember> members = {PackedWith(101, "SHRUNK.TXT", SampleBytes(3000, 1)),
                                             PackedWith(109, "IMPLODED.TXT", SampleBytes(6000, 2)),
                                             PackedWith(106, "SMALL.TXT", SampleBytes(40, 3))};
  const Bytes archive = WriteZipArchive(members);
  std::vector<Layout> layout;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // 30 bytes of fixed header and the name; the members have no extra field. "SHRUNK.TXT" has 10
    // characters, so the first data lies at 40.
    const std::size_t data = offset + 30 + members[i].Name.size();
    layout.push_back({members[i].Name, offset, data, data + members[i].Packed.size(),
                      SampleBytes(members[i].ExpandedSize, static_cast<std::uint32_t>(i + 1))});
    offset = layout.back().End;
  }
  // One more than the size, so that the lengths run from 0 up to and including the complete
  // archive. Cuts in what follows the last member count as behind it and must end without a
  // message.
  std::vector<std::size_t> every(archive.size() + 1);
  std::iota(every.begin(), every.end(), std::size_t{0});
  ExpectTruncationsEndCleanly(archive, layout, every, false);
}

TEST(DamagedArchives, RandomBytesEndWithTheDescribedMessages) {
  // Every sixth round gets the same beginning: none, an ARC marker with method 2, 10 or 11, a ZIP
  // local header or an executable image. The rest of the bytes is random.
  const std::string prefixes[] = {""s, "\x1A\x02"s, "\x1A\x0A"s, "\x1A\x0B"s, "PK\x03\x04"s, "MZ"s};
  // A name's control bytes move the cursor as they are written, so the
  // message is looked for anywhere on row 20.
  const std::string messages[] = {"This program cannot expand", "Could not create", " warning - CRC mismatch!"};
  // The generator starts from a fixed number and its sequence is laid down by the standard, so a
  // failing round comes back with the same bytes.
  std::mt19937 random(20261218);
  Disks disks;
  for (int round = 0; round < 300; ++round) {
    const std::string& prefix = prefixes[round % std::size(prefixes)];
    Bytes archive(prefix.begin(), prefix.end());
    const std::size_t length = random() % 3000;
    for (std::size_t i = 0; i < length; ++i) archive.push_back(static_cast<std::uint8_t>(random()));
    // Now and then a plausible header, so the walk goes on into the decoders.
    if (round % 3 == 1 && archive.size() > 40) {
      const std::string name = "R" + std::to_string(round) + ".TXT";
      std::copy(name.begin(), name.end(), archive.begin() + (prefix[0] == 'P' ? 30 : 2));
      if (prefix[0] == 'P') {
        // The name's length stands at offset 26 and that of the extra field at 28. Left random,
        // they could reach up to 65535 and would nearly always point behind the end of these short
        // archives.
        archive[26] = static_cast<std::uint8_t>(name.size());
        archive[27] = 0;
        archive[28] = archive[29] = 0;
        archive[8] = round % 2 == 0 ? 1 : 6;
        archive[9] = 0;
      } else if (prefix[0] == '\x1A') {
        // Ends the name inside its 13-byte field; otherwise the random bytes behind it would
        // become part of it.
        archive[2 + name.size()] = 0;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(archive.size()) + " bytes");
    disks.ClearTarget();
    // Plenty of answers are typed ahead, so a name that already exists cannot leave the walk
    // waiting for a key.
    const Outcome outcome = Extract(disks, archive, std::string(400, 'Y'));
    if (archive.size() < 4) {
      EXPECT_EQ(outcome.ExitCode, runtime::kReadPastEnd);
    } else if (outcome.ExitCode == 0) {
      EXPECT_TRUE(std::any_of(std::begin(messages), std::end(messages),
                              [&](const std::string& m) { return outcome.Row20.find(m) != std::string::npos; }))
          << outcome.Row20;
    } else {
      EXPECT_EQ(outcome.ExitCode, kReturned);
    }
  }
}

}  // namespace
