// End to end: disks written by the real mkdemodisk install through the real
// starter, the machine's own command interpreter and deployr, run headless;
// the installed files equal the demo's sources. Also the two tools' command
// lines as a person meets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tools/diskbuilder/disk_builder.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::DosTimeAsLocal;
using testing_support::ModificationTime;
using testing_support::ProgramOutcome;
using testing_support::ReadFileBytes;
using testing_support::RunHostTool;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Copies the characters one for one with no terminating zero, so Text("MZ") is exactly two bytes
// and can be compared directly with what ReadFileBytes returns.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Demo files that exercise the methods: text, noise, a file of several
// 32768-byte blocks, an empty file.
std::vector<std::pair<std::string, Bytes>> DemoFiles() {
  // Highly repetitive text. The sentence is 43 bytes and is always added whole, so the loop stops
  // after 698 rounds at 30014 bytes, still below one 32768-byte block.
  Bytes slides;
  while (slides.size() < 30000) {
    for (char c : std::string("Slide: the product, its price, its makers. ")) slides.push_back(static_cast<std::uint8_t>(c));
  }
  Bytes noise(5000);
  // The fixed seed makes the noise the same on every run, so a failure can be repeated. The 32-bit
  // product wraps, and only the top byte of each state is kept: the first state is 5 * 1664525 +
  // 1013904223 = 1022226848, which gives the byte 60.
  std::uint32_t seed = 5;
  for (auto& byte : noise) byte = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  Bytes data;
  // Mixes long runs with short changing pieces until at least 150000 bytes exist, which spreads
  // the file over five 32768-byte blocks.
  for (std::uint32_t i = 0; data.size() < 150000; ++i) {
    // Every third round adds a run of 50 to 249 equal bytes; i = 3 adds 53 bytes of value 3.
    if (i % 3 == 0) data.insert(data.end(), 50 + i % 200, static_cast<std::uint8_t>(i));
    // The shifted term keeps this byte from simply repeating every 256 rounds. The cast keeps the
    // low eight bits: i = 40 gives 280 + 1 = 281, stored as 25.
    data.push_back(static_cast<std::uint8_t>(i * 7 + (i >> 5)));
    for (char c : std::to_string(i)) data.push_back(static_cast<std::uint8_t>(c));
  }
  // ÄBC.TXT: a code page 437 name in its host (UTF-8) form, installed under the same host name.
  return {{"SHOW.BAT", Text("@echo off\r\ntype SLIDES.TXT\r\n")},
          {"SLIDES.TXT", slides},
          {"NOISE.BIN", noise},
          {"DATA.BIN", data},
          {"EMPTY.DAT", {}},
          {"ÄBC.TXT", Text("Ä is 8Eh in code page 437.\r\n")}};
}

// One mkdemodisk run. The fields are strings because they go onto its command line unchanged.
struct InstallCase {
  const char* Layout;
  const char* Method;
  const char* Image;  // "" for none
};

TEST(DemoDiskInstall, DisksOfEveryMethodAndLayoutInstallThroughStarterAndDeployr) {
  // Each arc method runs both without and with an image size. The zip rows have none, because
  // mkdemodisk refuses --image with that layout, as the command line test below checks.
  const std::vector<InstallCase> cases = {
      {"arc", "2", ""},    {"arc", "10", ""},     {"arc", "11", ""},     {"arc", "best", ""},
      {"arc", "2", "1124"}, {"arc", "10", "1536"}, {"arc", "11", "700"}, {"arc", "best", "1124"},
      {"zip", "101", ""},  {"zip", "106", ""},    {"zip", "107", ""},    {"zip", "108", ""},
      {"zip", "109", ""},  {"zip", "best", ""},
  };
  // Built once and used twice: as the sources written to disk and as the bytes expected after
  // installation.
  const auto files = DemoFiles();
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(std::string(c.Layout) + " " + c.Method + (c.Image[0] ? std::string(" image ") + c.Image : ""));
    // A new directory for each case, so files installed by one method cannot satisfy the checks of
    // the next.
    TempDir work;
    fs::create_directory(work / "demo");
    fs::create_directory(work / "aux");
    fs::create_directory(work / "harddisk");
    for (const auto& [name, bytes] : files) WriteFileBytes(work / ("demo/" + name), bytes);
    WriteFileBytes(work / "aux/README.TXT", Text("Thank you for watching.\r\n"));

    std::vector<std::string> build = {"--name", "Show",  "--layout",   c.Layout,     "--method",
                                      c.Method, "--aux", work / "aux", "--programs", BuiltProgram("disk")};
    // The option is left out entirely when there is no image; an empty string would still be
    // passed as an argument. It has to go in before the two folders, which are added last.
    if (c.Image[0] != '\0') build.insert(build.end(), {"--image", c.Image});
    build.insert(build.end(), {work / "demo", work / "disk"});
    const ProgramOutcome built = RunHostTool(BuiltProgram("bin/mkdemodisk"), build);
    // A failed ASSERT leaves the whole test, so the remaining cases do not run; the trace above
    // names the case that stopped it.
    ASSERT_EQ(built.ExitCode, 0) << built.Output;

    // The two host folders stand in for DOS drives: the built disk is A and the empty hard disk
    // folder is C.
    const ProgramOutcome installed = testing_support::RunProgram(
        work / "disk/starter", {}, {"DOS_DRIVES=A=" + work / "disk" + ";C=" + work / "harddisk"}, "C");
    ASSERT_EQ(installed.ExitCode, 0) << installed.Output;
    // The name was given as "Show", but the folder is expected in capitals, which matters on a
    // case-sensitive host.
    const std::string target = work / "harddisk/SHOW";
    ASSERT_TRUE(fs::is_directory(target)) << installed.Output;
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::exists(target + "/" + name)) << installed.Output;
      // Compared inside EXPECT_TRUE so that a mismatch prints the short message instead of the
      // contents of both files.
      EXPECT_TRUE(ReadFileBytes(target + "/" + name) == bytes) << "installed bytes differ";
      // The installer stamps each member with its header's DOS time, which the builder took from the source.
      std::uint16_t date = 0;
      std::uint16_t time = 0;
      // DOS times count in steps of two seconds, so the source's own time may not be
      // representable. Packing it and converting it back gives the time the installed file can
      // really carry.
      diskbuilder::PackDosDateTime(ModificationTime(work / ("demo/" + name)), date, time);
      EXPECT_EQ(ModificationTime(target + "/" + name), DosTimeAsLocal(date, time));
    }
    EXPECT_EQ(ReadFileBytes(target + "/SHOW.DFL"), Text("Removal marker of the SHOW demo\r\n"));
    EXPECT_EQ(ReadFileBytes(target + "/README.TXT"), Text("Thank you for watching.\r\n"));
    EXPECT_TRUE(fs::exists(target + "/Deinstal.bat"));
    EXPECT_TRUE(fs::exists(work / "harddisk/SHOW.bat"));
    EXPECT_TRUE(fs::exists(work / "disk/zephyr_q.bat"));  // the launch batch, in the source root
    // These messages fail the case even when the exit code was 0.
    EXPECT_EQ(installed.Output.find("CRC mismatch"), std::string::npos) << installed.Output;
    EXPECT_EQ(installed.Output.find("cannot expand"), std::string::npos) << installed.Output;
  }
}

