// starter: the source drive, the scratch batch along PATH, the command tail
// and the run of deployr through the command interpreter, exit code 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::HostText;
using testing_support::ProgramOutcome;
using testing_support::ReadLines;
using testing_support::RunProgram;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Puts the recording program on a drive under a host name.
void InstallProgram(const std::string& hostPath) {
  testing_support::InstallBuiltProgram("tests/record_probe", hostPath);
}

// Checks the tail as text, without starting a program. The root appears twice, as the prefix of
// deployr and as its first argument, and the blank before the scratch directory stays even when
// that directory is empty.
TEST(StarterTail, NamesDeployrOnTheSourceRootWithTheScratchDirectory) {
  struct Case {
    const char* Root;
    const char* Scratch;
    bool Debug;
    const char* Tail;
  } cases[] = {
      {"A:\\", "D:\\DOS\\", false, "/c A:\\deployr A:\\ D:\\DOS\\"},
      {"A:\\", "D:\\DOS\\", true, "/c A:\\deployr A:\\ D:\\DOS\\ debug"},
      {"B:\\", "", false, "/c B:\\deployr B:\\ "},
      {"A:\\", "", true, "/c A:\\deployr A:\\  debug"},  // two blanks: deployr sees debug as argument 2
  };
  for (const Case& c : cases) {
    LauncherState state;
    state.SourceRoot = c.Root;
    state.ScratchDir = c.Scratch;
    state.DebugMode = c.Debug;
    EXPECT_EQ(CommandTail(state).View(), c.Tail);
  }
}

// A floppy A with the description file and a deployr that records its
// arguments, a hard disk C (current drive) and a drive D for PATH entries.
struct Launch {
  // Records is left out of Drives, so the record file lies on no emulated drive and cannot disturb
  // the checks for empty directories.
  TempDir A, C, D, Records;
  std::string Path = "D:\\DOS";
  std::string Comspec;  // DOS_COMSPEC: unset when empty and not ComspecSet
  // Tells an empty DOS_COMSPEC, which is passed on as such, from one that is not passed at all.
  bool ComspecSet = false;
  std::string DeployrExit;
  std::string Drives;
  Launch() {
    std::ofstream(A / "ZEPHYR_Q.INC") << "SHOW.PAK\r\n3\r\n";
    InstallProgram(A / "deployr");
    fs::create_directories(D / "DOS");
    // Entries have the form letter=host directory and are joined by semicolons, so a test adds a
    // drive by appending ";E=" and a path.
    Drives = "A=" + A.Path + ";C=" + C.Path + ";D=" + D.Path;
  }
  ProgramOutcome Run(const std::vector<std::string>& arguments) const {
    // The settings are put together at each run, so a test may change the fields at any point
    // between construction and Run.
    std::vector<std::string> environment = {"DOS_DRIVES=" + Drives, "DOS_PATH=" + Path,
                                            "RECORD_FILE=" + Records / "record"};
    if (ComspecSet) environment.push_back("DOS_COMSPEC=" + Comspec);
    if (!DeployrExit.empty()) environment.push_back("RECORD_EXIT=" + DeployrExit);
    return RunProgram(BuiltProgram("disk/starter"), arguments, environment);
  }
  std::vector<std::string> Recorded() const { return ReadLines(Records / "record"); }
  // deployr's host path followed by the arguments it received.
  std::string Deployr(const std::string& arguments) const { return A / "deployr" + arguments; }
};

TEST(Starter, StartsDeployrThroughTheCommandInterpreter) {
  Launch s;
  const ProgramOutcome outcome = s.Run({});
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Output, "recorded\n");
  // Comparing with a list of one line also proves that deployr ran exactly once, since the probe
  // appends a line for each start.
  EXPECT_EQ(s.Recorded(), std::vector<std::string>{s.Deployr("|A:\\|D:\\DOS\\")});
  // The recording deployr does not execute the batch, so the file is still there to be read. Its
  // del line names the batch's own full path, and no line end follows it.
  EXPECT_EQ(HostText(s.D / "DOS/zephyr_q.bat"), "@echo off\r\ndel D:\\DOS\\zephyr_q.bat");
}

TEST(Starter, DebugModeOnlyForLowerCaseDebugAsArgumentOne) {
  struct Case {
    std::vector<std::string> Arguments;
    bool Debug;
  } cases[] = {
      {{"debug"}, true},
      {{"DEBUG"}, false},
      {{"Debug"}, false},
      {{"x", "debug"}, false},
  };
  for (const Case& c : cases) {
    // A new Launch for each case gives an empty record file; with a shared one, the lines of
    // earlier cases would pile up and break the comparison.
    Launch s;
    const ProgramOutcome outcome = s.Run(c.Arguments);
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(outcome.Output.find("PI:") != std::string::npos, c.Debug) << c.Arguments.back();
    EXPECT_EQ(s.Recorded(), std::vector<std::string>{s.Deployr(c.Debug ? "|A:\\|D:\\DOS\\|debug" : "|A:\\|D:\\DOS\\")})
        << c.Arguments.back();
  }
}

