// The run time, through a real program of the emulated machine run headless.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::TempDir;

using Outcome = testing_support::ProgramOutcome;

// Runs the probe with settings ("NAME=value") and keys on standard input.
Outcome RunProbe(const std::vector<std::string>& environment, const std::vector<std::string>& arguments,
                 const std::string& keys = "") {
  return testing_support::RunProgram(testing_support::BuiltProgram("tests/runtime_probe"), arguments, environment,
                                     keys);
}

TEST(RunTime, EndProgramGivesTheExitCode) {
  EXPECT_EQ(RunProbe({}, {"end", "7"}).ExitCode, 7);
  EXPECT_EQ(RunProbe({}, {"end", "0"}).ExitCode, 0);
}

TEST(RunTime, ErrorReportNamesTheNumberAndThePlace) {
  const Outcome outcome = RunProbe({}, {"runerror"});
  EXPECT_EQ(outcome.ExitCode, 101);
  // The place is the source file as the compiler recorded it (below the
  // project root, or in another form such as "./tests/..." under a file
  // prefix map) and the line.
  EXPECT_TRUE(std::regex_search(outcome.Output,
                                std::regex("beforeRuntime error 101 at [^ ]*tests/platform/machine/runtime_probe\\.cpp:[0-9]+\\.")))
      << outcome.Output;
  EXPECT_EQ(outcome.Output.back(), '\n');
}

TEST(RunTime, HeapStartsAtDosHeapAndOverflowIsError203) {
  const Outcome outcome = RunProbe({"DOS_HEAP=100000"}, {"heap"});
  EXPECT_EQ(outcome.ExitCode, 203);
  EXPECT_NE(outcome.Output.find("100000\n60000\nRuntime error 203"), std::string::npos) << outcome.Output;
}

TEST(RunTime, MemoryBeyondDosMemoryDoesNotAnswer) {
  EXPECT_NE(RunProbe({}, {"memory"}).Output.find("present"), std::string::npos);
  EXPECT_NE(RunProbe({"DOS_MEMORY=640"}, {"memory"}).Output.find("present"), std::string::npos);
  EXPECT_NE(RunProbe({"DOS_MEMORY=512"}, {"memory"}).Output.find("absent"), std::string::npos);
}

TEST(RunTime, EndOfInputWhileAKeyIsAwaitedIsAnErrorReport) {
  const Outcome keyed = RunProbe({}, {"key"}, "Q");
  EXPECT_EQ(keyed.ExitCode, 0);
  EXPECT_NE(keyed.Output.find("key 81"), std::string::npos);
  const Outcome ended = RunProbe({}, {"key"}, "");
  EXPECT_EQ(ended.ExitCode, 100);
  EXPECT_NE(ended.Output.find("Runtime error 100 at "), std::string::npos) << ended.Output;
}

