// The demo-disk builder's floppy images: every size, the files under their
// DOS names with their content and times, beside the disk directory or
// instead of it; without a size the smallest floppy that holds the disk;
// refused (leaving nothing, saying by how much) when the files do not fit,
// or when the image exists; the command line. Read back with mtools;
// skipped without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/common/disk_images.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tools/diskbuilder/disk_builder.h"
#include "tools/diskbuilder/floppy_image.h"

namespace {

using testing_support::ImageTools;
using testing_support::ReadFileText;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, so inside a
// helper function it would leave only the helper and the test would go on.
#define REQUIRE_MTOOLS() \
  if (!testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed"

// The bytes of the text without a closing zero, so a file written from them is exactly as long as
// the text, with each \r\n kept as two bytes.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A demo, an auxiliary folder and small stand-ins for the programs (the
// three of the size asked for, the overlay's of 100 bytes).
struct Workshop {
  // Dir must stay declared before Out: members are initialised in the order of their declaration,
  // and Out is made from Dir.
  TempDir Dir;
  std::string Out = Dir / "out";
  explicit Workshop(std::size_t programBytes = 100) {
    // The inputs and the results have folders of their own, so that Left() sees what a build wrote
    // and none of what it read.
    for (const char* dir : {"demo", "aux", "programs", "out"}) fs::create_directory(Dir / dir);
    // Each program is filled with a letter of its own, which lets a test tell from the content
    // that no two were swapped.
    WriteFileBytes(Dir / "programs/starter", Bytes(programBytes, 's'));
    WriteFileBytes(Dir / "programs/deployr", Bytes(programBytes, 'd'));
    WriteFileBytes(Dir / "programs/command", Bytes(programBytes, 'c'));
    WriteFileBytes(Dir / "programs/DEPLOYR.OVL", Bytes(100, 'o'));
    WriteFileBytes(Dir / "demo/SHOW.BAT", Text("@echo off\r\ntype SLIDES.TXT\r\n"));
    WriteFileBytes(Dir / "demo/slides.txt", Text("Slide 1\r\n"));
    WriteFileBytes(Dir / "aux/README.TXT", Text("read me\r\n"));
  }
  // Options for an image alone: Target and FloppyKilobytes keep their defaults, and a test that
  // wants the disk directory too, or a given size, sets them on its copy.
  diskbuilder::DiskOptions Options() const {
    diskbuilder::DiskOptions options;
    options.DemoDir = Dir / "demo";
    options.AuxDir = Dir / "aux";
    options.DemoName = "show";
    options.ProgramsDir = Dir / "programs";
    options.FloppyImage = Out + "/show.img";
    return options;
  }
  // The names directly in the output folder; a disk directory counts as one name, whatever it
  // holds. Sorted, because directory_iterator gives no particular order and the tests compare
  // whole lists.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Out)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// For the tests that look only at the result and the error; what the builder reports on the way is
// dropped. A test of that report calls BuildDemoDisk itself.
bool Build(const diskbuilder::DiskOptions& options, std::string& error) {
  std::ostringstream out;
  return diskbuilder::BuildDemoDisk(options, out, error);
}

TEST(FloppyImage, SizesByName) {
  const struct {
    const char* Text;
    std::uint32_t Kilobytes;
  } cases[] = {{"360K", 360},   {"720k", 720},  {"1.2M", 1200}, {"1.44M", 1440}, {"1.44m", 1440},
               {"2.88M", 2880}, {"1440", 1440}, {"1.4M", 0},    {"", 0},         {"1440K", 0}};
  for (const auto& c : cases) EXPECT_EQ(diskbuilder::FloppyKilobytes(c.Text), c.Kilobytes) << c.Text;
}

TEST(FloppyImage, EverySizeHoldsTheDiskUnderItsDosNames) {
  REQUIRE_MTOOLS();
  const ImageTools tools;
  for (std::uint32_t kilobytes : {360u, 720u, 1200u, 1440u, 2880u}) {
    SCOPED_TRACE(std::to_string(kilobytes) + " KB");
    // A new workshop for each size: an image left from the size before would make the builder
    // refuse.
    Workshop work;
    diskbuilder::DiskOptions options = work.Options();
    options.FloppyKilobytes = kilobytes;
    std::string error;
    ASSERT_TRUE(Build(options, error)) << error;
    EXPECT_EQ(work.Left(), std::vector<std::string>{"show.img"});  // the image only, nothing beside it
    EXPECT_EQ(fs::file_size(options.FloppyImage), kilobytes * 1024u);
    mtools::Geometry geometry;
    // The size is checked twice: the file's own length above, and here the file system's as minfo
    // reads it from the image. A file of the right length could still describe a smaller disk.
    ASSERT_TRUE(mtools::ParseGeometry(tools.Run("minfo", {"-i", options.FloppyImage, "::"}), geometry));
    EXPECT_EQ(geometry.FileSystemBytes(), kilobytes * 1024u);
    std::vector<std::string> names;
    // The first 12 characters of a line are the name: 8 for the base, a space and 3 for the
    // extension, padded with spaces. The line with the free bytes is no entry and is left out.
    for (const std::string& line : tools.Listing(options.FloppyImage)) {
      if (line.find("bytes free") == std::string::npos) names.push_back(line.substr(0, 12));
    }
    // The comparison covers the order of the entries too. The folder aux appears as AUXF, since
    // AUX is the name of a device in DOS.
    EXPECT_EQ(names, (std::vector<std::string>{"AUXF        ", "DEPLOYR  OVL", "INSTALL  BAT", "SHOW     EXE",
                                               "COMMAND     ", "DEPLOYR     ", "STARTER     ", "ZEPHYR_Q INC"}));
    EXPECT_EQ(tools.Content(options.FloppyImage, "::/INSTALL.BAT"), "@echo off\r\nstarter\r\nA:\r\nzephyr_q\r\n");
    EXPECT_EQ(tools.Content(options.FloppyImage, "::/ZEPHYR_Q.INC"), "SHOW.PAK\r\n1\r\n");
    EXPECT_EQ(tools.Content(options.FloppyImage, "::/AUXF/README.TXT"), "read me\r\n");
    // DEPLOYR and DEPLOYR.OVL differ in their extension alone, so the content of both is checked
    // to see that neither took the other's place.
    EXPECT_EQ(tools.Content(options.FloppyImage, "::/DEPLOYR"), std::string(100, 'd'));
    EXPECT_EQ(tools.Content(options.FloppyImage, "::/DEPLOYR.OVL"), std::string(100, 'o'));
  }
}

TEST(FloppyImage, BesideTheDirectoryItHoldsTheSameFilesWithTheirTimes) {
  REQUIRE_MTOOLS();
  const ImageTools tools;
  Workshop work;
  diskbuilder::DiskOptions options = work.Options();
  options.Target = work.Out + "/disk";
  std::string error;
  ASSERT_TRUE(Build(options, error)) << error;
  EXPECT_EQ(work.Left(), (std::vector<std::string>{"disk", "show.img"}));
  // The names as the disk directory spells them, in mixed case; the image is asked for the same
  // names in capitals.
  for (const char* name : {"SHOW.exe", "zephyr_q.inc", "starter", "deployr", "DEPLOYR.OVL", "auxf/README.TXT"}) {
    SCOPED_TRACE(name);
    std::string upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(tools.Content(options.FloppyImage, "::/" + upper) == ReadFileText(options.Target + "/" + name));
    // Out again with its time: the same, to DOS's two seconds.
    const std::string copy = work.Dir / "copy";
    // Each round starts without the copy of the round before, so a failed mcopy cannot pass with
    // an old file. In the first round there is nothing to remove, which is no error.
    fs::remove(copy);
    tools.Run("mcopy", {"-i", options.FloppyImage, "-m", "-n", "::/" + upper, copy});
    const std::time_t original = testing_support::ModificationTime(options.Target + "/" + name);
    // FAT keeps times in steps of two seconds, rounded down here: an original at 13 seconds comes
    // back as 12, a difference of 1, and one at 12 as 12. The check for 0 or more rules out
    // rounding up.
    EXPECT_LE(original - testing_support::ModificationTime(copy), 1);
    EXPECT_GE(original - testing_support::ModificationTime(copy), 0);
  }
}

TEST(FloppyImage, FilesThatDoNotFitAndAnExistingImageAreRefusedLeavingNothing) {
  REQUIRE_MTOOLS();
  {
    Workshop work(200000);  // three programs of 200,000 bytes: not on a 360 KB floppy
    diskbuilder::DiskOptions options = work.Options();
    options.Target = work.Out + "/disk";
    options.FloppyKilobytes = 360;
    std::string error;
    // 200,000 bytes take 196 clusters of 1024, so the programs take 588. The overlay, SHOW.EXE,
    // INSTALL.BAT, ZEPHYR_Q.INC, README.TXT and auxf take one each: 594 clusters, or 608,256
    // bytes, against the 368,640 of the whole floppy.
    EXPECT_FALSE(Build(options, error));
    // 196 clusters for each program, one for the overlay, for each other
    // file and for auxf.
    EXPECT_NE(error.find("the disk does not fit a 360K floppy: its files take 608256 bytes in clusters of 1024"),
              std::string::npos)
        << error;
    // The disk directory was asked for as well, so an empty list shows that neither it nor the
    // image stayed behind. Left()[0] is evaluated only when the check fails, when there is a first
    // name.
    EXPECT_TRUE(work.Left().empty()) << work.Left()[0];
    // The same options with a larger floppy: 737,280 bytes hold the files, and the refused build
    // has left nothing in the way.
    options.FloppyKilobytes = 720;
    EXPECT_TRUE(Build(options, error)) << error;
  }
  // An existing file: kept without --force; with it, replaced only when it
  // is a floppy image of a demo disk.
  Workshop work;
  WriteFileBytes(work.Out + "/show.img", Text("mine"));
  diskbuilder::DiskOptions options = work.Options();
  std::string error;
  EXPECT_FALSE(Build(options, error));
  EXPECT_NE(error.find("show.img exists (--force replaces it, when it is a floppy image of a demo disk)"),
            std::string::npos)
      << error;
  options.Force = true;
  EXPECT_FALSE(Build(options, error));
  EXPECT_NE(error.find("show.img is not a floppy image of a demo disk"), std::string::npos) << error;
  EXPECT_EQ(ReadFileText(work.Out + "/show.img"), "mine");
  // The foreign file goes, so that the next build makes a real demo-disk image for the one after
  // it to replace.
  fs::remove(work.Out + "/show.img");
  options.FloppyKilobytes = 720;
  ASSERT_TRUE(Build(options, error)) << error;
  // Another size than the first image's, so the file size below proves that the image was replaced
  // and not just kept.
  options.FloppyKilobytes = 1440;
  EXPECT_TRUE(Build(options, error)) << error;
  EXPECT_EQ(fs::file_size(work.Out + "/show.img"), 1474560u);
  EXPECT_EQ(work.Left(), std::vector<std::string>{"show.img"});
}

// Without a size, the smallest floppy that holds the disk: the programs'
// size decides it here.
TEST(FloppyImage, WithoutASizeTheSmallestFloppyThatHoldsTheDisk) {
  REQUIRE_MTOOLS();
  // Three programs of the given size go on the disk, and each case passes the floppy before it: 3
  // x 150,000 is more than the 368,640 bytes of a 360K one, 3 x 300,000 more than 737,280, 3 x
  // 420,000 more than 1,228,800 and 3 x 700,000 more than 1,474,560.
  const struct {
    std::size_t ProgramBytes;
    std::uint32_t Kilobytes;
    const char* Name;
  } cases[] = {{100, 360, "360K"},       {150000, 720, "720K"},   {300000, 1200, "1.2M"},
               {420000, 1440, "1.44M"}, {700000, 2880, "2.88M"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ProgramBytes);
    Workshop work(c.ProgramBytes);
    diskbuilder::DiskOptions options = work.Options();
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(diskbuilder::BuildDemoDisk(options, out, error)) << error;
    EXPECT_EQ(fs::file_size(options.FloppyImage), c.Kilobytes * 1024u);
    EXPECT_NE(out.str().find("wrote " + options.FloppyImage + " (a " + c.Name + " floppy)\n"), std::string::npos)
        << out.str();
    EXPECT_EQ(work.Left(), std::vector<std::string>{"show.img"});
  }
}

// A disk that does not fit says by how much, and which floppy holds it.
TEST(FloppyImage, ADiskThatDoesNotFitSaysByHowMuchAndWhatHoldsIt) {
  REQUIRE_MTOOLS();
  // The groups are the bytes the files take, the bytes the floppy has and the excess. The first
  // match in the message is used, so where the largest floppy is mentioned as well, the numbers
  // are those of the one asked for.
  const std::regex measures(
      "its files take ([0-9]+) bytes in clusters of [0-9]+, and [0-9]+ root directory entries; the floppy has "
      "([0-9]+) bytes and [0-9]+ entries: the disk is ([0-9]+) bytes too large");
  const struct {
    std::size_t ProgramBytes;
    std::uint32_t Kilobytes;  // asked for; 0: none
    const char* Start;
    const char* End;
  } cases[] = {
      {1000000, 0, "the disk fits no floppy: on the largest, a 2.88M one, its files take ", "bytes too large"},
      {300000, 720, "the disk does not fit a 720K floppy: its files take ",
       "; a 1.2M floppy holds it (--floppy-size 1.2M, or none for the smallest that holds it)"},
      {1000000, 1200, "the disk does not fit a 1.2M floppy: its files take ",
       "; it fits no floppy: on the largest, a 2.88M one, the disk is "},
      {1000000, 2880, "the disk does not fit a 2.88M floppy: its files take ", "bytes too large; no floppy is larger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ProgramBytes) + " bytes, " + std::to_string(c.Kilobytes) + " KB");
    Workshop work(c.ProgramBytes);
    diskbuilder::DiskOptions options = work.Options();
    options.FloppyKilobytes = c.Kilobytes;
    std::string error;
    EXPECT_FALSE(Build(options, error));
    // rfind from position 0 can match only at the start, so this checks how the message begins.
    EXPECT_EQ(error.rfind(c.Start, 0), 0u) << error;
    EXPECT_NE(error.find(c.End), std::string::npos) << error;
    // The matches point into error, which therefore has to stay unchanged while they are read.
    std::smatch numbers;
    ASSERT_TRUE(std::regex_search(error, numbers, measures)) << error;
    // The excess must agree with the two numbers before it in the same message; the exact sizes
    // are left open here.
    EXPECT_EQ(std::stoll(numbers[3]), std::stoll(numbers[1]) - std::stoll(numbers[2])) << error;
    EXPECT_GT(std::stoll(numbers[3]), 0) << error;
    EXPECT_TRUE(work.Left().empty()) << work.Left()[0];
  }
}

TEST(FloppyImage, TheCommandLine) {
  REQUIRE_MTOOLS();
  Workshop work;
  const auto run = [&](const std::vector<std::string>& arguments) {
    testing_support::ProgramRun tool;
    tool.Program = testing_support::BuiltProgram("bin/mkdemodisk");
    // Every run gets a valid name and programs folder first, so a refusal comes from the arguments
    // of the case.
    tool.Arguments = {"--name", "SHOW", "--programs", work.Dir / "programs"};
    tool.Arguments.insert(tool.Arguments.end(), arguments.begin(), arguments.end());
    tool.Fast = false;
    return testing_support::RunProgram(tool);
  };
  const std::string demo = work.Dir / "demo";
  // Wrong usage ends with exit code 2 and a message naming what is needed. With --floppy the
  // DEMO_DIR is enough; without it a DISK_DIR is needed too, and a floppy size is refused.
  const struct {
    std::vector<std::string> Arguments;
    int ExitCode;
    const char* Message;
  } cases[] = {
      {{"--floppy-size", "1.3M", "--floppy", "x.img", demo}, 2, "--floppy-size is 360K, 720K, 1.2M, 1.44M or 2.88M"},
      {{"--floppy-size", "720K", demo, "disk"}, 2, "--floppy-size goes with --floppy FILE"},
      {{"--floppy", "x.img"}, 2, "a DEMO_DIR is needed"},
      {{demo}, 2, "a DEMO_DIR and a DISK_DIR are needed"},
      {{"--floppy", work.Out + "/a.img", "--floppy-size", "720K", demo}, 0, "wrote "},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const std::string& argument : c.Arguments) words += " " + argument;
    const testing_support::ProgramOutcome outcome = run(c.Arguments);
    EXPECT_EQ(outcome.ExitCode, c.ExitCode) << words << "\n" << outcome.Output;
    EXPECT_NE(outcome.Output.find(c.Message), std::string::npos) << words << "\n" << outcome.Output;
  }
  // 720 x 1024 bytes: the size given on the command line reached the builder, where the smallest
  // fitting floppy would have been a 360K one.
  EXPECT_EQ(fs::file_size(work.Out + "/a.img"), 737280u);
  EXPECT_EQ(work.Left(), std::vector<std::string>{"a.img"});
  const testing_support::ProgramOutcome help = run({"--help"});
  EXPECT_NE(help.Output.find("--floppy FILE"), std::string::npos);
}

}  // namespace