// The exact text fixes the order of the steps: a leading "PATH=" is dropped, a closing semicolon
// is added, and each entry gets a trailing backslash before it is tried. Q is not among the
// drives, so the walk goes on to D:\DOS.
TEST(Starter, DebugLinesShowThePathWalkAndComspec) {
  Launch s;
  s.Path = "PATH=Q:\\NONE;D:\\DOS";
  const ProgramOutcome outcome = s.Run({"debug"});
  EXPECT_EQ(outcome.Output,
            "PI:Raw Wholepath is: PATH=Q:\\NONE;D:\\DOS\n"
            "PI:The Wholepath is: Q:\\NONE;D:\\DOS\n"
            "PI:The Wholepath is: Q:\\NONE;D:\\DOS;\n"
            "PI:Scratch path is: Q:\\NONE\\\n"
            "PI:Scratch path is: D:\\DOS\\\n"
            "PI:COMSPEC is: C:\\COMMAND.COM\n"
            "recorded\n");
}

// E and F share one host directory, so only the drive letter in the recorded argument shows which
// of them was chosen. The file and program names differ in case from those on A, so the lookup
// must not depend on case.
TEST(Starter, TheFirstDriveFromAToZWithTheFileWins) {
  Launch s;
  TempDir e;
  std::ofstream(e / "zephyr_q.inc") << "OTHER.PAK\r\n";
  InstallProgram(e / "DEPLOYR");
  // A keeps its deployr, so the missing description file alone rules it out.
  fs::remove(s.A / "ZEPHYR_Q.INC");
  // A without the file, B not ready (no disk), E and F both with it.
  s.Drives += ";B=" + s.A / "no-disk" + ";E=" + e.Path + ";F=" + e.Path;
  EXPECT_EQ(s.Run({}).ExitCode, 0);
  EXPECT_EQ(s.Recorded(), std::vector<std::string>{e / "DEPLOYR|E:\\|D:\\DOS\\"});
}

TEST(Starter, NoSourceDiskIsOneLineAndExitCodeZero) {
  Launch s;
  fs::remove(s.A / "ZEPHYR_Q.INC");
  // Started with debug so that the exact output also proves that no "PI:" line comes before the
  // search for the source disk.
  const ProgramOutcome outcome = s.Run({"debug"});
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Output, "Cannot find Demo disk with correct files\n");
  EXPECT_TRUE(s.Recorded().empty());
  EXPECT_TRUE(fs::is_empty(s.D / "DOS"));  // the walk never started
}

TEST(Starter, PathEntryForms) {
  struct Case {
    const char* Path;
    std::vector<std::string> Tried;  // the "PI:Scratch path is: " values
    std::string Scratch;             // deployr's argument 2 ("" when missing)
    std::string HostFile;            // where the scratch batch is, relative to C's parent
  } cases[] = {
      {"D:\\", {"D:\\"}, "D:\\", "D/zephyr_q.bat"},
      {"D:\\DOS", {"D:\\DOS\\"}, "D:\\DOS\\", "D/DOS/zephyr_q.bat"},
      {"Q:\\X;D:\\UTIL\\BIN\\", {"Q:\\X\\", "D:\\UTIL\\BIN\\"}, "D:\\UTIL\\BIN\\", "D/UTIL/BIN/zephyr_q.bat"},
      {"Q:\\X;;D:\\DOS", {"Q:\\X\\", ""}, "", "C/zephyr_q.bat"},  // an empty entry: the current directory
      {"Q:\\X;", {"Q:\\X\\"}, "", ""},                           // the final lone ";" is not tried
      {"", {}, "", ""},
  };
  for (const Case& c : cases) {
    Launch s;
    fs::create_directories(s.D / "UTIL/BIN");
    s.Path = c.Path;
    const ProgramOutcome outcome = s.Run({"debug"});
    // The screen's text drops trailing blanks: an empty entry's line ends at the colon.
    std::vector<std::string> tried;
    const std::string label = "PI:Scratch path is:";
    for (std::size_t at = outcome.Output.find(label); at != std::string::npos; at = outcome.Output.find(label, at + 1)) {
      // Skips the label and one blank, but never passes the line end. For an empty entry at
      // position 0 the 19-character label is followed by the newline at 19, so start is min(20,
      // 19) = 19 and the value is empty; with 20 the next line would be taken instead.
      const std::size_t start = std::min(at + label.size() + 1, outcome.Output.find('\n', at));
      tried.push_back(outcome.Output.substr(start, outcome.Output.find('\n', start) - start));
    }
    EXPECT_EQ(tried, c.Tried) << c.Path;
    // An empty scratch directory leaves just two blanks in the tail, which do not form an argument
    // of their own, so debug moves up to second place.
    const std::string arguments = c.Scratch.empty() ? "|A:\\|debug" : "|A:\\|" + c.Scratch + "|debug";
    EXPECT_EQ(s.Recorded(), std::vector<std::string>{s.Deployr(arguments)}) << c.Path;
    if (!c.HostFile.empty()) {
      // The first letter picks the drive's host directory and substr(2) drops the letter and
      // slash: "D/DOS/zephyr_q.bat" becomes DOS/zephyr_q.bat under s.D.
      const std::string host = c.HostFile[0] == 'C' ? s.C / c.HostFile.substr(2) : s.D / c.HostFile.substr(2);
      EXPECT_EQ(HostText(host), "@echo off\r\ndel " + c.Scratch + "zephyr_q.bat") << c.Path;
    }
  }
}

