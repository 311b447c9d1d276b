// The disk programs as files: each of starter, deployr and command runs the
// overlay beside it as that program, in the same process, finding it in any
// case of its name, from a folder under the DOS names that an image drive
// gives the files and when the machine starts it by descriptor. A program
// whose overlay is missing, a link, not a file, damaged, not runnable, or
// there twice in other cases says so in one line on standard error and ends
// with exit code 1; the overlay started by hand, or by a program of another
// version, refuses in the same way.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "programs/disk_programs.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramOutcome;
using testing_support::TempDir;
namespace fs = std::filesystem;

const std::string kOverlay = disk_programs::kOverlayFile;

// A folder with copies of the build's programs, and the overlay under the
// name given (none when empty).
void CopyPrograms(const std::string& folder, const std::string& overlayName) {
  fs::create_directories(folder);
  for (const char* program : disk_programs::kProgramFiles) {
    fs::copy_file(BuiltProgram(std::string("disk/") + program), folder + "/" + program);
  }
  if (!overlayName.empty()) fs::copy_file(BuiltProgram("disk/" + kOverlay), folder + "/" + overlayName);
}

ProgramOutcome RunWith(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}) {
  testing_support::ProgramRun run;
  run.Program = program;
  run.Arguments = arguments;
  run.Environment = environment;
  run.TimeoutSeconds = 60;
  return testing_support::RunProgram(run);
}

// What the program writes on standard error alone (standard output goes to
// /dev/null), and its exit code.
ProgramOutcome StandardError(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"-c", "\"$0\" \"$@\" 2>&1 >/dev/null", program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return RunWith("/bin/sh", words);
}

std::string Version(const std::string& program) { return program + " (deployr) " DEPLOYR_VERSION "\n"; }

