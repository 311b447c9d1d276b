// The real deployr installing demo archives packed with each of its
// methods, run headless as a user's floppy would be installed: pauses
// skipped, the floppy on drive A, an empty hard disk C chosen at the drive
// prompt, the final screen read from DOS_SCREEN. Every run is held under a
// time limit, so a hang fails the test instead of stopping the suite.
//
// Archives come from two places: members packed here with the project's
// encoders (text, binary, 0x90-heavy data, a large file that makes the
// method 10 dictionary recycle, empty and one-byte files), and the real
// archives of the shared corpus, which nobody here made.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/screen.h"
#include "platform/console/screen_file.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tools/archive_writer.h"
#include "tools/diskbuilder/disk_builder.h"
#include "tools/encoders/method10_encoder.h"

namespace {

using testing_support::ArchiveMember;
using testing_support::DosStamp;
using testing_support::Ending;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr int kTimeoutSeconds = 120;
const std::string kCrcWarning = " warning - CRC mismatch!";

// ---------------------------------------------------------------- running

struct InstallRun {
  testing_support::ProgramOutcome Outcome;
  bool HaveScreen = false;
  screen::Screen Screen;
};

// The status text of row 18 or 20: columns 16 to 67, trailing blanks cut.
std::string StatusText(const InstallRun& run, int row) {
  std::array<char, screen::kColumns> storage{};
  std::string text(screen::RowText(run.Screen, row, storage));
  text = text.size() > 15 ? text.substr(15, 52) : std::string();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Every row one after the other, for texts that may stand anywhere.
std::string WholeScreen(const InstallRun& run) {
  std::string text;
  std::array<char, screen::kColumns> storage{};
  for (int row = 1; row <= screen::kRows; ++row) text += std::string(screen::RowText(run.Screen, row, storage)) + "\n";
  return text;
}

// A floppy holding the description file (demo SHOW, 1 MB) and the archive as
// SHOW.exe, and an empty hard disk C; "C" answers the drive prompt, so the
// demo goes to C:\SHOW.
struct Installation {
  TempDir A, C;
  explicit Installation(const Bytes& archive) {
    testing_support::WriteDemoFloppy(A.Path, "SHOW.PAK\r\n1\r\n", archive);
  }

  InstallRun Run() const {
    testing_support::ProgramRun program;
    program.Program = testing_support::BuiltProgram("disk/deployr");
    program.Environment = {"DOS_DRIVES=A=" + A.Path + ";C=" + C.Path};
    program.Keys = "C";
    program.ReadScreen = true;
    program.TimeoutSeconds = kTimeoutSeconds;
    InstallRun run;
    run.Outcome = testing_support::RunProgram(program);
    run.HaveScreen = run.Outcome.HaveScreenFile &&
                     screen::ParseScreenFile(run.Outcome.ScreenFile, screen::ScreenFileKind::Screen, run.Screen);
    return run;
  }

  // The installed file of a member, found as DOS finds names (any case).
  std::string Installed(const std::string& name) const {
    std::string wanted = name;
    for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(C / "SHOW", error)) {
      std::string found = entry.path().filename().string();
      for (char& c : found) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (found == wanted) return entry.path().string();
    }
    return C / "SHOW/(missing) " + name;
  }
  // The removal batch, the last file the sequence writes: the normal end.
  bool Finished() const { return fs::exists(C / "SHOW.bat"); }
};

// ---------------------------------------------------------------- contents

struct Lcg {
  std::uint32_t State;
  std::uint32_t Next() {
    State = State * 1664525u + 1013904223u;
    return State >> 8;
  }
};

// Lines of words with CR LF ends, as a demo's read-me would have.
Bytes TextBytes(std::size_t count, std::uint32_t seed) {
  static const char* const kWords[] = {"the",     "demo",  "installer", "disk",   "press",   "any",    "key",
                                       "to",      "start", "program",   "screen", "colour",  "drive",  "files",
                                       "version", "of",    "and",       "a",      "memory",  "640K",   "DOS",
                                       "run",     "from",  "floppy",    "hard",   "options", "menu",   "1994"};
  Lcg random{seed};
  Bytes bytes;
  std::size_t column = 0;
  while (bytes.size() < count) {
    const std::string word = kWords[random.Next() % std::size(kWords)];
    bytes.insert(bytes.end(), word.begin(), word.end());
    column += word.size() + 1;
    if (column > 60 + random.Next() % 15) {
      bytes.push_back(random.Next() % 4 == 0 ? '.' : ',');
      bytes.push_back('\r');
      bytes.push_back('\n');
      column = 0;
    } else {
      bytes.push_back(' ');
    }
  }
  bytes.resize(count);
  return bytes;
}

// Program-like bytes: little-endian counters, small opcodes, tables of
// zeros, stretches of noise.
Bytes BinaryBytes(std::size_t count, std::uint32_t seed) {
  Lcg random{seed};
  Bytes bytes;
  while (bytes.size() < count) {
    switch (random.Next() % 4) {
      case 0:
        for (std::uint32_t i = 0, start = random.Next() & 0xFFFF; i < 32; ++i) {
          bytes.push_back(static_cast<std::uint8_t>(start + i * 4));
          bytes.push_back(static_cast<std::uint8_t>((start + i * 4) >> 8));
        }
        break;
      case 1:
        for (int i = 0; i < 48; ++i) bytes.push_back(static_cast<std::uint8_t>(0xB8 + random.Next() % 8));
        break;
      case 2:
        bytes.insert(bytes.end(), 16 + random.Next() % 64, 0);
        break;
      default:
        for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<std::uint8_t>(random.Next()));
        break;
    }
  }
  bytes.resize(count);
  return bytes;
}

