// End to end: the real starter, the machine's own command interpreter and
// deployr installing from floppy images in drive A. The builder's sample
// image (disk.img in the build tree, which sanitizer builds do not make;
// each test works on a copy of its own) installs exactly as the sample
// directory does; an image of every form a listing takes shows every entry
// to DIR, installs, and keeps what the run did not touch; an image made
// here with mformat and mcopy installs too; unreadable and damaged images
// are refused, names DOS cannot use are left out with a warning; a
// write-protected image never changes; a run ended by SIGTERM leaves the
// image as it was or completely updated (or, stopped in its write-back, as
// it was with the changes kept and named); at a real terminal (tmux) the
// keys reach deployr, Ctrl+C ends the machine and the shell gets its
// terminal back. Skipped without mtools (or tmux).
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "programs/disk_programs.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/disk_images.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/tmux_session.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ImageTools;
using testing_support::ProgramOutcome;
using testing_support::ReadFileText;
using testing_support::TempDir;
namespace fs = std::filesystem;

const char kLaunchBatch[] = "@echo off\r\nC:\\\r\nchdir C:\\SHOW\r\ncommand /cSHOW\r\ndel A:\\zephyr_q.bat";

#define REQUIRE_MTOOLS() \
  if (!testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed"

#define REQUIRE_SAMPLE_IMAGE()                     \
  REQUIRE_MTOOLS();                                \
  if (!fs::exists(BuiltProgram("disk.img"))) \
  GTEST_SKIP() << "this build makes no disk.img (a sanitizer build's programs fit no floppy)"

// starter from the sample disk's programs, drive A as given, drive C a
// fresh hard disk, the key C at the drive prompt.
testing_support::ProgramRun Starter(const std::string& driveA, const std::string& harddisk, const std::string& tmp) {
  testing_support::ProgramRun run;
  run.Program = BuiltProgram("disk/starter");
  run.Environment = {"DOS_DRIVES=A=" + driveA + ";C=" + harddisk, "TMPDIR=" + tmp};
  run.Keys = "C";
  run.ReadScreen = true;
  run.TimeoutSeconds = 60;
  return run;
}

// The sample disk as a directory: the files the build put there (the
// programs with the overlay that they run).
const char* const kSampleFiles[] = {"starter", "deployr", disk_programs::kOverlayFile, "SHOW.exe", "zephyr_q.inc",
                                    "auxf"};

void SampleDirectory(const std::string& dir) {
  fs::create_directory(dir);
  for (const char* name : kSampleFiles) {
    fs::copy(BuiltProgram("disk/") + name, dir + "/" + name, fs::copy_options::recursive);
  }
}

// A host tree: each file's relative path with its bytes, and its time when
// a program set it (the members' dates from the archive: a modification
// time well before the change time; the batch files and the auxiliary
// copies are written when the run makes them).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[relative] = "<dir>";
      continue;
    }
    std::string value = ReadFileText(entry.path().string());
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    if (info.st_mtime + 2 < info.st_ctime) value += " @" + std::to_string(info.st_mtime);
    tree[relative] = value;
  }
  return tree;
}

// The image's entries, but for the line of one name and the free space.
std::vector<std::string> EntriesBut(const ImageTools& tools, const std::string& image, const std::string& directory,
                                    const std::string& left) {
  std::vector<std::string> lines = tools.Listing(image, directory);
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) {
                               return line.rfind(left, 0) == 0 || line.find("bytes free") != std::string::npos;
                             }),
              lines.end());
  return lines;
}