TEST(DiskPrograms, EachRunsTheOverlayBesideItUnderAnyCaseOfItsName) {
  const struct {
    const char* What;
    std::vector<std::string> Names;  // the overlay's names in the folder
  } cases[] = {
      {"its own name", {kOverlay}},
      {"in lower case", {"deployr.ovl"}},
      {"in mixed case", {"Deployr.Ovl"}},
      {"its own name beside another case, which is not taken", {kOverlay, "deployr.ovl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir work;
    const std::string folder = work / "disk";
    CopyPrograms(folder, c.Names[0]);
    // A second name in another case holds something that is no program.
    if (c.Names.size() > 1) testing_support::WriteFileBytes(folder + "/" + c.Names[1], {'n', 'o'});
    for (const char* program : disk_programs::kProgramFiles) {
      SCOPED_TRACE(program);
      const ProgramOutcome outcome = RunWith(folder + "/" + program, {"--version"});
      EXPECT_EQ(outcome.ExitCode, 0) << testing_support::Ending(outcome);
      EXPECT_EQ(outcome.Output, Version(program));
    }
    // The interpreter runs a line in the machine, its drive A: the folder.
    const ProgramOutcome line = RunWith(folder + "/command", {"/c", "echo", "from", "the", "disk"});
    EXPECT_EQ(line.ExitCode, 0) << testing_support::Ending(line);
    EXPECT_EQ(line.Output, "from the disk\n");
  }
}

// The files as an image drive brings them in (upper-case DOS names), drive
// A: of the machine, whose programs the interpreter starts by descriptor.
TEST(DiskPrograms, UnderTheirDosNamesTheyRunWhenTheMachineStartsThemByDescriptor) {
  TempDir work;
  const std::string folder = work / "A";
  fs::create_directories(folder);
  for (const char* program : disk_programs::kProgramFiles) {
    std::string upper = program;
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    fs::copy_file(BuiltProgram(std::string("disk/") + program), folder + "/" + upper);
  }
  fs::copy_file(BuiltProgram("disk/" + kOverlay), folder + "/" + kOverlay);
  fs::create_directories(work / "C");
  const ProgramOutcome outcome = RunWith(BuiltProgram("bin/command"), {"/c", "A:\\COMMAND", "/c", "echo", "nested"},
                                     {"DOS_DRIVES=A=" + folder + ";C=" + (work / "C")});
  EXPECT_EQ(outcome.ExitCode, 0) << testing_support::Ending(outcome);
  EXPECT_EQ(outcome.Output, "nested\n");
  // The program's exit code comes back through the stub.
  const ProgramOutcome ended = RunWith(BuiltProgram("bin/command"), {"/c", "A:\\COMMAND", "/c", "A:\\NOSUCH"},
                                   {"DOS_DRIVES=A=" + folder + ";C=" + (work / "C")});
  EXPECT_EQ(ended.ExitCode, 1) << testing_support::Ending(ended);
  EXPECT_NE(ended.Output.find("Bad command or file name"), std::string::npos) << ended.Output;
}

TEST(DiskPrograms, AProgramWhoseOverlayIsAmissSaysSoInOneLineAndEndsWithExitCode1) {
  const std::string overlay = BuiltProgram("disk/" + kOverlay);
  const auto cutShort = [&](const std::string& to) {
    std::string bytes = testing_support::ReadFileText(overlay);
    bytes.resize(bytes.size() / 2);
    testing_support::WriteFileBytes(to, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  };
  const struct {
    const char* What;
    std::function<void(const std::string& folder)> Setup;
    std::string Message;  // after "PROGRAM: ", FOLDER standing for the folder
  } cases[] = {
      {"missing", [](const std::string&) {}, kOverlay + ", which holds the program, is missing beside it in FOLDER"},
      {"a link to the overlay", [&](const std::string& folder) { fs::create_symlink(overlay, folder + "/" + kOverlay); },
       kOverlay + " beside it in FOLDER is a link; it runs only the file itself"},
      {"a folder", [](const std::string& folder) { fs::create_directory(folder + "/" + kOverlay); },
       kOverlay + " beside it in FOLDER is not a file"},
      {"a named pipe", [](const std::string& folder) { ASSERT_EQ(::mkfifo((folder + "/" + kOverlay).c_str(), 0755), 0); },
       kOverlay + " beside it in FOLDER is not a file"},
      {"cut short", [&](const std::string& folder) { cutShort(folder + "/" + kOverlay); },
       kOverlay + " beside it in FOLDER is damaged: not a whole program of this machine"},
      {"not a program",
       [](const std::string& folder) {
         testing_support::WriteFileBytes(folder + "/" + kOverlay, {'M', 'Z', 0x90, 0x00, 0x03, 0x00});
       },
       kOverlay + " beside it in FOLDER is damaged: not a whole program of this machine"},
      {"not runnable",
       [&](const std::string& folder) {
         fs::copy_file(overlay, folder + "/" + kOverlay);
         fs::permissions(folder + "/" + kOverlay, fs::perms::owner_read | fs::perms::owner_write);
       },
       "cannot run " + kOverlay + " beside it in FOLDER: Permission denied"},
      {"in two other cases",
       [&](const std::string& folder) {
         fs::copy_file(overlay, folder + "/deployr.ovl");
         fs::copy_file(overlay, folder + "/Deployr.ovl");
       },
       kOverlay + " is beside it in FOLDER under more than one name ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir work;
    const std::string folder = work / "disk";
    CopyPrograms(folder, "");
    c.Setup(folder);
    std::string message = c.Message;
    message.replace(message.find("FOLDER"), 6, fs::canonical(folder).string());
    for (const char* program : disk_programs::kProgramFiles) {
      SCOPED_TRACE(program);
      const std::string path = folder + "/" + program;
      const ProgramOutcome alone = StandardError(path, {"--version"});
      EXPECT_EQ(alone.ExitCode, 1) << testing_support::Ending(alone);
      EXPECT_EQ(alone.Output.rfind(path + ": " + message, 0), 0u) << alone.Output;
      EXPECT_EQ(alone.Output.find('\n'), alone.Output.size() - 1) << alone.Output;  // one line
      // Nothing else, on standard output either.
      const ProgramOutcome both = RunWith(path, {"--version"});
      EXPECT_EQ(both.ExitCode, 1);
      EXPECT_EQ(both.Output, alone.Output);
    }
  }
}

TEST(DiskPrograms, TheOverlayRunsOnlyAsAProgramOfItsOwnVersion) {
  const std::string overlay = BuiltProgram("disk/" + kOverlay);
  const std::string usage = overlay + ": the code of starter, deployr and command, which run it from beside it: run one of them\n";
  const struct {
    std::vector<std::string> Arguments;
    std::string Message;
  } cases[] = {
      {{}, usage},
      {{"--version"}, usage},
      {{"--disk-program=deployr"}, usage},
      {{"--disk-program=arctest/" DEPLOYR_VERSION}, usage},
      {{"--disk-program=DEPLOYR/" DEPLOYR_VERSION}, usage},
      {{"--disk-program=deployr/0.9.9", "--version"},
       overlay + ": " + kOverlay + " beside it is of version " DEPLOYR_VERSION ", the program of version 0.9.9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.empty() ? "no argument" : c.Arguments[0]);
    const ProgramOutcome outcome = StandardError(overlay, c.Arguments);
    EXPECT_EQ(outcome.ExitCode, 1) << testing_support::Ending(outcome);
    EXPECT_EQ(outcome.Output, c.Message);
  }
  // As a stub names it, it is the program.
  const ProgramOutcome named = RunWith(overlay, {"--disk-program=deployr/" DEPLOYR_VERSION, "--version"});
  EXPECT_EQ(named.ExitCode, 0) << testing_support::Ending(named);
  EXPECT_EQ(named.Output, kOverlay + " (deployr) " DEPLOYR_VERSION "\n");
}

// The program is the process that its stub was started as: the same
// process id and process group, the overlay its program file, the
// program's name its name; it reads the stub's standard input.
TEST(DiskPrograms, TheProgramRunsInTheStubsProcess) {
  TempDir work;
  fs::create_directories(work / "C");
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const std::string program = BuiltProgram("disk/command");
  const std::string drives = "DOS_DRIVES=C=" + (work / "C");
  const std::string tmpdir = "TMPDIR=" + work.Path;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(input[0], STDIN_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(drives.c_str()), const_cast<char*>(tmpdir.c_str()),
                    const_cast<char*>("DOS_FAST=1"), nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::setpgid(pid, pid);
  ::close(input[0]);
  // The stub runs the overlay within moments, whose main then takes the
  // program's name: wait for both.
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  const std::string overlay = fs::canonical(BuiltProgram("disk/" + kOverlay)).string();
  std::string running;
  std::string name;
  for (int attempt = 0; attempt < 2000 && (running != overlay || name != "command\n"); ++attempt) {
    if (attempt > 0) ::usleep(10000);
    char target[PATH_MAX] = {};
    const ssize_t length = ::readlink(exe.c_str(), target, sizeof target - 1);
    if (length > 0) running.assign(target, static_cast<std::size_t>(length));
    name = testing_support::ReadFileText(comm);
  }
  EXPECT_EQ(running, overlay);
  EXPECT_EQ(name, "command\n");
  EXPECT_EQ(::getpgid(pid), pid);
  // EXIT typed ends the interpreter, with exit code 0.
  const char exitLine[] = "exit\r";
  EXPECT_EQ(::write(input[1], exitLine, sizeof exitLine - 1), static_cast<ssize_t>(sizeof exitLine - 1));
  ::close(input[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