// Data full of the run-length stage's marker and of runs: single markers, a
// marker before a zero byte, runs of the marker itself, runs of other bytes
// from 2 to 700 long (longer than 255 needs repeated run groups), and runs
// that follow a marker.
Bytes MarkerBytes(std::size_t count, std::uint32_t seed) {
  Lcg random{seed};
  Bytes bytes;
  while (bytes.size() < count) {
    const std::uint8_t other = static_cast<std::uint8_t>('A' + random.Next() % 26);
    switch (random.Next() % 6) {
      case 0:
        bytes.push_back(0x90);
        break;
      case 1:
        bytes.push_back(0x90);
        bytes.push_back(0x00);
        break;
      case 2:
        bytes.insert(bytes.end(), 2 + random.Next() % 300, 0x90);
        break;
      case 3:
        bytes.insert(bytes.end(), 2 + random.Next() % 700, other);
        break;
      case 4:
        bytes.push_back(0x90);
        bytes.insert(bytes.end(), 3 + random.Next() % 20, other);
        break;
      default:
        for (int i = 0; i < 12; ++i) bytes.push_back(static_cast<std::uint8_t>(random.Next()));
        break;
    }
  }
  bytes.resize(count);
  return bytes;
}

// A large file of all three kinds in turn, with long stretches of noise that
// fill any dictionary.
Bytes LargeBytes(std::size_t count, std::uint32_t seed) {
  Lcg random{seed};
  Bytes bytes;
  for (std::uint32_t part = 0; bytes.size() < count; ++part) {
    Bytes piece;
    switch (part % 4) {
      case 0:
        piece = TextBytes(20000 + random.Next() % 20000, seed + part);
        break;
      case 1:
        piece = BinaryBytes(30000 + random.Next() % 20000, seed + part);
        break;
      case 2:
        piece = MarkerBytes(5000 + random.Next() % 5000, seed + part);
        break;
      default:
        for (int i = 0; i < 25000; ++i) piece.push_back(static_cast<std::uint8_t>(random.Next()));
        break;
    }
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  bytes.resize(count);
  return bytes;
}

struct DemoFile {
  std::string Name;
  Bytes Content;
  std::uint16_t Date;
  std::uint16_t Time;
};

// The demo that every method installs; the large file comes last.
const std::vector<DemoFile>& DemoFiles() {
  static const std::vector<DemoFile> files = {
      {"README.TXT", TextBytes(30000, 1), PackDosDate(1994, 3, 15), PackDosTime(10, 30, 0)},
      {"SHOW.EXE", BinaryBytes(70000, 2), PackDosDate(1993, 11, 2), PackDosTime(23, 59, 58)},
      {"MARKERS.DAT", MarkerBytes(60000, 3), PackDosDate(1980, 1, 1), PackDosTime(0, 0, 0)},
      {"EMPTY.TXT", {}, PackDosDate(1995, 6, 30), PackDosTime(12, 0, 2)},
      {"ONE.TXT", {'!'}, PackDosDate(2000, 2, 29), PackDosTime(7, 7, 8)},
      {"SLIDES.DAT", LargeBytes(900000, 4), PackDosDate(2007, 12, 31), PackDosTime(18, 45, 30)},
  };
  return files;
}

bool ZipMethod(std::uint16_t method) { return method >= 100; }

PackedMember Pack(std::uint16_t method, const DemoFile& file) {
  PackedMember member;
  member.Name = file.Name;
  member.Method = method;
  member.Packed = diskbuilder::PackWith(method, file.Content);
  member.Crc = ZipMethod(method) ? testing_support::Crc32(file.Content) : testing_support::Crc16(file.Content);
  member.ExpandedSize = static_cast<std::uint32_t>(file.Content.size());
  member.Date = file.Date;
  member.Time = file.Time;
  return member;
}

Bytes WriteArchive(std::uint16_t method, const std::vector<PackedMember>& members) {
  return ZipMethod(method) ? WriteZipArchive(members) : WriteArcArchive(members);
}

std::string ExpandingLine(const std::string& name) { return "Expanding " + name + " -  bytes remaining:       0"; }

void ExpectNormalEnd(const Installation& installation, const InstallRun& run, const std::string& lastName) {
  EXPECT_EQ(run.Outcome.ExitCode, 0) << Ending(run.Outcome);
  ASSERT_TRUE(run.HaveScreen) << run.Outcome.Output;
  EXPECT_EQ(StatusText(run, 20), ExpandingLine(lastName));
  EXPECT_EQ(WholeScreen(run).find("CRC mismatch"), std::string::npos) << WholeScreen(run);
  EXPECT_TRUE(installation.Finished());
}

// ---------------------------------------------------------------- archives built here

class EveryMethod : public testing::TestWithParam<std::uint16_t> {};

TEST_P(EveryMethod, InstallsEachFileByteForByteWithItsDateAndTime) {
  const std::uint16_t method = GetParam();
  std::vector<PackedMember> members;
  for (const DemoFile& file : DemoFiles()) members.push_back(Pack(method, file));
  const Installation installation(WriteArchive(method, members));
  const InstallRun run = installation.Run();
  ExpectNormalEnd(installation, run, DemoFiles().back().Name);
  for (const DemoFile& file : DemoFiles()) {
    SCOPED_TRACE(file.Name);
    const std::string path = installation.Installed(file.Name);
    const Bytes installed = ReadFileBytes(path);
    EXPECT_EQ(installed.size(), file.Content.size());
    EXPECT_TRUE(installed == file.Content) << "first difference at byte "
                                           << (std::mismatch(installed.begin(), installed.end(), file.Content.begin(),
                                                             file.Content.end())
                                                   .first -
                                               installed.begin());
    EXPECT_EQ(DosStamp(path), std::make_pair(file.Date, file.Time));
  }
}

// A member damaged in the middle of its data (three bytes flipped) between
// two sound ones: the one before stays installed, the damaged one is left
// with what its decoder made of it, the one after is never created.
TEST_P(EveryMethod, DamagedMemberEndsWithTheCrcWarning) {
  const std::uint16_t method = GetParam();
  const DemoFile before{"BEFORE.TXT", TextBytes(5000, 7), PackDosDate(1994, 1, 2), PackDosTime(3, 4, 6)};
  const DemoFile damaged{"DAMAGED.DAT", LargeBytes(120000, 8), PackDosDate(1994, 1, 2), PackDosTime(3, 4, 6)};
  const DemoFile after{"AFTER.TXT", TextBytes(5000, 9), PackDosDate(1994, 1, 2), PackDosTime(3, 4, 6)};
  struct Damage {
    const char* What;
    double Where;  // fraction of the packed data
  };
  // Near the start the damage reaches the trees of methods 11 and 106-109.
  const Damage damages[] = {{"middle", 0.5}, {"a quarter in", 0.25}, {"near the start", 0.0005}};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.What);
    PackedMember broken = Pack(method, damaged);
    ASSERT_GT(broken.Packed.size(), 1000u);
    const auto at = static_cast<std::size_t>(static_cast<double>(broken.Packed.size()) * damage.Where);
    broken.Packed[at] ^= 0x5A;
    broken.Packed[at + 1] ^= 0xFF;
    broken.Packed[at + 5] ^= 0x81;
    const Installation installation(WriteArchive(method, {Pack(method, before), broken, Pack(method, after)}));
    const InstallRun run = installation.Run();
    EXPECT_EQ(run.Outcome.ExitCode, 0) << Ending(run.Outcome);
    ASSERT_TRUE(run.HaveScreen) << run.Outcome.Output;
    EXPECT_EQ(StatusText(run, 20), kCrcWarning);
    EXPECT_EQ(ReadFileBytes(installation.Installed(before.Name)), before.Content);
    EXPECT_EQ(DosStamp(installation.Installed(before.Name)), std::make_pair(before.Date, before.Time));
    EXPECT_TRUE(fs::exists(installation.Installed(damaged.Name)));
    EXPECT_FALSE(fs::exists(installation.Installed(after.Name)));
    EXPECT_FALSE(installation.Finished());
  }
}