TEST(Starter, ThePathWalkSkipsMissingAndWriteProtectedDirectoriesAndStopsAtTheFirstHit) {
  Launch s;
  TempDir r;
  s.Drives += ";R=" + r.Path + ",ro";
  fs::create_directories(s.D / "UTIL");
  // One entry for each outcome: a directory that does not exist, one that is mounted read-only,
  // the expected hit, and a usable one behind it that must stay empty.
  s.Path = "D:\\MISSING;R:\\;D:\\UTIL;D:\\DOS";
  EXPECT_EQ(s.Run({}).ExitCode, 0);
  EXPECT_TRUE(fs::is_empty(r.Path));
  EXPECT_TRUE(fs::exists(s.D / "UTIL/zephyr_q.bat"));
  EXPECT_TRUE(fs::is_empty(s.D / "DOS"));
  EXPECT_EQ(s.Recorded(), std::vector<std::string>{s.Deployr("|A:\\|D:\\UTIL\\")});
}

TEST(Starter, APathOfTheFullLengthEndsAfterItsLastEntry) {
  Launch s;
  std::string path;
  while (path.size() + std::string("Q:\\NONE;").size() + std::string("D:\\DOS").size() <= 255) path += "Q:\\NONE;";
  path += std::string(255 - path.size() - std::string("D:\\DOS").size(), ';') + "D:\\DOS";
  ASSERT_EQ(path.size(), 255u);
  const ProgramOutcome outcome = s.Run({});
  // The last entry, without its ";", is tried like the others.
  EXPECT_EQ(s.Recorded(), std::vector<std::string>{s.Deployr("|A:\\|D:\\DOS\\")});
  // With nothing writable the walk still ends.
  Launch t;
  // Swapping the last three characters keeps the length at 255 and makes the final entry D:\NOT, a
  // directory that Launch does not create.
  t.Path = path.substr(0, path.size() - 3) + "NOT";
  ASSERT_EQ(t.Path.size(), 255u);
  EXPECT_EQ(t.Run({}).ExitCode, 0);
  EXPECT_EQ(t.Recorded(), std::vector<std::string>{t.Deployr("|A:\\")});
}

TEST(Starter, DeployrsExitCodeNeverChangesStartersOwn) {
  for (const char* code : {"2", "3", "99", "255"}) {
    Launch s;
    s.DeployrExit = code;
    EXPECT_EQ(s.Run({}).ExitCode, 0) << code;
    // The single record proves that deployr was really started, so the zero above is not merely
    // the result of a failed launch.
    EXPECT_EQ(s.Recorded().size(), 1u) << code;
  }
}

TEST(Starter, ComspecUnsetOrNotRunnableEndsWithZeroAndNoMessage) {
  // An empty value, a file missing from the existing drive C, and a drive that is not set up.
  // Source disk and PATH are valid in all three, which leaves the interpreter as the only
  // obstacle.
  for (const char* comspec : {"", "C:\\NONE.COM", "Q:\\COMMAND.COM"}) {
    Launch s;
    s.ComspecSet = true;
    s.Comspec = comspec;
    const ProgramOutcome outcome = s.Run({});
    EXPECT_EQ(outcome.ExitCode, 0) << comspec;
    EXPECT_EQ(outcome.Output, "") << comspec;
    EXPECT_TRUE(s.Recorded().empty()) << comspec;
  }
}

TEST(Starter, TheTailReachesTheInterpreterWordForWord) {
  Launch s;
  InstallProgram(s.C / "REC.EXE");
  s.ComspecSet = true;
  s.Comspec = "C:\\REC.EXE";
  s.Path = "";
  EXPECT_EQ(s.Run({"debug"}).ExitCode, 0);
  EXPECT_EQ(s.Recorded(), std::vector<std::string>{s.C / "REC.EXE|/c|A:\\deployr|A:\\|debug"});
}

}  // namespace