TEST(DemoDiskInstall, TheToolsCommandLines) {
  const std::string mkdemodisk = BuiltProgram("bin/mkdemodisk");
  const std::string arctest = BuiltProgram("bin/arctest");
  ProgramOutcome outcome;

  TempDir work;
  fs::create_directory(work / "demo");
  WriteFileBytes(work / "demo/DEMO.EXE", Text("MZ"));
  // Message need only occur somewhere in the output. In the table, exit code 2 goes with arguments
  // that are wrong in themselves, and 1 with a well-formed command that cannot be carried out.
  const struct {
    std::vector<std::string> Arguments;
    int ExitCode;
    const char* Message;
  } cases[] = {
      {{}, 2, "no demo name given"},
      {{"--name", "X", work / "demo"}, 2, "a DEMO_DIR and a DISK_DIR are needed"},
      {{"--name", "X", "--method", "10", "--layout", "zip", "a", "b"},
       2,
       "method 10 does not belong to the ZIP layout"},
      {{"--name", "X", "--method", "101", "a", "b"}, 2, "method 101 does not belong to the ARC layout"},
      {{"--name", "X", "--method", "3", "a", "b"}, 2, "method 3 is no method of either layout"},
      {{"--name", "X", "--space", "0", "a", "b"}, 2, "--space takes a whole number of megabytes from 1 to 2147"},
      {{"--name", "X", "--space", "3000", "a", "b"}, 2, "--space 3000 asks for more than any DOS drive offers"},
      {{"--name", "X", "--layout", "zip", "--image", "100", "a", "b"}, 2, "--image goes with the ARC layout only"},
      {{"--name", "X", "--layout", "tar", "a", "b"}, 2, "--layout is arc or zip"},
      {{"--name", "X", "--image", "12", "a", "b"}, 2, "--image SIZE takes 28 bytes or more"},
      {{"--name", "X", "--frob", "a", "b"}, 2, "unknown option --frob"},
      {{"--name", "DEMONSTRATION", work / "demo", work / "disk"},
       1,
       "the demo name DEMONSTRATION has more than 8 characters"},
      {{"--name", "DEMO", "--programs", work / "none", work / "demo", work / "disk"}, 1, "cannot find the program"},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const std::string& argument : c.Arguments) words += " " + argument;
    outcome = RunHostTool(mkdemodisk, c.Arguments);
    EXPECT_EQ(outcome.ExitCode, c.ExitCode) << words << "\n" << outcome.Output;
    EXPECT_NE(outcome.Output.find(c.Message), std::string::npos) << words << "\n" << outcome.Output;
  }
  // Must stay ahead of the successful build below, which creates this folder. It shows that the
  // refused commands naming it left nothing behind.
  EXPECT_FALSE(fs::exists(work / "disk"));

  // The demo folder as its own disk folder: refused, with --force too, and every file stays.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--name", "MYDEMO", "--force", work / "demo", work / "demo"},
        std::vector<std::string>{"--name", "MYDEMO", "--force", work / "demo", work.Path}}) {
    // The first pair names the demo folder itself as the disk, the second its parent directory;
    // both must be refused with the same words.
    outcome = RunHostTool(mkdemodisk, arguments);
    EXPECT_EQ(outcome.ExitCode, 1) << outcome.Output;
    EXPECT_NE(outcome.Output.find("the demo folder"), std::string::npos) << outcome.Output;
    EXPECT_TRUE(ReadFileBytes(work / "demo/DEMO.EXE") == Text("MZ"));
  }

  // The default programs folder is the build's disk folder.
  outcome = RunHostTool(mkdemodisk, {"--name", "demo", work / "demo", work / "disk"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
  EXPECT_TRUE(ReadFileBytes(work / "disk/deployr") == ReadFileBytes(BuiltProgram("disk/deployr")));
  // The lower-case name "demo" yields DEMO.exe. The demo folder holds a single file, so the second
  // member counted below is one the builder added.
  outcome = RunHostTool(arctest, {"test", work / "disk/DEMO.exe"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
  EXPECT_NE(outcome.Output.find("Summary: 2 OK, 0 failed, 0 not supported, of 2 members"), std::string::npos)
      << outcome.Output;
}

}  // namespace