std::string MethodName(const testing::TestParamInfo<std::uint16_t>& info) {
  return "Method" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, testing::Values(10, 11, 101, 106, 107, 108, 109), MethodName);

// The method 10 demo exercises what the format's rules are about: both code
// formats and switches between them, width 13, the recycling sweep, and the
// run-length stage's runs, repeated runs and escapes.
TEST(Method10Demo, ExercisesEveryPartOfTheFormat) {
  method10_encoder::EncodeStats total;
  for (const DemoFile& file : DemoFiles()) {
    method10_encoder::EncodeStats stats;
    method10_encoder::Encode(file.Content, stats);
    total.Runs += stats.Runs;
    total.RepeatedRuns += stats.RepeatedRuns;
    total.Escapes += stats.Escapes;
    total.FlagFormatCodes += stats.FlagFormatCodes;
    total.OtherFormatCodes += stats.OtherFormatCodes;
    total.FormatSwitches += stats.FormatSwitches;
    total.MaxCodeBits = std::max(total.MaxCodeBits, stats.MaxCodeBits);
    total.RecycledEntries += stats.RecycledEntries;
  }
  EXPECT_GT(total.Runs, 0u);
  EXPECT_GT(total.RepeatedRuns, 0u);
  EXPECT_GT(total.Escapes, 0u);
  EXPECT_GT(total.FlagFormatCodes, 0u);
  EXPECT_GT(total.OtherFormatCodes, 0u);
  EXPECT_GT(total.FormatSwitches, 0u);
  EXPECT_EQ(total.MaxCodeBits, 13u);
  EXPECT_GT(total.RecycledEntries, 0u);
}

