// End to end: demo floppies as their users had them. The disk programs'
// files (the three programs and the overlay they run) take at most 640 KB
// together and carry no symbols or debugging information, so that a
// 1.44 MB floppy keeps about 800 KB for the demo; the builder's
// floppy of a 300 KB demo installs from its image; the sample image is a
// 1.44 MB floppy. And INSTALL, typed at the machine's command interpreter on
// the disk's drive (A:, then INSTALL), installs the demo and then starts it
// through the launch batch, which deletes itself; a second INSTALL installs
// into the next numbered directory: on the sample disk as a directory and as
// its image, and on the builder's disk as a directory and as its image.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "programs/disk_programs.h"
#include "tests/common/disk_images.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ImageTools;
using testing_support::ProgramOutcome;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Every file of the programs: the three programs and the overlay.
const auto& kDiskPrograms = disk_programs::kDiskFiles;
constexpr std::uintmax_t kProgramsBudget = 640 * 1024;  // bytes, all the files together

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Bytes that no method packs smaller.
Bytes Noise(std::size_t size) {
  Bytes data(size);
  std::uint32_t seed = 23;
  for (auto& byte : data) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return data;
}

// A file's modification time set to a local time of the test's choosing.
void Stamp(const std::string& path, const char* when) {
  std::tm local{};
  ASSERT_NE(::strptime(when, "%Y-%m-%d %H:%M:%S", &local), nullptr) << when;
  local.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The names of an ELF file's sections.
std::set<std::string> SectionNames(const std::string& path) {
  const Bytes file = testing_support::ReadFileBytes(path);
  std::set<std::string> names;
  const auto read = [&](std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    if (at + size <= file.size()) std::memcpy(&value, file.data() + at, size);  // little-endian, as the host
    return value;
  };
  if (file.size() < 64 || std::memcmp(file.data(), "\x7F" "ELF\x02", 5) != 0) return names;
  const std::uint64_t sections = read(0x28, 8);
  const std::uint64_t entrySize = read(0x3A, 2);
  const std::uint64_t count = read(0x3C, 2);
  const std::uint64_t namesIndex = read(0x3E, 2);
  const std::uint64_t strings = read(sections + namesIndex * entrySize + 0x18, 8);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t name = strings + read(sections + k * entrySize, 4);
    std::string text;
    for (std::uint64_t at = name; at < file.size() && file[at] != 0; ++at) text += static_cast<char>(file[at]);
    names.insert(text);
  }
  return names;
}

#define REQUIRE_DISK_PROGRAMS()                                                            \
  if (!DEPLOYR_SMALL_DISK_PROGRAMS)                                                        \
  GTEST_SKIP() << "a sanitizer build's programs are its own, larger ones: no disk programs"

