// The run time, through a real program of the emulated machine run headless.
#include <gtest/gtest.h>

#include <filesystem>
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
  // RunProgram takes the arguments before the environment, the reverse of RunProbe. Both are
  // vectors of strings, so swapping them would still compile.
  return testing_support::RunProgram(testing_support::BuiltProgram("tests/runtime_probe"), arguments, environment,
                                     keys);
}

TEST(RunTime, EndProgramGivesTheExitCode) {
  EXPECT_EQ(RunProbe({}, {"end", "7"}).ExitCode, 7);
  EXPECT_EQ(RunProbe({}, {"end", "0"}).ExitCode, 0);
}

// The probe writes "before" without a line end, so the pattern also shows that output made before
// the error is kept and comes first.
TEST(RunTime, ErrorReportNamesTheNumberAndThePlace) {
  const Outcome outcome = RunProbe({}, {"runerror"});
  EXPECT_EQ(outcome.ExitCode, 101);
  // The place is the source file as the compiler recorded it (below the
  // project root, or in another form such as "./tests/..." under a file
  // prefix map) and the line.
  EXPECT_TRUE(std::regex_search(outcome.Output,
                                std::regex("beforeRuntime error 101 at [^ ]*tests/platform/runtime_probe\\.cpp:[0-9]+\\.")))
      << outcome.Output;
  EXPECT_EQ(outcome.Output.back(), '\n');
}

// With 100000 bytes the probe prints 100000, takes 40000 and prints 60000, so the block's whole
// cost is its own size. It then frees the block and asks for 100001 bytes, which ends the program
// with 203.
TEST(RunTime, HeapStartsAtDosHeapAndOverflowIsError203) {
  const Outcome outcome = RunProbe({"DOS_HEAP=100000"}, {"heap"});
  EXPECT_EQ(outcome.ExitCode, 203);
  EXPECT_NE(outcome.Output.find("100000\n60000\nRuntime error 203"), std::string::npos) << outcome.Output;
}

// The probed address 9000:FFFF is 0x90000 + 0xFFFF = 0x9FFFF, the last byte below 640 KB. With 512
// KB, memory ends at 0x7FFFF, so the byte is absent. The first run shows that the default reaches
// as far as 640 KB.
TEST(RunTime, MemoryBeyondDosMemoryDoesNotAnswer) {
  EXPECT_NE(RunProbe({}, {"memory"}).Output.find("present"), std::string::npos);
  EXPECT_NE(RunProbe({"DOS_MEMORY=640"}, {"memory"}).Output.find("present"), std::string::npos);
  EXPECT_NE(RunProbe({"DOS_MEMORY=512"}, {"memory"}).Output.find("absent"), std::string::npos);
}

TEST(RunTime, EndOfInputWhileAKeyIsAwaitedIsAnErrorReport) {
  // "Q" is character 81, the number the probe prints.
  const Outcome keyed = RunProbe({}, {"key"}, "Q");
  EXPECT_EQ(keyed.ExitCode, 0);
  EXPECT_NE(keyed.Output.find("key 81"), std::string::npos);
  const Outcome ended = RunProbe({}, {"key"}, "");
  EXPECT_EQ(ended.ExitCode, 100);
  EXPECT_NE(ended.Output.find("Runtime error 100 at "), std::string::npos) << ended.Output;
}

// The probe is told to end with 0, so an exit code of 1 shows that the setting stopped the run
// before the probe's own code decided the result.
TEST(RunTime, BadSettingsAreRefusedWithAMessage) {
  struct {
    const char* Environment;
    // A part of the expected message, searched for anywhere in the output.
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

// The argument list begins with "args" itself because the probe counts from its first parameter,
// the word that selects the branch. The brackets show where each argument starts and ends.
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
  // The second case adds "end 7" after --help: an exit code of 0 instead of 7 proves that the
  // probe never ran.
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

// The outer probe gets "exec" as its first argument, so the option is only its third and goes on
// to the child. There it is the first argument, yet it must reach the probe's own branch instead
// of the host's help or version text.
TEST(RunTime, AProgramStartedInsideTheMachineTakesHelpAsADosArgument) {
  TempDir c;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  // Sets the mode outright, so the copy is executable whatever mode copy_file gave it.
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  for (const std::string option : {"--help", "--version"}) {
    // The file is named PROBE and asked for as "probe", so the lookup must also work regardless of
    // case.
    const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\probe", option});
    EXPECT_NE(outcome.Output.find("DOS argument " + option + "\nerror 0 exit 0"), std::string::npos) << outcome.Output;
    EXPECT_EQ(outcome.Output.find("Usage:"), std::string::npos) << outcome.Output;
    EXPECT_EQ(outcome.Output.find("(deployr)"), std::string::npos) << outcome.Output;
  }
}

// How many times a text occurs.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Parent and child run with the same unwritable screen file, and the message may still appear only
// once. The two paths fail differently: one lies in a directory that does not exist, the other
// leads to a device that refuses the bytes.
TEST(RunTime, AScreenFileThatCannotBeWrittenIsReportedOnceForAProgramAndItsChild) {
  TempDir c;
  TempDir dir;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  // A device that takes no bytes, through a link (the link is kept, not replaced by a file).
  std::filesystem::create_symlink("/dev/full", dir / "full");
  for (const std::string& screen : {dir / "missing/screen", dir / "full"}) {
    SCOPED_TRACE(screen);
    const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path, "DOS_SCREEN=" + screen}, {"exec", "C:\\probe", "child"});
    // The failed screen file does not change the program's own exit code.
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(Occurrences(outcome.Output, "DOS_SCREEN: cannot write " + screen + "\n"), 1u) << outcome.Output;
  }
  // Replacing the path with a newly written file would destroy the link; these two checks catch
  // that.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "full"));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "full"), "/dev/full");
}

// The link is relative and its target does not exist yet, so the run has to create "real" beside
// the link, not in its own working directory.
TEST(RunTime, AScreenFileThroughALinkIsWrittenWhereTheLinkLeads) {
  TempDir dir;
  std::filesystem::create_symlink("real", dir / "link");
  const Outcome outcome = RunProbe({"DOS_SCREEN=" + dir / "link"}, {"args", "x"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  // rfind with position 0 matches only at the very start, so the screen text must begin with the
  // probe's first line.
  EXPECT_EQ(testing_support::ReadFileText(dir / "real").rfind("[args]", 0), 0u);
  // Nothing else beside it: no temporary left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path), std::filesystem::directory_iterator()), 2);
}

// The child changes to \SUB and ends with 42. The parent then reports that code and that
// directory, while its own exit code stays 0. Drive 2 is C, counted from A as 0.
TEST(RunTime, ChildRunsInTheSameMachineAndHandsBackScreenAndDirectory) {
  TempDir c;
  // Must exist before the run, since the child changes into it.
  std::filesystem::create_directory(c / "SUB");
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\probe", "child"});
  EXPECT_EQ(outcome.ExitCode, 0);
  // One screen: the child's line, then the parent's report below it.
  EXPECT_NE(outcome.Output.find("child says hello\nerror 0 exit 42 dir \\SUB drive 2"), std::string::npos)
      << outcome.Output;
  // A program that is not found gives error 2. The exit code reads 0, not the -1 the probe set
  // beforehand, so Execute overwrites it on failure as well.
  const Outcome missing = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\nothere", "child"});
  EXPECT_NE(missing.Output.find("error 2 exit 0"), std::string::npos) << missing.Output;
}

}  // namespace
