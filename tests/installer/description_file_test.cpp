// The install description file, read in process from a real file on an
// emulated drive A: line ends, Ctrl-Z, long lines, the archive line's two
// spellings, the name, and every form of the space line.
#include <gtest/gtest.h>

#include "installer/description_file.h"
#include "platform/dos/runtime.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"
#include "tests/installer/deployr_run.h"

namespace installer_testing {
namespace {

using testing_support::DriveSpec;
using testing_support::ScopedMachine;
using testing_support::TempDir;

constexpr int kNoArchive = -1;

struct Outcome {
  std::string Name;
  int Megabytes = 0;  // kNoArchive when the program ended
  int ExitCode = 0;
};

Outcome Read(const std::string& bytes) {
  TempDir a;
  WriteBytes(a / "ZEPHYR_Q.INC", bytes);
  ScopedMachine machine({DriveSpec('A', a.Path)});
  Outcome outcome;
  std::int32_t megabytes = 2;
  try {
    outcome.Name = std::string(ReadInstallDescription(1, megabytes).View());
    outcome.Megabytes = megabytes;
  } catch (const runtime::ProgramEnd& end) {
    outcome.Megabytes = kNoArchive;
    outcome.ExitCode = end.ExitCode;
  }
  return outcome;
}

std::string Printable(const std::string& bytes) {
  std::string text;
  for (char c : bytes.substr(0, 60)) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : "<" + std::to_string(byte) + ">";
  }
  return bytes.size() > 60 ? text + "..." : text;
}

struct Case {
  std::string Bytes;
  std::string Name;
  int Megabytes;
};

void Check(const Case& c) {
  const Outcome outcome = Read(c.Bytes);
  EXPECT_EQ(outcome.Megabytes, c.Megabytes) << Printable(c.Bytes);
  if (c.Megabytes == kNoArchive) {
    EXPECT_EQ(outcome.ExitCode, 99) << Printable(c.Bytes);
  } else {
    EXPECT_EQ(outcome.Name, c.Name) << Printable(c.Bytes);
  }
}

TEST(DescriptionFile, ArchiveLineAndName) {
  const Case cases[] = {
      {"DEMO.PAK\r\n3\r\nextra\r\n", "DEMO", 3},
      {"Welcome\r\nSHOW.pak\r\n", "SHOW", 2},               // the last line: parsed itself, no number
      {"Welcome\r\nSHOW.pak", "SHOW", 2},                   // without a line end
      {"README.TXT lists DEMO.PAK\r\n5\r\n", "README", 5},  // the name ends at the first "."
      {"Demo.Pak\r\n3\r\nDEMO.PAK\r\n4\r\n", "DEMO", 4},    // mixed case does not count
      {"demo.pAK\r\nX.PAK\r\n6\r\n", "X", 6},
      {"  SHOW.PAK\r\n3\r\n", "  SHOW", 3},                 // nothing is trimmed
      {".PAK\r\n3\r\n", "", 3},                             // an empty name
      {"MY.DEMO.PAK\r\n3\r\n", "MY", 3},
      {"DEMO.PAK\r\n3\r\nOTHER.PAK\r\n9\r\n", "DEMO", 3},   // lines after the space line are never read
      {"", "", kNoArchive},                                 // an empty file
      {"Welcome\r\nnothing here\r\n", "", kNoArchive},
      {"Demo.Pak\r\n3\r\n", "", kNoArchive},
  };
  for (const Case& c : cases) Check(c);
}

TEST(DescriptionFile, LineEndsAndCtrlZ) {
  const Case cases[] = {
      {"A\rDEMO.PAK\r7\r", "DEMO", 7},             // CR alone ends a line
      {"DEMO.PAK\r\n7", "DEMO", 7},                // the last line without a line end
      {"DEMO.PAK\r\n\n7\r\n", "DEMO", 2},          // only one LF belongs to the line end
      {"DEMO.PAK\r\r\n7\r\n", "DEMO", 2},          // the space line is the empty one
      {"DEMO.PAK\n7\n", "DEMO", 2},                // a lone LF is part of the line: one line only
      {"X\nDEMO.PAK\r\n7\r\n", "X\nDEMO", 7},
      {"DEMO.PAK\r\n8\x1a" "9\r\n", "DEMO", 8},    // Ctrl-Z ends the text
      {"DEMO.PAK\r\n\x1a" "8\r\n", "DEMO", 2},     // nothing after the archive line
      {"Intro\r\n\x1a" "DEMO.PAK\r\n3\r\n", "", kNoArchive},
      {"\x1a" "DEMO.PAK\r\n", "", kNoArchive},
  };
  for (const Case& c : cases) Check(c);
}

TEST(DescriptionFile, LinesOver255CharactersAreCut) {
  const std::string z260(260, 'z');
  const Case cases[] = {
      // ".PAK" beyond the 255th character is skipped with the rest of the line.
      {z260 + ".PAK\r\nSHOW.PAK\r\n5\r\n", "SHOW", 5},
      {std::string(600, 'y') + "\r\nSHOW.PAK\r\n5\r\n", "SHOW", 5},
      // Exactly 255 characters keep their ".PAK"; 256 lose the "K".
      {std::string(251, 'n') + ".PAK\r\n4\r\n", std::string(251, 'n'), 4},
      {std::string(252, 'n') + ".PAK\r\nSHOW.PAK\r\n4\r\n", "SHOW", 4},
      // An archive line over 255 characters: the next line is still the space line.
      {"LONG.PAK" + std::string(400, 'x') + "\r\n6\r\n", "LONG", 6},
      // A space line over 255 characters is malformed.
      {"DEMO.PAK\r\n" + std::string(300, '0') + "7\r\n", "DEMO", 2},
  };
  for (const Case& c : cases) Check(c);
}

TEST(DescriptionFile, SpaceLineForms) {
  const struct {
    const char* Line;
    int Megabytes;
  } lines[] = {
      {"3", 3},           {" 4", 4},          {"   4", 4},        {"4 ", 2},        {"4MB", 2},
      {"0", 2},           {"-4", 2},          {"+4", 4},          {"$A", 10},       {"$a", 10},
      {"$1F", 31},        {"+$A", 10},        {"-$A", 2},         {"$", 2},         {"+", 2},
      {"", 2},            {"   ", 2},         {"\t4", 2},         {"4\t", 2},       {"0004", 4},
      {"1e3", 2},         {"$G", 2},          {"4 4", 2},         {"2147483647", 2147483647},
      {"2147483648", 2},  {"-2147483648", 2}, {"99999999999999999999", 2},         {"$7FFFFFFF", 2147483647},
      {"$80000000", 2},   {"$FFFFFFFF", 2},   {"00000000000000000000012", 12},
  };
  for (const auto& line : lines) Check({std::string("DEMO.PAK\r\n") + line.Line + "\r\n", "DEMO", line.Megabytes});
  // A missing space line leaves the default.
  Check({"DEMO.PAK\r\n", "DEMO", 2});
  Check({"DEMO.PAK", "DEMO", 2});
}

TEST(DescriptionFile, MissingFileIsTheRunTimesReport) {
  TempDir a;
  ScopedMachine machine({DriveSpec('A', a.Path)});
  std::int32_t megabytes = 2;
  try {
    ReadInstallDescription(1, megabytes);
    FAIL() << "returned without a file";
  } catch (const runtime::ProgramEnd& end) {
    EXPECT_EQ(end.ExitCode, 2);  // DOS: file not found
  }
}

}  // namespace
}  // namespace installer_testing