bool HasEntry(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST(ImageInstall, TheSampleImageInstallsExactlyAsTheSampleDirectory) {
  REQUIRE_SAMPLE_IMAGE();
  TempDir work;
  const ImageTools tools;
  // A copy as the build made it: without the launch batch that a run of the
  // sample image (the README's) may have left on the build's own.
  const std::string image = work / "disk.img";
  const std::string asBuilt = work / "as-built.img";
  fs::copy_file(BuiltProgram("disk.img"), image);
  tools.Try("mdel", {"-i", image, "::/ZEPHYR_Q.BAT"});
  fs::copy_file(image, asBuilt);
  SampleDirectory(work / "floppy");
  for (const char* dir : {"c-image", "c-floppy", "tmp"}) fs::create_directory(work / dir);
  const std::vector<std::string> rootBefore = tools.Listing(image);
  const std::vector<std::string> auxBefore = EntriesBut(tools, image, "::/AUXF", "-");

  const ProgramOutcome fromImage = testing_support::RunProgram(Starter(image, work / "c-image", work / "tmp"));
  const ProgramOutcome fromFloppy =
      testing_support::RunProgram(Starter(work / "floppy", work / "c-floppy", work / "tmp"));
  ASSERT_EQ(fromImage.ExitCode, 0) << testing_support::Ending(fromImage);
  ASSERT_EQ(fromFloppy.ExitCode, 0) << testing_support::Ending(fromFloppy);

  // The same installed files, with the same dates; the same screen.
  EXPECT_TRUE(fs::exists(work / "c-image/SHOW/SHOW.BAT"));
  EXPECT_EQ(Tree(work / "c-image"), Tree(work / "c-floppy"));
  ASSERT_TRUE(fromImage.HaveScreenFile && fromFloppy.HaveScreenFile);
  EXPECT_EQ(fromImage.ScreenFile, fromFloppy.ScreenFile);
  EXPECT_EQ(fromImage.Output, fromFloppy.Output);

  // The launch batch went onto the image, every other entry as it was.
  EXPECT_EQ(tools.Content(image, "::/ZEPHYR_Q.BAT"), kLaunchBatch);
  EXPECT_EQ(ReadFileText(work / "floppy/zephyr_q.bat"), kLaunchBatch);
  const std::vector<std::string> rootAfter = tools.Listing(image);
  EXPECT_TRUE(HasEntry(rootAfter, "ZEPHYR_Q BAT        66 "));
  EXPECT_EQ(EntriesBut(tools, image, "::/", "ZEPHYR_Q BAT"), EntriesBut(tools, asBuilt, "::/", "-"));
  EXPECT_EQ(rootAfter.size(), rootBefore.size() + 1);
  EXPECT_EQ(EntriesBut(tools, image, "::/AUXF", "-"), auxBefore);
  testing_support::ExpectFsckClean(image);
  EXPECT_TRUE(fs::is_empty(work / "tmp"));
}

// The sample disk's files on a hard-disk image of mtools' own making (FAT16,
// 64 MB: room for the programs of any build, the sanitizer build's too).
std::string MakeHardDiskImage(const ImageTools& tools, const TempDir& work) {
  const std::string image = work / "hd.img";
  tools.Run("mformat", {"-C", "-i", image, "-T", "131072", "-h", "16", "-s", "32", "::"});
  std::vector<std::string> copy = {"-i", image, "-s", "-m"};
  for (const char* name : kSampleFiles) copy.push_back(BuiltProgram("disk/") + name);
  copy.push_back("::/");
  tools.Run("mcopy", copy);
  return image;
}

TEST(ImageInstall, AnImageMadeWithMtoolsInstallsToo) {
  REQUIRE_MTOOLS();
  TempDir work;
  const ImageTools tools;
  const std::string image = MakeHardDiskImage(tools, work);
  SampleDirectory(work / "floppy");
  for (const char* dir : {"c-image", "c-floppy", "tmp"}) fs::create_directory(work / dir);
  const ProgramOutcome fromImage = testing_support::RunProgram(Starter(image, work / "c-image", work / "tmp"));
  const ProgramOutcome fromFloppy =
      testing_support::RunProgram(Starter(work / "floppy", work / "c-floppy", work / "tmp"));
  ASSERT_EQ(fromImage.ExitCode, 0) << testing_support::Ending(fromImage);
  EXPECT_TRUE(fs::exists(work / "c-image/SHOW/README.TXT"));
  EXPECT_EQ(Tree(work / "c-image"), Tree(work / "c-floppy"));
  EXPECT_EQ(fromImage.ScreenFile, fromFloppy.ScreenFile);
  EXPECT_EQ(tools.Content(image, "::/ZEPHYR_Q.BAT"), kLaunchBatch);
  testing_support::ExpectFsckClean(image);
  EXPECT_TRUE(fs::is_empty(work / "tmp"));
}

// The machine's command interpreter on drive A as given, with a scratch C.
testing_support::ProgramRun Command(const std::vector<std::string>& arguments, const std::string& driveA,
                                    const std::string& harddisk, const std::string& tmp) {
  testing_support::ProgramRun run;
  run.Program = BuiltProgram("bin/command");
  run.Arguments = arguments;
  run.Environment = {"DOS_DRIVES=A=" + driveA + ";C=" + harddisk, "TMPDIR=" + tmp};
  run.TimeoutSeconds = 60;
  return run;
}

// Whether some line of a text holds all the pieces, in order.
bool LineHolds(const std::string& text, const std::vector<std::string>& pieces) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = 0;
    bool all = true;
    for (const std::string& piece : pieces) {
      at = line.find(piece, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += piece.size();
    }
    if (all) return true;
  }
  return false;
}

