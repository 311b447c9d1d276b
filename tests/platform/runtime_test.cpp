// The run time, through a real program of the emulated machine run headless.
#include <gtest/gtest.h>

#include <filesystem>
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
  EXPECT_NE(outcome.Output.find("beforeRuntime error 101 at tests/platform/runtime_probe.cpp:"), std::string::npos)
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

}  // namespace