// ---------------------------------------------------------------- real archives

std::optional<Bytes> Corpus(const std::string& name) {
  const auto path = testing_support::CorpusFile(name);
  if (!path) return std::nullopt;
  return ReadFileBytes(*path);
}

// Every member installed has the recorded size, CRC-32, date and time.
void ExpectRecordedMembers(const Installation& installation, const std::vector<ArchiveMember>& members) {
  for (const ArchiveMember& member : members) {
    SCOPED_TRACE(member.Name);
    const std::string path = installation.Installed(member.Name);
    const Bytes installed = ReadFileBytes(path);
    EXPECT_EQ(installed.size(), member.ExpandedSize);
    EXPECT_EQ(testing_support::Crc32(installed), member.Crc);
    EXPECT_EQ(DosStamp(path), std::make_pair(member.Date, member.Time));
  }
}

TEST(RealArchives, InstallWithEveryRecordedCrc) {
  struct Case {
    const char* Name;
    std::uint16_t Method;  // of every member
    std::size_t Members;
  };
  const Case cases[] = {{"SHRINK1.ZIP", 101, 1}, {"IMPLODE1.ZIP", 109, 1}, {"IMPLODE.ZIP", 109, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto archive = Corpus(c.Name);
    if (!archive) GTEST_SKIP() << "corpus absent";
    const std::vector<ArchiveMember> members = testing_support::ReadZipMembers(*archive);
    ASSERT_EQ(members.size(), c.Members);
    for (const ArchiveMember& member : members) EXPECT_EQ(member.Method, c.Method) << member.Name;
    const Installation installation(*archive);
    const InstallRun run = installation.Run();
    ExpectNormalEnd(installation, run, members.back().Name);
    ExpectRecordedMembers(installation, members);
  }
}

// The two corpus archives that mix stored members (which the installer
// refuses) with shrunk or imploded ones: the packed members alone, with
// their recorded bytes, sizes, CRCs and stamps, in a ZIP-layout archive of
// their own. SHRUNK.ZIP holds eight shrunk members, IMPLODED.ZIP seven
// imploded ones; TEST.EXE (2,426,368 bytes) is among both.
TEST(RealArchives, PackedMembersOfTheMixedArchivesInstall) {
  struct Case {
    const char* Name;
    std::uint16_t Method;
    std::size_t Members;
  };
  const Case cases[] = {{"SHRUNK.ZIP", 101, 8}, {"IMPLODED.ZIP", 106, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto archive = Corpus(c.Name);
    if (!archive) GTEST_SKIP() << "corpus absent";
    std::vector<ArchiveMember> kept;
    std::vector<PackedMember> members;
    for (const ArchiveMember& member : testing_support::ReadZipMembers(*archive)) {
      if (member.Method != c.Method) continue;
      kept.push_back(member);
      members.push_back({member.Name, member.Method, member.Data, member.Crc, member.ExpandedSize, member.Date,
                         member.Time});
    }
    ASSERT_EQ(members.size(), c.Members);
    const Installation installation(WriteZipArchive(members));
    const InstallRun run = installation.Run();
    ExpectNormalEnd(installation, run, kept.back().Name);
    ExpectRecordedMembers(installation, kept);
  }
}

// ZIP method 8 is numbered 108 and reaches the methods 106-109 decoder,
// which reads deflate data as trees and codes of its own: the CRC test must
// catch it, with no crash and no hang. First the whole archive (its first
// member), then each such member alone.
TEST(RealArchives, DeflateDataNumbered108EndsWithTheCrcWarning) {
  const auto archive = Corpus("DEFLATED.ZIP");
  if (!archive) GTEST_SKIP() << "corpus absent";
  {
    const Installation installation(*archive);
    const InstallRun run = installation.Run();
    EXPECT_EQ(run.Outcome.ExitCode, 0) << Ending(run.Outcome);
    ASSERT_TRUE(run.HaveScreen) << run.Outcome.Output;
    EXPECT_EQ(StatusText(run, 20), kCrcWarning);
    EXPECT_TRUE(fs::exists(installation.Installed("TEST.ANS")));
    EXPECT_FALSE(installation.Finished());
  }
  std::size_t deflated = 0;
  for (const ArchiveMember& member : testing_support::ReadZipMembers(*archive)) {
    if (member.Method != 108) continue;
    SCOPED_TRACE(member.Name);
    ++deflated;
    const Installation installation(WriteZipArchive(
        {{member.Name, member.Method, member.Data, member.Crc, member.ExpandedSize, member.Date, member.Time}}));
    const InstallRun run = installation.Run();
    EXPECT_EQ(run.Outcome.ExitCode, 0) << Ending(run.Outcome);
    ASSERT_TRUE(run.HaveScreen) << run.Outcome.Output;
    EXPECT_EQ(StatusText(run, 20), kCrcWarning);
  }
  EXPECT_EQ(deflated, 8u);
}

}  // namespace