// mdir -/ -a's entry lines (no totals, no free space) but those of one name.
std::vector<std::string> EntriesWithout(std::vector<std::string> lines, const std::string& start) {
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) {
                               return line.empty() || line[0] == ' ' || line.rfind(start, 0) == 0;
                             }),
              lines.end());
  return lines;
}

// mattrib -/'s lines but the one of a path.
std::vector<std::string> AttributesWithout(std::vector<std::string> lines, const std::string& path) {
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.size() >= path.size() &&
                                                                   line.compare(line.size() - path.size(), path.size(), path) == 0; }),
              lines.end());
  return lines;
}

TEST(ImageInstall, AnImageOfEveryListingFormShowsItsEntriesInstallsAndKeepsWhatTheRunDidNotTouch) {
  REQUIRE_MTOOLS();
  // A FAT16 image (room for the programs of any build) with the sample
  // disk's files beside the entries of every form.
  const testing_support::FormsImage forms({"-T", "131072", "-h", "16", "-s", "32"});
  const ImageTools& tools = forms.Tools;
  std::vector<std::string> copy = {"-i", forms.Image, "-s", "-m"};
  for (const char* name : kSampleFiles) copy.push_back(BuiltProgram("disk/") + name);
  copy.push_back("::/");
  tools.Run("mcopy", copy);
  TempDir work;
  for (const char* dir : {"c", "tmp"}) fs::create_directory(work / dir);

  // DIR shows every entry but the hidden one, at the times stamped, and the label.
  const ProgramOutcome dir = testing_support::RunProgram(Command({"/c", "DIR", "A:\\"}, forms.Image, work / "c", work / "tmp"));
  ASSERT_EQ(dir.ExitCode, 0) << testing_support::Ending(dir);
  EXPECT_NE(dir.Output.find(" Volume in drive A is DEMO DISK"), std::string::npos) << dir.Output;
  const std::vector<std::vector<std::string>> shown = {
      {"T0       TXT", "05-05-20", "12:00a"}, {"T1       TXT", "05-05-20", " 9:59a"},
      {"T2       TXT", "05-05-20", "12:00p"}, {"T3       TXT", "05-05-20", "11:59p"},
      {"T4       TXT", "01-01-80", "12:00a"}, {"T5       TXT", "12-31-07", "11:59p"},
      {"MYLONG~1 TXT", "05-05-20", " 9:59a"}, {"FAKE~1   30", "05-05-20", "11:59p"},
      {"\xC2\xA2        TXT"},                {"READONLY TXT"},
      {"SUB", "<DIR>", "05-05-20", "11:59p"},  {"DEPLOYR"},
      {"SHOW     EXE"},                        {"ZEPHYR_Q INC"},
      {"AUXF", "<DIR>"}};
  for (const std::vector<std::string>& pieces : shown) EXPECT_TRUE(LineHolds(dir.Output, pieces)) << pieces[0] << "\n" << dir.Output;
  EXPECT_EQ(dir.Output.find("HIDDEN"), std::string::npos) << dir.Output;
  const ProgramOutcome sub =
      testing_support::RunProgram(Command({"/c", "DIR", "A:\\SUB"}, forms.Image, work / "c", work / "tmp"));
  EXPECT_TRUE(LineHolds(sub.Output, {"DEEP     TXT", "01-01-80", "12:00a"})) << sub.Output;
  EXPECT_TRUE(LineHolds(sub.Output, {"LONGIN~1 TXT", "05-05-20", " 9:59a"})) << sub.Output;

  // The install from it, and afterwards every entry but the launch batch as it was.
  const std::vector<std::string> everything = tools.Everything(forms.Image);
  const std::vector<std::string> attributes = tools.AllAttributes(forms.Image);
  const ProgramOutcome installed = testing_support::RunProgram(Starter(forms.Image, work / "c", work / "tmp"));
  ASSERT_EQ(installed.ExitCode, 0) << testing_support::Ending(installed);
  EXPECT_TRUE(fs::exists(work / "c/SHOW/SHOW.BAT"));
  EXPECT_EQ(tools.Content(forms.Image, "::/ZEPHYR_Q.BAT"), kLaunchBatch);
  EXPECT_EQ(EntriesWithout(tools.Everything(forms.Image), "ZEPHYR_Q BAT"), EntriesWithout(everything, "ZEPHYR_Q BAT"));
  EXPECT_EQ(AttributesWithout(tools.AllAttributes(forms.Image), "::/ZEPHYR_Q.BAT"), attributes);
  EXPECT_EQ(tools.AllAttributes(forms.Image).size(), attributes.size() + 1);
  testing_support::ExpectFsckClean(forms.Image);

  // ECHO ... >> onto the long-named file: it keeps its long name and place,
  // and gains the line.
  const std::vector<std::string> beforeEcho = tools.Everything(forms.Image);
  const std::vector<std::string> attributesBeforeEcho = tools.AllAttributes(forms.Image);
  const ProgramOutcome echoed = testing_support::RunProgram(
      Command({"/c", "echo", "second", "line>>A:\\MYLONG~1.TXT"}, forms.Image, work / "c", work / "tmp"));
  ASSERT_EQ(echoed.ExitCode, 0) << testing_support::Ending(echoed);
  EXPECT_EQ(tools.Content(forms.Image, "::/MYLONG~1.TXT"), "first line\r\nsecond line\r\n");
  const std::vector<std::string> afterEcho = tools.Everything(forms.Image);
  ASSERT_EQ(afterEcho.size(), beforeEcho.size());
  for (std::size_t i = 0; i < afterEcho.size(); ++i) {
    if (beforeEcho[i].rfind("MYLONG~1 TXT", 0) == 0) {
      EXPECT_EQ(afterEcho[i].rfind("MYLONG~1 TXT        25 ", 0), 0u) << afterEcho[i];
      EXPECT_NE(afterEcho[i].find("  My Long File.txt"), std::string::npos) << afterEcho[i];
    } else if (beforeEcho[i][0] != ' ') {
      EXPECT_EQ(afterEcho[i], beforeEcho[i]);
    }
  }
  EXPECT_EQ(tools.AllAttributes(forms.Image), attributesBeforeEcho);
  testing_support::ExpectFsckClean(forms.Image);
  EXPECT_TRUE(fs::is_empty(work / "tmp"));
}