TEST(RunTime, BadSettingsAreRefusedWithAMessage) {
  struct {
    const char* Environment;
    const char* Message;
  } cases[] = {
      {"DOS_DRIVES=C", "DOS_DRIVES"},
      {"DOS_DRIVES=C=/tmp,size=12Q", "size="},
      {"DOS_DRIVES=C=/tmp,rw", "unknown option"},
      {"DOS_VERSION=6", "DOS_VERSION"},
      {"DOS_VERSION=6.x", "DOS_VERSION"},
      {"DOS_MEMORY=lots", "DOS_MEMORY"},
      {"DOS_HEAP=-1", "DOS_HEAP"},
      {"DOS_FAST=yes", "DOS_FAST"},
      {"DOS_DRIVES=C=/tmp;D=/tmp;C=/var", "drive C is given more than once"},
      {"DOS_DRIVES=c=/tmp;C=/var", "drive C is given more than once"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = RunProbe({c.Environment}, {"end", "0"});
    EXPECT_EQ(outcome.ExitCode, 1) << c.Environment;
    EXPECT_NE(outcome.Output.find(c.Message), std::string::npos) << c.Environment << ": " << outcome.Output;
  }
}

TEST(RunTime, VersionAndArguments) {
  EXPECT_NE(RunProbe({}, {"version"}).Output.find("6.22"), std::string::npos);
  EXPECT_NE(RunProbe({"DOS_VERSION=1.25"}, {"version"}).Output.find("1.25"), std::string::npos);
  EXPECT_NE(RunProbe({}, {"args", "A:\\", "debug"}).Output.find("[args]\n[A:\\]\n[debug]"), std::string::npos);
}

TEST(RunTime, HelpAndVersionFromTheHostComeBeforeTheMachineStarts) {
  struct Case {
    std::vector<std::string> Arguments;
    std::string Expected;
  } cases[] = {
      {{"--help"}, "Usage: runtime_probe [ARGUMENTS]\n"},
      {{"--help", "end", "7"}, "DOS_PATH, DOS_COMSPEC, DOS_VERSION, DOS_MEMORY"},
      {{"--version"}, "runtime_probe (deployr) " DEPLOYR_VERSION "\n"},
  };
  for (const Case& c : cases) {
    testing_support::ProgramRun run;
    run.Program = testing_support::BuiltProgram("tests/runtime_probe");
    run.Arguments = c.Arguments;
    // A malformed setting does not stand in the way, and the machine never starts: no screen file.
    run.Environment = {"DOS_DRIVES=C"};
    run.ReadScreen = true;
    const Outcome outcome = testing_support::RunProgram(run);
    EXPECT_EQ(outcome.ExitCode, 0) << c.Arguments[0];
    EXPECT_NE(outcome.Output.find(c.Expected), std::string::npos) << outcome.Output;
    EXPECT_FALSE(outcome.HaveScreenFile) << c.Arguments[0];
  }
  // Only as the first argument.
  EXPECT_NE(RunProbe({}, {"args", "--help"}).Output.find("[args]\n[--help]"), std::string::npos);
}

TEST(RunTime, AProgramStartedInsideTheMachineTakesHelpAsADosArgument) {
  TempDir c;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  for (const std::string option : {"--help", "--version"}) {
    const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\probe", option});
    EXPECT_NE(outcome.Output.find("DOS argument " + option + "\nerror 0 exit 0"), std::string::npos) << outcome.Output;
    EXPECT_EQ(outcome.Output.find("Usage:"), std::string::npos) << outcome.Output;
    EXPECT_EQ(outcome.Output.find("(deployr)"), std::string::npos) << outcome.Output;
  }
}

// How many times a text occurs.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(RunTime, AScreenFileThatCannotBeWrittenIsReportedOnceForAProgramAndItsChild) {
  TempDir c;
  TempDir dir;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  std::vector<std::string> screens = {dir / "missing/screen"};
  // A device that takes no bytes, as /dev/full: a node of its own here, so
  // that nothing outside the test could be replaced.
  const bool device = ::mknod((dir / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0;
  if (device) screens.push_back(dir / "full");
  for (const std::string& screen : screens) {
    SCOPED_TRACE(screen);
    const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path, "DOS_SCREEN=" + screen}, {"exec", "C:\\probe", "child"});
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(Occurrences(outcome.Output, "DOS_SCREEN: cannot write " + screen + "\n"), 1u) << outcome.Output;
  }
  if (!device) GTEST_SKIP() << "no device node can be made here (mknod)";
  // The device is written to, never replaced by a file.
  struct stat info {};
  ASSERT_EQ(::lstat((dir / "full").c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path), std::filesystem::directory_iterator()), 1);
}

TEST(RunTime, ChildRunsInTheSameMachineAndHandsBackScreenAndDirectory) {
  TempDir c;
  std::filesystem::create_directory(c / "SUB");
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\probe", "child"});
  EXPECT_EQ(outcome.ExitCode, 0);
  // One screen: the child's line, then the parent's report below it.
  EXPECT_NE(outcome.Output.find("child says hello\nerror 0 exit 42 dir \\SUB drive 2"), std::string::npos)
      << outcome.Output;
  const Outcome missing = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\nothere", "child"});
  EXPECT_NE(missing.Output.find("error 2 exit 0"), std::string::npos) << missing.Output;
}

