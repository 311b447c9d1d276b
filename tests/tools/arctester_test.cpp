// The archive tester against the real corpus archives, archives that the
// team's writer and encoders make for every method, and damaged ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <map>
#include <sstream>

#include "extraction/checksums.h"
#include "extraction/member_headers.h"
#include "installer/archive.h"
#include "platform/dos/dos.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"
#include "tests/extraction/extraction_support.h"
#include "tools/archive_writer.h"
#include "tools/arctester/archive_index.h"
#include "tools/arctester/arctest.h"
#include "tools/diskbuilder/disk_builder.h"

namespace {

using testing_support::CorpusFile;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

struct ToolRun {
  // Starts at a value that no test expects, so a run that never stored its code cannot pass for a
  // success (0), a failure (1) or a usage error (2).
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs the tester inside the test process, with string streams in place of the standard ones. The
// arguments start at the command word, without a program name. Out and Err stay apart, so a test
// can tell which of the two a message went to.
ToolRun Arctest(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.ExitCode = arctester::RunArctest(arguments, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// The verdict that `test` printed for each member, by name: "OK", "FAILED"
// or "not supported".
std::map<std::string, std::string> Verdicts(const std::string& output) {
  // Works on the first two blank-separated words of a line, so it suits member names without
  // blanks. Two members of one name would share an entry, the later verdict winning; tests that
  // compare the map's size with the member count therefore need distinct names.
  std::map<std::string, std::string> verdicts;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    std::string verdict;
    words >> name >> verdict;
    // "FAILED:" has its colon because a reason follows on the same line. Other lines drop out by
    // their second word: in "Summary: 1 OK, 0 failed" it is "1", which matches neither this test
    // nor the next.
    if (verdict == "OK" || verdict == "FAILED:") verdicts[name] = verdict == "OK" ? "OK" : "FAILED";
    if (verdict == "not") verdicts[name] = "not supported";
  }
  return verdicts;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Data that every method packs into a stream of some interest: text with
// repeats, a run, and all byte values.
Bytes SampleData(std::size_t size, unsigned seed) {
  Bytes data;
  std::uint32_t state = seed;
  while (data.size() < size) {
    // A linear congruential step in 32-bit unsigned arithmetic, where overflow wraps by
    // definition. The same seed and size therefore give the same bytes in each run, and a failure
    // can be repeated.
    state = state * 1103515245u + 12345u;
    // Takes bits 16 and 17, since the low bits of such a generator repeat after very few steps. Of
    // the four values, 0 adds the phrase, 1 a run, and 2 and 3 a single byte.
    const unsigned pick = (state >> 16) % 4;
    if (pick == 0) {
      for (char c : std::string("the demo installs itself; ")) data.push_back(static_cast<std::uint8_t>(c));
    } else if (pick == 1) {
      // The top byte of the state is at most 255, so a run is 40 to 295 bytes long. The repeated
      // value comes from bits 8 to 15.
      data.insert(data.end(), 40 + (state >> 24) % 300, static_cast<std::uint8_t>(state >> 8));
    } else {
      data.push_back(static_cast<std::uint8_t>(state >> 20));
    }
  }
  // The last phrase or run may go past the wanted size, so the surplus is cut off and the result
  // has exactly size bytes.
  data.resize(size);
  return data;
}

// Builds a member whose header agrees with its data: packed bytes, expanded size and checksum all
// come from the same input. Tests of damage start from this and then change one field, so that the
// changed field is the reason for the verdict.
PackedMember Member(const std::string& name, std::uint16_t method, const Bytes& data) {
  PackedMember member;
  member.Name = name;
  member.Method = method;
  member.Packed = diskbuilder::PackWith(method, data);
  member.ExpandedSize = static_cast<std::uint32_t>(data.size());
  // ZIP methods are numbered from 100 up, as 100 plus the method number in the ZIP format: 101 is
  // ZIP method 1 and 108 is deflate, method 8. Smaller numbers are methods of the ARC layout.
  const bool zip = method >= 100;
  // The checksum covers the expanded data, not the packed bytes. CRC-32 as ZIP uses it starts from
  // all ones and is inverted at the end, and both steps are done here by the caller; the ARC
  // CRC-16 starts from 0 and is taken as it comes.
  member.Crc = zip ? Crc32Zip(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu
                   : Crc16Arc(0, data.data(), data.size());
  // DOS date layout: years since 1980 from bit 9, the month from bit 5, the day below. Here 14 *
  // 512 + 7 * 32 + 14 = 7406, or 0x1CEE.
  member.Date = static_cast<std::uint16_t>(((1994 - 1980) << 9) | (7 << 5) | 14);  // 1994-07-14
  // DOS time layout: hours from bit 11, minutes from bit 5, then seconds in units of two, so 21
  // stands for 42 seconds. The value is 26624 + 160 + 21 = 26805; odd seconds cannot be expressed.
  member.Time = static_cast<std::uint16_t>((13 << 11) | (5 << 5) | 21);              // 13:05:42
  return member;
}

// --- The corpus -------------------------------------------------------------

struct CorpusCase {
  const char* Archive;
  // The code for the whole archive: 1 as soon as one member fails or has an unsupported method,
  // even when the others are OK.
  int ExitCode;
  // Members named here have this verdict; every other member must be OK.
  std::map<std::string, std::string> Exceptions;
};

TEST(ArctesterCorpus, EveryMemberOfTheSystemsMethodsPassesAndTheOthersAreReportedByName) {
  const std::string unsupported = "not supported";
  const std::vector<CorpusCase> cases = {
      {"STORED.ARC", 0, {}},
      {"SHRINK1.ZIP", 0, {}},
      {"IMPLODE1.ZIP", 0, {}},
      {"IMPLODE.ZIP", 0, {}},
      {"SHRUNK.ZIP", 1, {}},
      {"IMPLODED.ZIP", 1, {}},
      {"DEFLATED.ZIP", 1, {}},
      {"MIXED.ARC", 1, {}},
  };
  bool any = false;
  for (const CorpusCase& c : cases) {
    const auto path = CorpusFile(c.Archive);
    // The corpus may be absent in whole or in part. A missing archive is passed over, and the test
    // counts as skipped when none of them was found.
    if (!path) continue;
    any = true;
    SCOPED_TRACE(c.Archive);
    const Bytes archive = ReadFileBytes(*path);
    // A ZIP archive begins with the letters "PK", an ARC archive with the byte 0x1A, so the first
    // byte picks the reader. The members read here are the independent list against which the
    // tester's output is held.
    const bool zip = archive[0] == 'P';
    const auto members = zip ? testing_support::ReadZipMembers(archive) : testing_support::ReadArcMembers(archive);
    ASSERT_FALSE(members.empty());

    const ToolRun run = Arctest({"test", *path});
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
    const auto verdicts = Verdicts(run.Out);
    // Catches a member that got no verdict line, or a line that belongs to no member; the loop
    // below then looks up the names one by one.
    EXPECT_EQ(verdicts.size(), members.size()) << run.Out;
    for (const auto& member : members) {
      SCOPED_TRACE(member.Name);
      // The expectation follows from layout and method alone. In a ZIP archive, method 101 stays
      // "OK" while 100 and 108 do not; in the ARC layout, 3 and 8 are the refused numbers.
      std::string expected = "OK";
      if (zip && member.Method == 100) expected = unsupported;  // stored ZIP members
      if (zip && member.Method == 108) expected = "FAILED";      // deflate, numbered 108: the CRC cannot agree
      if (!zip && (member.Method == 3 || member.Method == 8)) expected = unsupported;
      ASSERT_TRUE(verdicts.count(member.Name)) << run.Out;
      EXPECT_EQ(verdicts.at(member.Name), expected) << run.Out;
    }
    EXPECT_NE(run.Out.find("Summary: "), std::string::npos);
    // Shows that the tester went on past the last member to the structure that closes the archive,
    // which has a different name in each layout.
    EXPECT_NE(run.Out.find(zip ? "central directory at offset" : "end marker at offset"), std::string::npos) << run.Out;
  }
  if (!any) GTEST_SKIP() << "corpus absent";
}

TEST(ArctesterCorpus, ListShowsEachMembersHeader) {
  const auto path = CorpusFile("IMPLODE1.ZIP");
  if (!path) GTEST_SKIP() << "corpus absent";
  const auto members = testing_support::ReadZipMembers(ReadFileBytes(*path));
  ASSERT_EQ(members.size(), 1u);
  const ToolRun run = Arctest({"list", *path});
  EXPECT_EQ(run.ExitCode, 0);
  char crc[16];
  // Eight hexadecimal digits with leading zeros, so the column keeps its width for small checksums
  // too.
  std::snprintf(crc, sizeof crc, "%08X", members[0].Crc);
  std::ostringstream expected;
  // Rebuilds the whole row, spacing included: the name filled to 14 columns (9 characters and 5
  // blanks), the method number, then packed and expanded size in 12 columns each. A change to a
  // column width in the listing must be made here as well.
  expected << "first.txt" << std::string(14 - 9, ' ') << "    109" << std::setw(12) << members[0].CompressedSize
           << std::setw(12) << 1092 << "  " << arctester::FormatDosDate(members[0].Date) << " "
           << arctester::FormatDosTime(members[0].Time) << "  " << crc;
  EXPECT_NE(run.Out.find(expected.str()), std::string::npos) << run.Out << "\nexpected: " << expected.str();
  EXPECT_NE(run.Out.find("ZIP layout"), std::string::npos);
}

// --- Archives of every method ---------------------------------------------

TEST(Arctester, PassesMembersOfEveryMethodInBothLayoutsAndBehindAnImage) {
  TempDir dir;
  const Bytes large = SampleData(100000, 7);  // more than three input blocks for most methods
  const Bytes small = SampleData(3000, 9);
  std::vector<PackedMember> arc;
  std::vector<PackedMember> zip;
  for (std::uint16_t method : LayoutMethods(false)) {
    // The method number is part of the name, which keeps the verdict map's keys distinct and tells
    // from a failure which method broke.
    arc.push_back(Member("L" + std::to_string(method) + ".BIN", method, large));
    arc.push_back(Member("S" + std::to_string(method) + ".TXT", method, small));
    // The empty input is the edge case of the encoders and decoders: the stream has to decode to
    // nothing at all and still agree with its header.
    arc.push_back(Member("E" + std::to_string(method) + ".NUL", method, {}));
  }
  for (std::uint16_t method : LayoutMethods(true)) {
    zip.push_back(Member("L" + std::to_string(method) + ".BIN", method, large));
    zip.push_back(Member("E" + std::to_string(method) + ".NUL", method, {}));
  }
  // Kept in a variable because three of the four cases use the same bytes, alone and behind two
  // images. 1124 bytes are two pages of 512 and 100 bytes more, while 1536 are exactly three
  // pages, so both a partly filled and a full last page of an MZ image are covered.
  const Bytes arcArchive = WriteArcArchive(arc);
  const std::vector<std::pair<std::string, Bytes>> archives = {
      {"arc", arcArchive},
      {"zip", WriteZipArchive(zip)},
      {"image1124", BehindExecutableImage(arcArchive, 1124)},
      {"image1536", BehindExecutableImage(arcArchive, 1536)},
  };
  for (const auto& [name, bytes] : archives) {
    SCOPED_TRACE(name);
    WriteFileBytes(dir / name, bytes);
    const ToolRun run = Arctest({"test", dir / name});
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const auto verdicts = Verdicts(run.Out);
    EXPECT_EQ(verdicts.size(), name == "zip" ? zip.size() : arc.size()) << run.Out;
    for (const auto& [member, verdict] : verdicts) EXPECT_EQ(verdict, "OK") << member;
    // True when the name begins with "image". The digits behind those five letters are the image
    // size, so "image1124" has to be reported as 1124 bytes.
    if (name.rfind("image", 0) == 0) {
      EXPECT_NE(run.Out.find("behind an executable image of " + name.substr(5) + " bytes"), std::string::npos) << run.Out;
    }
  }
}

TEST(Arctester, ReadsAZipArchiveBehindAnImageAsTheInstallerDoes) {
  // A file that begins with "MZ" is read in the ARC layout: the ZIP header at
  // the image's end is no ARC header, and the archive reads as damaged.
  TempDir dir;
  // The archive starts at offset 600, directly behind the image, and the message below gives that
  // offset counted from the start of the file, not from the start of the archive.
  WriteFileBytes(dir / "a", BehindExecutableImage(WriteZipArchive({Member("A.TXT", 101, Text("hello hello"))}), 600));
  const ToolRun run = Arctest({"test", dir / "a"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Out.find("ARC layout, behind an executable image of 600 bytes"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("damaged: no member header at offset 600"), std::string::npos) << run.Out;
}

TEST(Arctester, MethodsOfTheOtherLayoutAreNotSupported) {
  // The method byte 101 in the ARC layout and ZIP method 0 (100) are refused
  // by the installer; the tester says so and goes on to the next member.
  TempDir dir;
  PackedMember arc101 = Member("SHRUNK.TXT", 101, Text("abcabcabcabc"));
  // Member computes a CRC-32 for method 101, but an ARC header has room for 16 bits of checksum,
  // so the upper half is dropped before the header is written.
  arc101.Crc &= 0xFFFF;
  PackedMember good = Member("GOOD.TXT", 2, Text("good"));
  WriteFileBytes(dir / "arc", WriteArcArchive({arc101, good}));
  ToolRun run = Arctest({"test", dir / "arc"});
  EXPECT_EQ(run.ExitCode, 1);
  // GOOD.TXT stands behind the refused member, so its OK shows that the tester steps over the
  // packed bytes of a method it cannot decode and finds the next header.
  EXPECT_EQ(Verdicts(run.Out), (std::map<std::string, std::string>{{"SHRUNK.TXT", "not supported"}, {"GOOD.TXT", "OK"}}));
  EXPECT_NE(run.Out.find("Summary: 1 OK, 0 failed, 1 not supported, of 2 members"), std::string::npos) << run.Out;

  PackedMember stored = Member("STORED.TXT", 100, Text("plain"));
  // Sets the packed bytes to the text itself, which is what a stored member holds. The method
  // number is then what the refusal rests on, not unreadable data.
  stored.Packed = Text("plain");
  WriteFileBytes(dir / "zip", WriteZipArchive({stored, Member("NEXT.TXT", 109, Text("next next next"))}));
  run = Arctest({"test", dir / "zip"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(Verdicts(run.Out), (std::map<std::string, std::string>{{"STORED.TXT", "not supported"}, {"NEXT.TXT", "OK"}}));
  EXPECT_NE(run.Out.find("method 100 (ZIP method 0)"), std::string::npos) << run.Out;
}

// --- Damaged archives --------------------------------------------------------

TEST(Arctester, ReportsWrongChecksumsSizesAndOverlongOutput) {
  TempDir dir;
  const Bytes data = SampleData(5000, 3);
  PackedMember badCrc = Member("BADCRC.BIN", 10, data);
  // One flipped bit in the recorded checksum. The packed data stay intact, so the decoder finishes
  // normally and the comparison at the end has to notice.
  badCrc.Crc ^= 1;
  PackedMember shortSize = Member("LONGER.BIN", 11, data);  // decodes to more than its header says
  // The header now says 4999 while the stream yields 5000 bytes. This has to be reported as too
  // much output, a different message from that of a member which ends early.
  shortSize.ExpandedSize -= 1;
  PackedMember longSize = Member("SHORTER.BIN", 2, data);  // its CRC agrees, its size does not
  // The header says 5001, the data are 5000 bytes. The checksum still matches, so a tester that
  // compared checksums alone would pass this member.
  longSize.ExpandedSize += 1;
  // The intact member comes last, so its OK depends on the tester going on after three failures of
  // different kinds.
  WriteFileBytes(dir / "a", WriteArcArchive({badCrc, shortSize, longSize, Member("FINE.BIN", 10, data)}));
  const ToolRun run = Arctest({"test", dir / "a"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(Verdicts(run.Out), (std::map<std::string, std::string>{
                                   {"BADCRC.BIN", "FAILED"}, {"LONGER.BIN", "FAILED"}, {"SHORTER.BIN", "FAILED"},
                                   {"FINE.BIN", "OK"}}));
  // The blanks are part of the check: names are filled to 14 columns and one blank follows, hence
  // five blanks behind the ten characters of BADCRC.BIN.
  EXPECT_NE(run.Out.find("BADCRC.BIN     FAILED: CRC mismatch"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("LONGER.BIN     FAILED: decodes to more bytes than its expanded size of 4999 bytes"),
            std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("SHORTER.BIN    FAILED: size mismatch (header: 5001 bytes"), std::string::npos) << run.Out;
}

TEST(Arctester, EveryTruncationOfAnArchiveIsReportedWithoutCrashOrHang) {
  TempDir dir;
  const Bytes data = SampleData(40000, 5);  // the first member spans two input blocks
  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "arc");
    // Two members with different methods, so that cuts fall in a first and a second header, in the
    // packed data of both and in what closes the archive.
    const Bytes whole = zip ? WriteZipArchive({Member("ONE.BIN", 101, data), Member("TWO.BIN", 107, data)})
                            : WriteArcArchive({Member("ONE.BIN", 10, data), Member("TWO.BIN", 11, data)});
    std::vector<std::size_t> cuts;
    // Starts at 4, since files of up to 3 bytes get the "too few" message of another test. Cuts
    // then move byte by byte up to 80, go on in steps of 997, and move byte by byte again once one
    // lands less than 80 bytes before the end. The bound leaves out the complete archive, which
    // would pass.
    for (std::size_t cut = 4; cut < whole.size(); cut += (cut < 80 || whole.size() - cut < 80) ? 1 : 997) {
      cuts.push_back(cut);
    }
    for (std::size_t cut : cuts) {
      const Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
      WriteFileBytes(dir / "cut", part);
      const ToolRun run = Arctest({"test", dir / "cut"});
      // Stops at the first bad cut. The position is in the message, which is enough to make the
      // same file again because the data come from a fixed seed.
      ASSERT_EQ(run.ExitCode, 1) << "cut at " << cut << "\n" << run.Out << run.Err;
      // Either word will do, as the report depends on where the cut falls: in the archive's
      // structure or in a member's data.
      ASSERT_TRUE(run.Out.find("truncated") != std::string::npos || run.Out.find("FAILED") != std::string::npos)
          << "cut at " << cut << "\n" << run.Out;
    }
  }
}

TEST(Arctester, WhatIsNoArchiveIsAFailureWithAReasonInEveryCommand) {
  // A file too short to be one, a text file (it reads as an ARC archive
  // damaged before its first member) and what is no file at all: exit code 1
  // alike. Extract makes its directory only for what reads as an archive.
  const std::vector<std::pair<Bytes, std::string>> files = {
      {{}, "the file holds only 0 bytes, too few to be an archive"},
      {{0x1A}, "the file holds only 1 byte, too few to be an archive"},
      {{0x1A, 0x02, 0x41}, "the file holds only 3 bytes, too few to be an archive"},
      {{'M', 'Z', 0x10, 0x00, 0x01}, "cut off before its page counts"},
      {Text("root:x:0:0:root:/root:/bin/sh\n"), "damaged: no member header at offset 0"},
  };
  const std::vector<std::pair<std::string, std::string>> notFiles = {
      {"missing", "cannot open"},
      {"folder", "is not a file"},
  };
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  // Starts with the two names that are not files. "missing" is never created and "folder" is the
  // directory made above; the loop below writes the real files and adds them under generated
  // names.
  std::vector<std::pair<std::string, std::string>> cases = notFiles;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "file" + std::to_string(i);
    WriteFileBytes(dir / name, files[i].first);
    cases.emplace_back(name, files[i].second);
  }
  for (const auto& [name, message] : cases) {
    for (const char* command : {"list", "test", "extract"}) {
      SCOPED_TRACE(name + " " + command);
      const bool extract = std::string(command) == "extract";
      // The case's name is part of the path, so a directory made for one case cannot be mistaken
      // for that of another. None of the levels exists beforehand.
      const std::string out = dir / ("out/" + name + "/deeper");
      std::vector<std::string> arguments = {command, dir / name};
      if (extract) arguments.push_back(out);
      const ToolRun run = Arctest(arguments);
      EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
      // The reason may be on either stream, so both are searched together.
      EXPECT_NE((run.Out + run.Err).find(message), std::string::npos) << run.Out << run.Err;
      // Among these cases, the text file alone has a message that starts with "damaged". It reads
      // as an ARC archive, so its output directory is made although no member comes out; for the
      // others, and for list and test, the path must not exist.
      EXPECT_EQ(std::filesystem::exists(out), extract && message.rfind("damaged", 0) == 0);
    }
  }
}

TEST(Arctester, CountsOfOneAreSingular) {
  // Stored members of one byte each: as many bytes as members.
  const std::vector<std::pair<std::size_t, std::vector<std::string>>> cases = {
      {1, {"1 member, 1 byte packed, 1 byte expanded; ", ", of 1 member; "}},
      {2, {"2 members, 2 bytes packed, 2 bytes expanded; ", ", of 2 members; "}},
  };
  TempDir dir;
  for (const auto& [count, texts] : cases) {
    SCOPED_TRACE(count);
    std::vector<PackedMember> members;
    // Method 2 stores the byte as it is, so the packed and expanded totals both equal the member
    // count and one number serves for all three.
    for (std::size_t i = 0; i < count; ++i) members.push_back(Member("M" + std::to_string(i), 2, Text("x")));
    WriteFileBytes(dir / "a.arc", WriteArcArchive(members));
    const std::string output = Arctest({"list", dir / "a.arc"}).Out + Arctest({"test", dir / "a.arc"}).Out;
    // The punctuation behind the words matters: "1 member," and "1 member;" cannot match inside "1
    // members", so a wrong plural is found.
    for (const std::string& text : texts) EXPECT_NE(output.find(text), std::string::npos) << output;
  }
}

TEST(Arctester, CommandLineErrorsAndHelp) {
  EXPECT_EQ(Arctest({"--help"}).ExitCode, 0);
  EXPECT_NE(Arctest({"--help"}).Out.find("Usage: arctest list"), std::string::npos);
  // No command, an unknown command, too few arguments, too many, and an unknown option. They give
  // 2, while 1 is kept for trouble with the archive or its members.
  const std::vector<std::vector<std::string>> bad = {
      {}, {"unpack", "x"}, {"test"}, {"extract", "a"}, {"extract", "a", "b", "c"}, {"test", "--frobnicate", "a"}};
  for (const auto& arguments : bad) {
    const ToolRun run = Arctest(arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("Try 'arctest --help'"), std::string::npos);
  }
}

}  // namespace

// --- Extraction --------------------------------------------------------------

namespace {

using testing_support::DosTimeAsLocal;
using testing_support::ModificationTime;

// Directory order is unspecified, so the names are sorted before tests compare them. The order is
// by byte value, with capitals before small letters: "ReadMe.txt" comes before "locked.txt".
// Subdirectories are listed by name but not entered.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ArctesterExtract, NamesAsTheInstallerCreatesThem) {
  // Each name alone in an archive: the file that extract writes, or none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SHOW.EXE", "SHOW.EXE"},
      {"a b.c", "a b.c"},
      {"readme.txt", "readme.txt"},
      {"LONGFILENAME.TEXT", "LONGFILE.TEX"},  // cut to 8.3
      {"A   ", "A"},                           // trailing blanks dropped
      {std::string(81, 'N'), "NNNNNNNN"},      // 80 characters kept, then cut to 8.3
      {"CAF\x82.TXT", "CAF\xC3\xA9.TXT"},     // CP437 0x82 is e acute, stored in UTF-8
      {"", ""},
      {"...", ""},
      {"*.*", ""},
      {"A?B", ""},
      {"A.B.C", ""},
      {"A+B", ""},
      {std::string("A\nB"), ""},
      {"/etc/passwd", ""},
      {"\\DOS\\X.COM", ""},
      {"C:X.TXT", ""},
      {"X:", ""},
      {"..", ""},
      {".", ""},
      {"../X.TXT", ""},
      {"SUB\\X.TXT", ""},
      {"SUB/..", ""},
  };
  // One archive and one fresh directory for each name, so the exit code and the contents of the
  // output directory speak for that name alone.
  for (const auto& [name, created] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteFileBytes(dir / "a.zip", WriteZipArchive({Member(name, 101, Text("some data, some data"))}));
    const ToolRun run = Arctest({"extract", dir / "a.zip", dir / "out"});
    if (created.empty()) {
      EXPECT_EQ(run.ExitCode, 1) << run.Out;
      EXPECT_NE(run.Out.find(" refused: "), std::string::npos) << run.Out;
      // A refused name still leaves an empty output directory, because the archive itself reads
      // well.
      EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    } else {
      EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
      // The division is done before the addition, so this is the path of "out/" with the created
      // name appended as plain text.
      EXPECT_EQ(ReadFileBytes(dir / "out/" + created), Text("some data, some data"));
      // Counts the directory's entries; the default-constructed iterator is the end. One entry
      // means that no second file, such as a scratch file, stays beside the extracted one.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 1);
    }
  }
}

TEST(ArctesterExtract, WritesGoodMembersWithTheirTimesAndNothingOutsideTheDirectory) {
  TempDir dir;
  const Bytes good = SampleData(70000, 11);
  const Bytes after = SampleData(900, 12);
  PackedMember bad = Member("BAD.BIN", 106, SampleData(50000, 13));
  // Flips the top bit of the 32-bit checksum, so a comparison of the lower 16 bits alone would
  // miss the damage.
  bad.Crc ^= 0x80000000u;
  std::vector<PackedMember> members;
  for (const char* name : {"../EVIL.TXT", "/tmp/ABS.TXT", "C:DRIVE.TXT", "SUB/FILE.TXT", "SUB\\FILE.TXT", ".."}) {
    // These members are sound and carry a method that the tester decodes, so their names are the
    // one reason to refuse them.
    members.push_back(Member(name, 101, Text("should never be written")));
  }
  members.push_back(Member("GOOD.BIN", 109, good));
  members.push_back(bad);
  members.push_back(Member("AFTER.TXT", 101, after));
  WriteFileBytes(dir / "a.zip", WriteZipArchive(members));
  // The parent is made here and x is left to the tool. This gives a climbing name such as
  // "../EVIL.TXT" a real directory to land in, where the listings below would show it.
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0777), 0);

  const ToolRun run = Arctest({"extract", dir / "a.zip", dir / "out/x"});  // x is made
  EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
  // BAD.BIN is missing because a member that fails its check is removed again, while AFTER.TXT
  // behind it is still written.
  EXPECT_EQ(Listing(dir / "out/x"), (std::vector<std::string>{"AFTER.TXT", "GOOD.BIN"})) << run.Out;
  EXPECT_EQ(Listing(dir / "out"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(Listing(dir.Path), (std::vector<std::string>{"a.zip", "out"}));
  EXPECT_EQ(ReadFileBytes(dir / "out/x/GOOD.BIN"), good);
  EXPECT_EQ(ReadFileBytes(dir / "out/x/AFTER.TXT"), after);
  // Index 6 is GOOD.BIN, behind the six refused names at 0 to 5. Adding a name to that list shifts
  // the index. The file gets the header's DOS time, read as local time.
  EXPECT_EQ(ModificationTime(dir / "out/x/GOOD.BIN"), DosTimeAsLocal(members[6].Date, members[6].Time));
  for (const char* name : {"../EVIL.TXT", "/tmp/ABS.TXT", "C:DRIVE.TXT", "SUB/FILE.TXT", "SUB\\FILE.TXT", ".."}) {
    std::string line = name;
    // Fills the name to the 14-column field of the report, so the search below matches the name
    // and its message on one line.
    line.resize(14, ' ');
    EXPECT_NE(run.Out.find(line + " refused: the installer creates no file"), std::string::npos) << name << "\n"
                                                                                                  << run.Out;
  }
  EXPECT_NE(run.Out.find("BAD.BIN        FAILED: CRC mismatch"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("; removed"), std::string::npos) << run.Out;
  // The six refused names count as failures together with BAD.BIN, which makes seven; GOOD.BIN and
  // AFTER.TXT are the two OK.
  EXPECT_NE(run.Out.find("Summary: 2 OK, 7 failed"), std::string::npos) << run.Out;
}

TEST(ArctesterExtract, KeepBadKeepsTheDecodedBytesOfAFailedMember) {
  TempDir dir;
  const Bytes data = SampleData(20000, 21);
  PackedMember bad = Member("BAD.BIN", 11, data);
  bad.Crc ^= 1;
  WriteFileBytes(dir / "a.arc", WriteArcArchive({bad}));
  const ToolRun run = Arctest({"extract", "--keep-bad", dir / "a.arc", dir / "out"});
  EXPECT_EQ(run.ExitCode, 1);
  // Just the recorded checksum was changed, so the kept bytes equal the original data in full.
  // Keeping the file does not turn the failure into a success: the exit code above is still 1.
  EXPECT_EQ(ReadFileBytes(dir / "out/BAD.BIN"), data);
  EXPECT_NE(run.Out.find("; kept (--keep-bad)"), std::string::npos) << run.Out;
}

TEST(ArctesterExtract, ExistingFilesAreKeptUnlessOverwriteIsGiven) {
  TempDir dir;
  WriteFileBytes(dir / "a.arc", WriteArcArchive({Member("A.TXT", 10, Text("from the archive, from the archive"))}));
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0777), 0);
  WriteFileBytes(dir / "out/A.TXT", Text("mine"));
  ToolRun run = Arctest({"extract", dir / "a.arc", dir / "out"});
  // A skipped member is not a failure, so the exit code stays 0 although nothing was written.
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_NE(run.Out.find("A.TXT          skipped: the file exists"), std::string::npos) << run.Out;
  EXPECT_EQ(ReadFileBytes(dir / "out/A.TXT"), Text("mine"));
  run = Arctest({"extract", "--overwrite", dir / "a.arc", dir / "out"});
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadFileBytes(dir / "out/A.TXT"), Text("from the archive, from the archive"));
  EXPECT_EQ(Listing(dir / "out"), (std::vector<std::string>{"A.TXT"}));

  // A member that fails leaves the file it would replace as it was; the
  // name matches whatever its case.
  PackedMember bad = Member("a.txt", 11, Text("damaged, damaged, damaged"));
  // The decoder gets through the whole member before the checksum fails, so the old file must
  // still be there at that point. The existing A.TXT may be given up only once the new data have
  // proved good.
  bad.Crc ^= 1;
  WriteFileBytes(dir / "bad.arc", WriteArcArchive({bad}));
  run = Arctest({"extract", "--overwrite", dir / "bad.arc", dir / "out"});
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_NE(run.Out.find("; the existing file is kept"), std::string::npos) << run.Out;
  EXPECT_EQ(ReadFileBytes(dir / "out/A.TXT"), Text("from the archive, from the archive"));
  // One entry under the old name: neither an "a.txt" beside it nor a partly written file remains.
  EXPECT_EQ(Listing(dir / "out"), (std::vector<std::string>{"A.TXT"}));
}

// A file replaced keeps its host name, whatever its case, and nothing else
// is left beside it; a file that may not be written is refused and kept.
TEST(ArctesterExtract, OverwriteReplacesTheFileUnderItsNameOrRefusesIt) {
  TempDir dir;
  const Bytes data = extraction_testing::SampleBytes(100000, 12);
  WriteFileBytes(dir / "a.arc", WriteArcArchive({Member("README.TXT", 2, data), Member("LOCKED.TXT", 2, data)}));
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0777), 0);
  // Differs from the member's README.TXT in case alone. DOS names ignore case, so it counts as the
  // same file, and the replacement has to go under the host's spelling.
  WriteFileBytes(dir / "out/ReadMe.txt", Text("mine"));
  WriteFileBytes(dir / "out/locked.txt", Text("mine, read-only"));
  // Without write permission the file cannot be replaced even with --overwrite. The expected
  // report carries DOS error 5, access denied, and makes the exit code 1 although README.TXT
  // succeeds.
  ASSERT_EQ(::chmod((dir / "out/locked.txt").c_str(), 0444), 0);
  const ToolRun run = Arctest({"extract", "--overwrite", dir / "a.arc", dir / "out"});
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_NE(run.Out.find("README.TXT     OK"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("LOCKED.TXT     refused: DOS cannot create a file of that name (error 5)"),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(ReadFileBytes(dir / "out/ReadMe.txt"), data);
  EXPECT_EQ(ReadFileBytes(dir / "out/locked.txt"), Text("mine, read-only"));
  // Exactly the two names from before, in their old spelling; the order is that of Listing,
  // capitals first.
  EXPECT_EQ(Listing(dir / "out"), (std::vector<std::string>{"ReadMe.txt", "locked.txt"}));
}

TEST(ArctesterExtract, MakesTheMissingFoldersAboveTheDestinationAndRefusesAFileInTheWay) {
  const std::string tooLong(300, 'n');  // longer than a host name may be
  const std::vector<std::pair<std::string, std::string>> cases = {
      // {destination under the temporary folder, the message; empty: extracted}
      {"out", ""},
      {"missing/deeper/out", ""},
      {"missing/out/", ""},
      {"file", "file is not a directory"},
      {"file/out", "file is not a directory"},
      {"made/file", "made/file is not a directory"},
      {"made/file/out", "made/file is not a directory"},
      {tooLong + "/out", "cannot make the directory"},
  };
  for (const auto& [destination, message] : cases) {
    // Shortened so that the 300-character name does not fill the failure output.
    SCOPED_TRACE(destination.substr(0, 40));
    TempDir dir;
    WriteFileBytes(dir / "a.arc", WriteArcArchive({Member("A.TXT", 2, Text("a"))}));
    // These files stand in the way of some destinations and are present in all cases, which lets
    // the failing branch compare the whole directory with one known state.
    WriteFileBytes(dir / "file", Text("x"));
    std::filesystem::create_directory(dir / "made");
    WriteFileBytes(dir / "made/file", Text("y"));
    const ToolRun run = Arctest({"extract", dir / "a.arc", dir / destination});
    if (message.empty()) {
      EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
      // "missing/out/" already ends in a slash, so this path has two in a row, which the host
      // reads as one.
      EXPECT_EQ(ReadFileBytes(dir / (destination + "/A.TXT")), Text("a"));
    } else {
      EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
      EXPECT_NE(run.Err.find(message), std::string::npos) << run.Err;
      EXPECT_EQ(ReadFileBytes(dir / "file"), Text("x"));
      EXPECT_EQ(ReadFileBytes(dir / "made/file"), Text("y"));
      EXPECT_EQ(Listing(dir / "made"), (std::vector<std::string>{"file"}));
      // A refused destination must leave no half-made folders: the temporary directory holds just
      // what the test itself put there.
      EXPECT_EQ(Listing(dir.Path), (std::vector<std::string>{"a.arc", "file", "made"}));
    }
  }
}

TEST(ArctesterExtract, CorpusMembersComeOutWithTheirRecordedChecksums) {
  bool any = false;
  for (const char* name : {"STORED.ARC", "SHRUNK.ZIP", "DEFLATED.ZIP"}) {
    const auto path = CorpusFile(name);
    if (!path) continue;
    any = true;
    SCOPED_TRACE(name);
    TempDir dir;
    const Bytes archive = ReadFileBytes(*path);
    const bool zip = archive[0] == 'P';
    const auto members = zip ? testing_support::ReadZipMembers(archive) : testing_support::ReadArcMembers(archive);
    const ToolRun run = Arctest({"extract", *path, dir / "out"});
    // The two ZIP archives also hold members that cannot come out, which makes their code 1; all
    // of STORED.ARC is extracted.
    EXPECT_EQ(run.ExitCode, zip ? 1 : 0) << run.Out;
    for (const auto& member : members) {
      SCOPED_TRACE(member.Name);
      const std::string file = dir / ("out/" + member.Name);
      // In these three archives the method decides whether a file appears: 101 in the ZIP layout,
      // 2 in the ARC layout. For the rest, the test insists that no file is there.
      const bool expected = zip ? member.Method == 101 : member.Method == 2;
      ASSERT_EQ(std::filesystem::exists(file), expected) << run.Out;
      if (!expected) continue;
      const Bytes bytes = ReadFileBytes(file);
      EXPECT_EQ(bytes.size(), member.ExpandedSize);
      // Computed with the test support's own checksum functions over the file on disk, so the
      // writing of the file is checked along with the decoding.
      EXPECT_EQ(zip ? testing_support::Crc32(bytes) : testing_support::Crc16(bytes), member.Crc);
      EXPECT_EQ(ModificationTime(file), DosTimeAsLocal(member.Date, member.Time));
    }
    // rfind with position 0 looks at the start of the name and nowhere else, so this fails for a
    // leftover that begins with ".arctest-".
    for (const std::string& left : Listing(dir / "out")) EXPECT_NE(left.rfind(".arctest-", 0), 0u) << left;
  }
  if (!any) GTEST_SKIP() << "corpus absent";
}

namespace {

// A directory's files: name, bytes and modification time.
struct HostFile {
  Bytes Data;
  std::time_t Modified = 0;
  // The defaulted comparison takes in both fields, so two trees are equal only if names, bytes and
  // modification times all agree.
  bool operator==(const HostFile&) const = default;
};
// Reads one level and treats its entries as files. The map is ordered by name, so two trees
// compare equal whatever order the host lists them in.
std::map<std::string, HostFile> Tree(const std::string& dir) {
  std::map<std::string, HostFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string path = entry.path().string();
    files[entry.path().filename().string()] = {ReadFileBytes(path), ModificationTime(path)};
  }
  return files;
}

}  // namespace

TEST(ArctesterExtract, WritesExactlyTheFilesTheInstallerCreates) {
  // Two names that differ in case only, a 13-character ARC name, a name with
  // a byte above 127, blanks behind a name, and last "*.*", at which the
  // installer stops ("Could not create *.*") and which extract refuses.
  std::vector<PackedMember> members = {
      Member("readme.txt", 10, Text("the first readme, the first readme")),
      Member("README.TXT", 11, Text("the second README")),
      Member("ABCDEFGH.TXT", 2, Text("thirteen characters")),
      Member("CAF\x82.TXT", 10, Text("caf\x82 au lait")),
      Member("A   ", 2, Text("blanks behind")),
      Member("*.*", 2, Text("never")),
  };
  Bytes archive = WriteArcArchive(members);
  std::size_t third = 0;
  // A member takes 29 bytes of header and then its packed data, so the sum over the first two is
  // the offset of the third header. The packed sizes are read from the members rather than written
  // down, as they depend on the encoders.
  for (std::size_t i = 0; i < 2; ++i) third += 29 + members[i].Packed.size();
  // The name field starts 2 bytes into the header, behind the 0x1A marker and the method byte.
  // ABCDEFGH.TXT fills its bytes 0 to 11, so byte 12 is the terminator. It is patched in the
  // finished archive, and the extra letter must vanish when the name is cut to 8.3.
  archive[third + 2 + 12] = 'X';  // the 13th byte of the name field, where its zero belongs: ABCDEFGH.TXTX

  // The same archive goes through the installer and then the tool in both rounds. "N" pairs with
  // plain extract, which keeps an existing file, and "Y" with --overwrite.
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "Y, --overwrite" : "N");
    TempDir floppy;
    TempDir hardDisk;
    std::filesystem::create_directory(hardDisk / "SHOW1");
    WriteFileBytes(floppy / "SHOW.EXE", archive);
    {
      // Belongs to the inner block, so the simulated machine is gone before the tool runs on the
      // same floppy directory. The last argument is the answer given to the installer's question.
      testing_support::ScopedMachine machine({{'A', floppy.Path}, {'C', hardDisk.Path}}, overwrite ? "Y" : "N");
      const int exitCode = extraction_testing::RunUntilEnd([] {
        // The archive is on A, but the files go to the current directory, so drive C (index 2) and
        // SHOW1 have to be selected before the extraction.
        dos::SelectDrive(2);
        ASSERT_EQ(dos::ChangeDirectory("C:\\SHOW1"), dos::kOk);
        ExtractArchive("A:\\SHOW.EXE");
      });
      EXPECT_EQ(exitCode, 0);
      EXPECT_EQ(extraction_testing::ScreenRow(20), std::string(15, ' ') + "Could not create *.*");
    }
    WriteFileBytes(floppy / "SHOW.ARC", archive);
    std::vector<std::string> arguments = {"extract", floppy / "SHOW.ARC", floppy / "out"};
    // Inserted behind the command word, ahead of the two paths.
    if (overwrite) arguments.insert(arguments.begin() + 1, "--overwrite");
    const ToolRun run = Arctest(arguments);
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;  // for "*.*"

    const auto installed = Tree(hardDisk / "SHOW1");
    // Compared inside EXPECT_TRUE, so a mismatch prints the tool's report rather than the bytes of
    // the files.
    EXPECT_TRUE(Tree(floppy / "out") == installed) << run.Out;
    std::vector<std::string> names;
    for (const auto& [name, file] : installed) names.push_back(name);
    // Four files from five usable names: README.TXT meets the existing readme.txt and adds no
    // second entry. The spelling of the first one stays in both rounds, even when the second
    // member's data replace its contents.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "ABCDEFGH.TXT", "CAF\xC3\xA9.TXT", "readme.txt"}));
    EXPECT_EQ(installed.at("readme.txt").Data,
              Text(overwrite ? "the second README" : "the first readme, the first readme"));
  }
}