TEST(ImageInstall, HostileImagesAreRefusedOrReadWithAWarningAndLeaveNothingBehind) {
  REQUIRE_MTOOLS();
  using testing_support::FloppyBytes;
  const struct {
    const char* What;
    void (*Damage)(FloppyBytes&);
    int ExitCode;
    const char* Message;
  } cases[] = {
      {"a directory that contains itself",
       [](FloppyBytes& b) {
         const std::uint16_t sub = b.Cluster(b.Entry("SUB        "));
         b.SetCluster(b.Entry("SELF       ", sub), sub);
       },
       1, " is damaged: \\SUB\\SELF leads back to \\SUB, a directory that holds it"},
      {"two directories sharing a cluster",
       [](FloppyBytes& b) { b.SetCluster(b.Entry("OTHER      "), b.Cluster(b.Entry("SUB        "))); }, 1,
       " is damaged: \\SUB and \\OTHER share cluster"},
      {"a looping cluster chain",
       [](FloppyBytes& b) {
         const std::uint16_t first = b.Cluster(b.Entry("BIG     DAT"));
         b.SetFat(b.Fat(first), first);
       },
       1, " is damaged: the cluster chain of \\BIG.DAT runs in a loop"},
      {"a chain longer than the image",
       [](FloppyBytes& b) { b.SetFat(b.Cluster(b.Entry("BIG     DAT")), 3000); }, 1,
       " is damaged: the cluster chain of \\BIG.DAT leads out of the file system"},
      {"names with a blank, a NUL and a line end inside",
       [](FloppyBytes& b) {
         b.SetName(b.Entry("AB      TXT"), "A B     TXT");
         b.SetName(b.Entry("CD      TXT"), std::string("C\0D     TXT", 11));
         b.SetName(b.Entry("EF      TXT"), "E\nF     TXT");
       },
       0, ": not brought in, as DOS cannot use or reach them: \\A B.TXT, \\C<00>D.TXT, \\E\xE2\x97\x99" "F.TXT"},
  };
  TempDir tree;
  fs::create_directories(tree / "SUB/SELF");
  fs::create_directories(tree / "OTHER");
  testing_support::WriteStamped(tree / "BIG.DAT", std::string(1500, 'b'), testing_support::kStampTable[3]);
  for (const char* name : {"AB.TXT", "CD.TXT", "EF.TXT", "GH.TXT"}) {
    testing_support::WriteStamped(tree / name, name, testing_support::kStampTable[1]);
  }
  for (const char* directory : {"SUB/SELF", "SUB", "OTHER"}) {
    testing_support::StampPath(tree / directory, testing_support::kStampTable[0]);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir work;
    const ImageTools tools;
    const std::string image = work / "hostile.img";
    tools.MakeImage(image, {"-f", "1440"}, "", tree.Path);
    FloppyBytes bytes(image);
    c.Damage(bytes);
    bytes.Save();
    for (const char* dir : {"c", "tmp"}) fs::create_directory(work / dir);
    testing_support::ProgramRun run = Command({"/c", "DIR", "A:\\"}, image, work / "c", work / "tmp");
    run.TimeoutSeconds = 20;  // a run that ran away would be stopped here and fail
    const ProgramOutcome outcome = testing_support::RunProgram(run);
    EXPECT_FALSE(outcome.TimedOut);
    EXPECT_EQ(outcome.ExitCode, c.ExitCode) << testing_support::Ending(outcome);
    EXPECT_NE(outcome.Output.find("DOS_DRIVES: drive A: " + image + c.Message), std::string::npos) << outcome.Output;
    if (c.ExitCode == 0) {
      EXPECT_NE(outcome.Output.find("command: warning: "), std::string::npos) << outcome.Output;
      EXPECT_TRUE(LineHolds(outcome.Output, {"GH       TXT"})) << outcome.Output;
      EXPECT_TRUE(LineHolds(outcome.Output, {"BIG      DAT", "1,500"})) << outcome.Output;
    }
    EXPECT_TRUE(fs::is_empty(work / "tmp"));
    EXPECT_TRUE(fs::is_empty(work / "c"));
    EXPECT_EQ(ReadFileText(image), std::string(bytes.Bytes.begin(), bytes.Bytes.end()));
  }
}