// The hand-over settings carry descriptors that a parent program of the
// machine made; set by hand to anything else (a file's name above all)
// they are refused as every malformed setting is, and the file is never
// opened, let alone truncated or replaced.
TEST(RunTime, HandOverSettingsSetByHandAreRefusedAndTheirFileIsUntouched) {
  TempDir dir;
  const std::string file = dir / "passwd";
  std::ofstream(file, std::ios::binary) << "root:x:0:0:root:/root:/bin/sh\n";
  const auto stamp = std::filesystem::last_write_time(file) - std::chrono::hours(48);
  std::filesystem::last_write_time(file, stamp);
  // 0 is the key file (a named file), 1 and 2 the output pipe, 9 nothing open.
  for (const char* name : {"DOS_MACHINE_STATE", "DOS_HANDOVER"}) {
    for (const std::string& value : {file, std::string("0"), std::string("1"), std::string("2"), std::string("9"),
                                     std::string(""), std::string("3x")}) {
      const Outcome outcome = RunProbe({std::string(name) + "=" + value}, {"exec", "C:\\probe", "child"});
      EXPECT_EQ(outcome.ExitCode, 1) << name << "=" << value << ": " << outcome.Output;
      EXPECT_NE(outcome.Output.find(name), std::string::npos) << name << "=" << value << ": " << outcome.Output;
      EXPECT_EQ(testing_support::ReadFileText(file), "root:x:0:0:root:/root:/bin/sh\n") << name << "=" << value;
      EXPECT_EQ(std::filesystem::last_write_time(file), stamp) << name << "=" << value;
    }
  }
}

// A child's machine state and screen come through descriptors of unnamed
// files, which no name on the host leads to.
TEST(RunTime, AChildIsHandedUnnamedChannels) {
  TempDir c;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\probe", "handover"});
  EXPECT_THAT(outcome.Output, testing::ContainsRegex("DOS_MACHINE_STATE [0-9]+ unnamed\nDOS_HANDOVER [0-9]+ unnamed"));
  // The outermost program was handed nothing.
  EXPECT_THAT(RunProbe({}, {"handover"}).Output,
              testing::HasSubstr("DOS_MACHINE_STATE unset named\nDOS_HANDOVER unset named"));
}

// Nothing is left in TMPDIR (nor anywhere else) by a run with a child,
// whether the child ends, ends with a run-time error, or both are killed.
TEST(RunTime, NoTemporaryFileOutlivesARun) {
  TempDir c, scratch;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  const std::vector<std::string> settings = {"DOS_DRIVES=C=" + c.Path, "TMPDIR=" + scratch.Path};
  EXPECT_NE(RunProbe(settings, {"exec", "C:\\probe", "child"}).Output.find("exit 42"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path));
  EXPECT_NE(RunProbe(settings, {"exec", "C:\\probe", "runerror"}).Output.find("exit 101"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path));
  testing_support::ProgramRun killed;
  killed.Program = testing_support::BuiltProgram("tests/runtime_probe");
  killed.Arguments = {"exec", "C:\\probe", "sleep"};
  killed.Environment = settings;
  killed.TimeoutSeconds = 1;
  EXPECT_TRUE(testing_support::RunProgram(killed).TimedOut);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path));
}

// A file that the host lets this process read but not write, and that is
// not read-only to DOS, opens for reading and writing as on a
// write-protected disk: reading works, the first write fails with error
// 19. Run as an ordinary user (from root through setpriv as nobody).
TEST(RunTime, AFileTheHostWillNotLetUsWriteIsWriteProtected) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as an ordinary user";
  }
  TempDir c;
  std::filesystem::permissions(c.Path, std::filesystem::perms(0755));
  std::ofstream(c / "DATA.TXT", std::ios::binary) << "hello";
  std::ofstream(c / "LOCKED.TXT", std::ios::binary) << "locked";
  std::filesystem::permissions(c / "DATA.TXT", std::filesystem::perms(0644));
  std::filesystem::permissions(c / "LOCKED.TXT", std::filesystem::perms(0444));
  const auto asNobody = [&](const std::string& file) {
    testing_support::ProgramRun run;
    run.Program = "/usr/bin/setpriv";
    run.Arguments = {"--reuid=65534", "--regid=65534", "--clear-groups",
                     testing_support::BuiltProgram("tests/runtime_probe"), "protected", file};
    run.Environment = {"DOS_DRIVES=C=" + c.Path};
    return testing_support::RunProgram(run).Output;
  };
  EXPECT_THAT(asNobody("C:\\DATA.TXT"), testing::HasSubstr("open 0 read 0 [hello] write 19 stamp 19"));
  EXPECT_EQ(testing_support::ReadFileText(c / "DATA.TXT"), "hello");
  // Read-only to DOS (no user-write bit): refused, as DOS refuses it.
  EXPECT_THAT(asNobody("C:\\LOCKED.TXT"), testing::HasSubstr("open 5 "));
}

}  // namespace