#define REQUIRE_MTOOLS() \
  if (!testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed"

TEST(DemoFloppy, TheDiskProgramsTakeAtMost640KBWithoutSymbolsOrDebuggingInformation) {
  REQUIRE_DISK_PROGRAMS();
  std::uintmax_t total = 0;
  for (const char* program : kDiskPrograms) {
    SCOPED_TRACE(program);
    const std::string path = BuiltProgram(std::string("disk/") + program);
    total += fs::file_size(path);
    const std::set<std::string> sections = SectionNames(path);
    ASSERT_TRUE(sections.count(".text")) << "not an ELF program";
    EXPECT_FALSE(sections.count(".symtab"));
    for (const std::string& name : sections) EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
  }
  // The build's interpreter in bin/ is the disk's, with the overlay beside it.
  for (const char* copy : {"command", disk_programs::kOverlayFile}) {
    EXPECT_TRUE(testing_support::ReadFileBytes(BuiltProgram(std::string("bin/") + copy)) ==
                testing_support::ReadFileBytes(BuiltProgram(std::string("disk/") + copy)))
        << copy;
  }
  if (!DEPLOYR_DISK_PROGRAMS_BUDGET) {
    GTEST_SKIP() << "the 640 KB are the default configuration's (g++, RelWithDebInfo); this build's programs take "
                 << total << " bytes";
  }
  EXPECT_LE(total, kProgramsBudget);
}

// The builder's floppy of a 300 KB demo (that no method packs smaller), with
// the build's disk programs, as mkdemodisk takes them by default: without a
// size the smallest floppy that holds it, a 1.2 MB one; as a 1.44 MB floppy,
// its starter installs the demo from the image.
TEST(DemoFloppy, ABuildersFloppyOfA300KBDemoInstallsFromItsImage) {
  REQUIRE_DISK_PROGRAMS();
  REQUIRE_MTOOLS();
  TempDir work;
  const ImageTools tools;
  fs::create_directories(work / "demo");
  fs::create_directories(work / "c");
  fs::create_directories(work / "tmp");
  WriteFileBytes(work / "demo/DEMO.BAT", Text("@echo off\r\necho The 300 KB demo\r\n"));
  WriteFileBytes(work / "demo/DATA.BIN", Noise(300 * 1024));
  for (const char* name : {"demo/DEMO.BAT", "demo/DATA.BIN"}) Stamp(work / name, "2001-02-03 12:34:56");
  const auto build = [&](const std::vector<std::string>& size, const std::string& image) {
    std::vector<std::string> arguments = {"--name", "DEMO", "--floppy", image};
    arguments.insert(arguments.end(), size.begin(), size.end());
    arguments.push_back(work / "demo");
    return testing_support::RunHostTool(BuiltProgram("bin/mkdemodisk"), arguments);
  };
  const ProgramOutcome smallest = build({}, work / "smallest.img");
  ASSERT_EQ(smallest.ExitCode, 0) << testing_support::Ending(smallest);
  EXPECT_NE(smallest.Output.find("(a 1.2M floppy)"), std::string::npos) << smallest.Output;
  EXPECT_EQ(fs::file_size(work / "smallest.img"), 1228800u);

  const std::string image = work / "demo.img";
  const ProgramOutcome written = build({"--floppy-size", "1.44M"}, image);
  ASSERT_EQ(written.ExitCode, 0) << testing_support::Ending(written);
  EXPECT_EQ(fs::file_size(image), 1474560u);
  // The programs on it with the overlay, byte for byte the build's.
  std::uintmax_t programs = 0;
  for (const char* program : kDiskPrograms) {
    std::string upper = program;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string onImage = tools.Content(image, "::/" + upper);
    EXPECT_TRUE(onImage == testing_support::ReadFileText(BuiltProgram(std::string("disk/") + program))) << program;
    programs += onImage.size();
  }
  if (DEPLOYR_DISK_PROGRAMS_BUDGET) {
    EXPECT_LE(programs, kProgramsBudget);
  }

  testing_support::ProgramRun starter;
  starter.Program = BuiltProgram("disk/starter");
  starter.Environment = {"DOS_DRIVES=A=" + image + ";C=" + (work / "c"), "TMPDIR=" + (work / "tmp")};
  starter.Keys = "C";
  starter.TimeoutSeconds = 60;
  const ProgramOutcome installed = testing_support::RunProgram(starter);
  ASSERT_EQ(installed.ExitCode, 0) << testing_support::Ending(installed);
  EXPECT_TRUE(testing_support::ReadFileBytes(work / "c/DEMO/DATA.BIN") == Noise(300 * 1024));
  EXPECT_EQ(tools.Content(image, "::/ZEPHYR_Q.BAT"),
            "@echo off\r\nC:\\\r\nchdir C:\\DEMO\r\ncommand /cDEMO\r\ndel A:\\zephyr_q.bat");
}

TEST(DemoFloppy, TheSampleImageIsA144MBFloppy) {
  REQUIRE_DISK_PROGRAMS();
  REQUIRE_MTOOLS();
  TempDir work;
  const std::string image = work / "disk.img";
  fs::copy_file(BuiltProgram("disk.img"), image);
  EXPECT_EQ(fs::file_size(image), 1474560u);
  const ImageTools tools;
  mtools::Geometry geometry;
  ASSERT_TRUE(mtools::ParseGeometry(tools.Run("minfo", {"-i", image, "::"}), geometry));
  EXPECT_EQ(geometry.FileSystemBytes(), 1474560u);
  EXPECT_EQ(tools.Content(image, "::/INSTALL.BAT"), "@echo off\r\nstarter\r\nA:\r\nzephyr_q\r\n");
}

// --- INSTALL at the prompt --------------------------------------------------

// A demo disk in drive A: a host directory, or a floppy image.
struct DemoDisk {
  std::string DriveA;  // what DOS_DRIVES maps A: to
  std::string Image;   // the image, or empty
  std::string Demo;    // the demo's name
  std::string Shows;   // a line that the demo shows
};

// INSTALL typed at the interpreter's prompt on the disk's drive, C chosen at
// the installer's drive prompt, then EXIT: the run, headless.
ProgramOutcome TypeInstall(const DemoDisk& disk, const std::string& c, const std::string& tmp) {
  testing_support::ProgramRun command;
  command.Program = BuiltProgram("disk/command");
  command.Environment = {"DOS_DRIVES=A=" + disk.DriveA + ";C=" + c, "TMPDIR=" + tmp};
  command.Keys = "A:\rINSTALL\rC\rexit\r";
  command.TimeoutSeconds = 60;
  return testing_support::RunProgram(command);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The disk's files (a directory's, or the image's listing).
std::vector<std::string> DiskFiles(const ImageTools& tools, const DemoDisk& disk) {
  std::vector<std::string> names;
  if (disk.Image.empty()) {
    for (const auto& entry : fs::recursive_directory_iterator(disk.DriveA)) {
      names.push_back(fs::relative(entry.path(), disk.DriveA).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  for (const std::string& line : tools.Listing(disk.Image)) {
    if (line.find("bytes free") == std::string::npos) names.push_back(line);
  }
  return names;
}

void ExpectInstallInstallsAndStartsTheDemo(const DemoDisk& disk) {
  TempDir c, tmp;
  const ImageTools tools;
  const std::vector<std::string> before = DiskFiles(tools, disk);
  for (const std::string& directory : {disk.Demo, disk.Demo + "1"}) {
    SCOPED_TRACE(directory);
    const ProgramOutcome run = TypeInstall(disk, c.Path, tmp.Path);
    ASSERT_EQ(run.ExitCode, 0) << testing_support::Ending(run);
    EXPECT_TRUE(fs::exists(c / (directory + "/" + disk.Demo + ".BAT")));
    EXPECT_TRUE(fs::exists(c / (directory + ".bat")));
    // The launch batch ran the demo once, from the demo directory it made
    // current, and is gone: the disk holds what it held before.
    EXPECT_EQ(Occurrences(run.Output, disk.Shows), 1u) << run.Output;
    EXPECT_NE(run.Output.find("C:\\" + directory + ">exit"), std::string::npos) << run.Output;
    EXPECT_EQ(DiskFiles(tools, disk), before);
    EXPECT_TRUE(fs::is_empty(tmp.Path));
  }
}

TEST(DemoFloppy, InstallAtThePromptOnTheSampleDiskInstallsAndStartsTheDemo) {
  TempDir work;
  const DemoDisk directory{work / "floppy", "", "SHOW", "SHOW - the sample demo of the demo-disk installer"};
  fs::copy(BuiltProgram("disk"), directory.DriveA, fs::copy_options::recursive);
  {
    SCOPED_TRACE("the sample disk as a directory");
    ExpectInstallInstallsAndStartsTheDemo(directory);
  }
  if (!testing_support::HaveMtools() || !fs::exists(BuiltProgram("disk.img"))) {
    GTEST_SKIP() << "no sample image (a sanitizer build makes none; mtools makes it)";
  }
  const std::string image = work / "disk.img";
  fs::copy_file(BuiltProgram("disk.img"), image);
  SCOPED_TRACE("the sample image");
  ExpectInstallInstallsAndStartsTheDemo({image, image, directory.Demo, directory.Shows});
}

TEST(DemoFloppy, InstallAtThePromptOnABuildersDiskInstallsAndStartsTheDemo) {
  TempDir work;
  fs::create_directories(work / "demo");
  WriteFileBytes(work / "demo/HELLO.BAT", Text("@echo off\r\necho Hello from the builder's demo\r\n"));
  Stamp(work / "demo/HELLO.BAT", "1999-12-31 08:15:02");
  std::vector<std::string> arguments = {"--name", "HELLO", work / "demo", work / "disk"};
  const bool images = testing_support::HaveMtools() && DEPLOYR_SMALL_DISK_PROGRAMS;
  if (images) arguments.insert(arguments.begin(), {"--floppy", work / "hello.img"});
  const ProgramOutcome written = testing_support::RunHostTool(BuiltProgram("bin/mkdemodisk"), arguments);
  ASSERT_EQ(written.ExitCode, 0) << testing_support::Ending(written);
  const DemoDisk directory{work / "disk", "", "HELLO", "Hello from the builder's demo"};
  {
    SCOPED_TRACE("the builder's disk as a directory");
    ExpectInstallInstallsAndStartsTheDemo(directory);
  }
  if (!images) GTEST_SKIP() << "no floppy image (mtools is not installed, or a sanitizer build's programs fit none)";
  SCOPED_TRACE("the builder's floppy image");
  ExpectInstallInstallsAndStartsTheDemo({work / "hello.img", work / "hello.img", "HELLO", directory.Shows});
}

}  // namespace