// Every program of the machine brings its images in itself, with no other
// program beside it (its file and the overlay, nothing else); a program
// without its overlay is refused before it starts, the image untouched.
TEST(ImageInstall, EachProgramBringsItsImagesInItselfAndAProgramWithoutItsOverlaySaysSo) {
  REQUIRE_MTOOLS();
  TempDir work;
  const ImageTools tools;
  const std::string image = MakeHardDiskImage(tools, work);
  for (const char* dir : {"tmp", "alone"}) fs::create_directory(work / dir);
  const std::string overlay = disk_programs::kOverlayFile;
  const struct {
    const char* Program;
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment;  // besides Starter's
    const char* File;                      // what the run leaves on the image
    std::string Content;                   // its start
  } cases[] = {
      // The installation, its launch batch onto the image.
      {"deployr", {"A:\\"}, {}, "::/ZEPHYR_Q.BAT", "@echo off"},
      // The scratch batch onto the image, then a COMSPEC not there (no
      // interpreter beside it).
      {"starter", {}, {"DOS_PATH=A:\\"}, "::/ZEPHYR_Q.BAT", "@echo off\r\ndel A:\\zephyr_q.bat"},
      {"command", {"/c", "echo made> A:\\MADE.TXT"}, {}, "::/MADE.TXT", "made\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program);
    const std::string own = work / (std::string("own-") + c.Program);
    const std::string copy = own + ".img";
    fs::create_directory(own);
    fs::create_directory(work / "c");
    fs::copy_file(image, copy);
    testing_support::InstallBuiltProgram(std::string("disk/") + c.Program, own + "/" + c.Program);
    testing_support::InstallBuiltProgram("disk/" + overlay, own + "/" + overlay);
    testing_support::ProgramRun run = Starter(copy, work / "c", work / "tmp");
    run.Program = own + "/" + c.Program;
    run.Arguments = c.Arguments;
    run.Environment.insert(run.Environment.end(), c.Environment.begin(), c.Environment.end());
    const ProgramOutcome outcome = testing_support::RunProgram(run);
    EXPECT_EQ(outcome.ExitCode, 0) << testing_support::Ending(outcome);
    EXPECT_EQ(tools.Content(copy, c.File).substr(0, c.Content.size()), c.Content);
    if (std::string_view(c.Program) == "deployr") {
      EXPECT_TRUE(fs::exists(work / "c/SHOW/SHOW.BAT"));
    }
    EXPECT_TRUE(fs::is_empty(work / "tmp"));
    fs::remove_all(work / "c");
  }
  // starter alone, without the overlay: refused before it starts.
  fs::create_directory(work / "c");
  testing_support::InstallBuiltProgram("disk/starter", work / "alone/starter");
  testing_support::ProgramRun alone = Starter(image, work / "c", work / "tmp");
  alone.Program = work / "alone/starter";
  const std::string before = ReadFileText(image);
  const ProgramOutcome refused = testing_support::RunProgram(alone);
  EXPECT_EQ(refused.ExitCode, 1) << testing_support::Ending(refused);
  EXPECT_EQ(refused.Output, alone.Program + ": " + overlay + ", which holds the program, is missing beside it in " +
                                fs::canonical(work / "alone").string() + "\n");
  EXPECT_EQ(ReadFileText(image), before);
  EXPECT_TRUE(fs::is_empty(work / "tmp"));
}

TEST(ImageInstall, UnreadableImagesAreRefusedWithTheReason) {
  REQUIRE_MTOOLS();
  TempDir work;
  const ImageTools tools;
  tools.Run("mformat", {"-C", "-i", work / "floppy.img", "-f", "1440", "::"});
  const struct {
    const char* What;
    std::uintmax_t Size;  // cut to this size (0: kept)
    std::size_t Damage;   // bytes of the boot sector's parameters zeroed
    const char* Message;
  } cases[] = {
      {"truncated", 737280, 0, "is cut short: it has 737280 bytes, its file system spans 1474560"},
      {"damaged boot sector", 0, 25, "is not a FAT disk image that can be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string image = work / (std::string(c.What) + ".img");
    fs::copy_file(work / "floppy.img", image);
    if (c.Size != 0) fs::resize_file(image, c.Size);
    if (c.Damage != 0) {
      std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(11);
      file.write(std::string(c.Damage, '\0').data(), static_cast<std::streamsize>(c.Damage));
    }
    fs::create_directory(work / "c");
    const ProgramOutcome outcome = testing_support::RunProgram(Starter(image, work / "c", work.Path));
    EXPECT_EQ(outcome.ExitCode, 1) << testing_support::Ending(outcome);
    EXPECT_NE(outcome.Output.find("starter: DOS_DRIVES: drive A: " + image + " " + c.Message), std::string::npos)
        << outcome.Output;
    EXPECT_TRUE(fs::is_empty(work / "c"));
  }
}

TEST(ImageInstall, AWriteProtectedImageIsNeverModified) {
  REQUIRE_MTOOLS();
  for (const bool byMode : {false, true}) {
    SCOPED_TRACE(byMode ? "an image file without its user-write bit" : "ro");
    TempDir work;
    const ImageTools tools;
    const std::string image = MakeHardDiskImage(tools, work);
    if (byMode) fs::permissions(image, fs::perms::owner_read | fs::perms::group_read);
    const std::string before = ReadFileText(image);
    fs::create_directory(work / "c");
    fs::create_directory(work / "tmp");
    const ProgramOutcome outcome =
        testing_support::RunProgram(Starter(image + (byMode ? "" : ",ro"), work / "c", work / "tmp"));
    EXPECT_EQ(outcome.ExitCode, 0) << testing_support::Ending(outcome);
    // The demo is installed; the launch batch cannot go onto the floppy.
    EXPECT_TRUE(fs::exists(work / "c/SHOW/SHOW.BAT"));
    EXPECT_NE(outcome.Output.find("Runtime error 19"), std::string::npos) << outcome.Output;
    EXPECT_TRUE(ReadFileText(image) == before);
    EXPECT_TRUE(fs::is_empty(work / "tmp"));
  }
}

TEST(ImageInstall, ARunEndedBySigtermLeavesTheImageAsBeforeOrCompletelyUpdated) {
  REQUIRE_MTOOLS();
  TempDir work;
  const ImageTools tools;
  const std::string original = MakeHardDiskImage(tools, work);
  // 24 MB of data besides, so that the write-back's copy of the image takes
  // a while whatever the programs' size (the copy skips the image's holes).
  std::string ballast(24u << 20, '\0');
  for (std::size_t i = 0; i < ballast.size(); ++i) ballast[i] = static_cast<char>(i * 2654435761u >> 24);
  testing_support::WriteStamped(work / "BALLAST.DAT", ballast, testing_support::kStampTable[2]);
  tools.Run("mcopy", {"-i", original, "-m", work / "BALLAST.DAT", "::/BALLAST.DAT"});
  fs::remove(work / "BALLAST.DAT");
  const std::string before = ReadFileText(original);
  const std::vector<std::string> entriesBefore = EntriesBut(tools, original, "::/", "ZEPHYR_Q BAT");
  int updated = 0;
  int untouched = 0;
  int stopped = 0;
  bool duringWriteBack = false;
  // Moments from the start of the run to its write-back, and one while the
  // image's copy is being made (the write-back under way).
  const std::vector<int> delays = {0, 20, 60, 120, 200, -1};
  for (int delayMs : delays) {
    SCOPED_TRACE(delayMs < 0 ? std::string("during the write-back") : "after " + std::to_string(delayMs) + " ms");
    const std::string image = work / "run.img";
    fs::copy_file(original, image, fs::copy_options::overwrite_existing);
    fs::remove_all(work / "c");
    fs::remove_all(work / "tmp");
    fs::create_directory(work / "c");
    fs::create_directory(work / "tmp");
    testing_support::StartedProgram started = testing_support::StartProgram(Starter(image, work / "c", work / "tmp"));
    if (delayMs >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!duringWriteBack && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(work.Path)) {
          duringWriteBack = duringWriteBack || entry.path().filename().string().rfind(".run.img.", 0) == 0;
        }
      }
    }
    ::kill(started.Pid, SIGTERM);
    const ProgramOutcome outcome = testing_support::FinishProgram(started);
    EXPECT_FALSE(outcome.TimedOut);
    if (outcome.Output.find("starter: drive A: the write-back into " + image + " was stopped") != std::string::npos) {
      // The signal came while the changes were going back: they are kept
      // in the working directory that the message names, the image is as it was.
      ++stopped;
      EXPECT_EQ(ReadFileText(image), before);
      EXPECT_NE(outcome.Output.find("the drive's files are kept in " + work / "tmp/deployr-images-"), std::string::npos)
          << outcome.Output;
      continue;
    }
    EXPECT_TRUE(fs::is_empty(work / "tmp")) << "a working directory is left\n" << testing_support::Ending(outcome);
    if (ReadFileText(image) == before) {
      ++untouched;
      continue;
    }
    ++updated;
    // Updated: the launch batch as far as deployr had got with it, and
    // every other entry as it was.
    const std::string batch = tools.Content(image, "::/ZEPHYR_Q.BAT");
    EXPECT_EQ(std::string(kLaunchBatch).rfind(batch, 0), 0u) << batch;
    EXPECT_EQ(EntriesBut(tools, image, "::/", "ZEPHYR_Q BAT"), entriesBefore);
  }
  EXPECT_TRUE(duringWriteBack) << "no write-back was seen under way";
  EXPECT_GT(updated + stopped, 0) << "no run reached its write-back";
  EXPECT_GT(untouched, 0);
}

TEST(ImageInstall, AtTheTerminalKeysReachTheMachineAndCtrlCEndsIt) {
  REQUIRE_SAMPLE_IMAGE();
  if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const ImageTools tools;
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Ctrl+C at the drive prompt" : "C at the drive prompt");
    TempDir work;
    const std::string image = work / "disk.img";
    fs::copy_file(BuiltProgram("disk.img"), image);
    const std::string before = ReadFileText(image);
    for (const char* dir : {"c", "tmp"}) fs::create_directory(work / dir);
    // A plain shell without job control: the machine's group takes the
    // terminal from it and gives it back. Its mode before and after.
    using testing_support::ShellQuote;
    const std::string script = "stty -g > " + ShellQuote(work / "before") + "; TMPDIR=" + ShellQuote(work / "tmp") +
                               " DOS_FAST=1 DOS_DRIVES=" + ShellQuote("A=" + image + ";C=" + work / "c") + " " +
                               ShellQuote(BuiltProgram("disk/starter")) + "; echo $? > " + ShellQuote(work / "status") +
                               "; stty -g > " + ShellQuote(work / "after") + "; sleep 60";
    testing_support::TmuxPane pane("image", "starter", "sh -c " + ShellQuote(script));
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return pane.Capture().find("Enter Destination Drive Letter (ESC to quit)>") != std::string::npos; }, 30))
        << pane.Capture();
    pane.SendKeys(interrupt ? "C-c" : "C");
    ASSERT_TRUE(testing_support::WaitFor([&] { return !ReadFileText(work / "after").empty(); }, 30)) << pane.Capture();
    EXPECT_EQ(ReadFileText(work / "status"), interrupt ? "130\n" : "0\n");
    EXPECT_EQ(ReadFileText(work / "after"), ReadFileText(work / "before"));  // the terminal as it was
    EXPECT_TRUE(fs::is_empty(work / "tmp"));
    if (interrupt) {
      EXPECT_TRUE(ReadFileText(image) == before);
      EXPECT_TRUE(fs::is_empty(work / "c"));
    } else {
      EXPECT_TRUE(fs::exists(work / "c/SHOW/SHOW.BAT"));
      EXPECT_EQ(tools.Content(image, "::/ZEPHYR_Q.BAT"), kLaunchBatch);
    }
  }
}

}  // namespace
