// The machine's command interpreter: "/c PROGRAM ARGS" looked up as DOS
// looks a command up, run in the same machine, its exit code passed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramOutcome;
using testing_support::ReadLines;
using testing_support::RunProgram;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Puts the recording program on a drive under a host name.
void InstallProgram(const std::string& hostPath) {
  testing_support::InstallBuiltProgram("tests/record_probe", hostPath);
}

// Drives C (current, with programs in its root and a directory named like
// one), D and E (two PATH directories) and a PATH whose first entry is missing.
struct Machine {
  TempDir C, D, E, Records;
  Machine() {
    InstallProgram(C / "TOOL");
    InstallProgram(C / "PROG.EXE");
    InstallProgram(C / "Mixed.Com");
    fs::create_directory(C / "SHOW");
    InstallProgram(C / "SHOW.EXE");
    std::ofstream(C / "RUNME.BAT") << "@echo off\r\n";
    std::ofstream(C / "NOTES.TXT") << "not a program\r\n";
    fs::create_directory(D / "BIN");
    InstallProgram(D / "BIN/FINDME.EXE");
    InstallProgram(D / "BIN/TOOL.COM");
    fs::create_directory(E / "UTIL");
    InstallProgram(E / "UTIL/FINDME.EXE");
    InstallProgram(E / "UTIL/ONLYE");
  }
  std::vector<std::string> Environment(const std::string& path = "D:\\MISSING;D:\\BIN;;E:\\UTIL\\") const {
    return {"DOS_DRIVES=C=" + C.Path + ";D=" + D.Path + ";E=" + E.Path, "DOS_PATH=" + path,
            "RECORD_FILE=" + Records / "record"};
  }
  ProgramOutcome Run(const std::vector<std::string>& arguments, const std::string& path = "D:\\MISSING;D:\\BIN;;E:\\UTIL\\",
                     const std::string& exitCode = "") const {
    std::vector<std::string> environment = Environment(path);
    if (!exitCode.empty()) environment.push_back("RECORD_EXIT=" + exitCode);
    fs::remove(Records / "record");
    return RunProgram(BuiltProgram("bin/command"), arguments, environment);
  }
  std::string Record() const {
    const std::vector<std::string> lines = ReadLines(Records / "record");
    return lines.empty() ? "(not run)" : lines.front();
  }
};

TEST(CommandInterpreter, FindsTheProgramAsDosDoes) {
  Machine m;
  struct Case {
    std::vector<std::string> Arguments;
    std::string Expected;  // the program's host path and its arguments
  } cases[] = {
      {{"/c", "TOOL", "a", "b"}, m.C / "TOOL|a|b"},            // as given, before any extension
      {{"/c", "prog", "x"}, m.C / "PROG.EXE|x"},              // .EXE, without regard to case
      {{"/C", "PROG.EXE"}, m.C / "PROG.EXE"},                 // as given with its extension
      {{"/cmixed", "1"}, m.C / "Mixed.Com|1"},                // the switch joined to the name; .COM
      {{"/c", "SHOW"}, m.C / "SHOW.EXE"},                     // a directory of that name is no program
      {{"/c", "findme"}, m.D / "BIN/FINDME.EXE"},             // the first PATH entry that has it
      {{"/c", "onlye"}, m.E / "UTIL/ONLYE"},                  // past an empty entry
      {{"/c", "E:\\UTIL\\FINDME", "z"}, m.E / "UTIL/FINDME.EXE|z"},  // a path is looked up there only
      {{"/e:512", "/c", "tool"}, m.C / "TOOL"},               // other switches are passed over
  };
  for (const Case& c : cases) {
    const ProgramOutcome outcome = m.Run(c.Arguments);
    EXPECT_EQ(m.Record(), c.Expected) << c.Arguments[1];
    EXPECT_EQ(outcome.ExitCode, 0) << c.Arguments[1] << ": " << outcome.Output;
  }
}

TEST(CommandInterpreter, CurrentDirectoryComesBeforeThePath) {
  Machine m;
  m.Run({"/c", "tool"});
  EXPECT_EQ(m.Record(), m.C / "TOOL");
  // From D:\BIN's own list only when C has none: TOOL.COM is there.
  fs::remove(m.C / "TOOL");
  m.Run({"/c", "tool"});
  EXPECT_EQ(m.Record(), m.D / "BIN/TOOL.COM");
}

TEST(CommandInterpreter, PassesTheExitCodeOn) {
  Machine m;
  for (const char* code : {"0", "3", "42", "255"}) {
    EXPECT_EQ(m.Run({"/c", "tool"}, "", code).ExitCode, std::stoi(code)) << code;
  }
}

TEST(CommandInterpreter, WhatCannotBeRunSaysSoAndFails) {
  Machine m;
  struct Case {
    std::vector<std::string> Arguments;
    std::string Message;
  } cases[] = {
      {{"/c", "runme"}, "Batch files cannot be run here yet: RUNME.BAT"},
      {{"/c", "nothere"}, "Bad command or file name"},
      {{"/c", "C:\\FINDME"}, "Bad command or file name"},  // a path is not looked up along PATH
      {{"/c", "NOTES.TXT"}, "Cannot run NOTES.TXT"},
      {{"TOOL"}, "This command interpreter runs one program: command /c PROGRAM [ARGUMENTS]"},
  };
  for (const Case& c : cases) {
    const ProgramOutcome outcome = m.Run(c.Arguments);
    EXPECT_NE(outcome.ExitCode, 0) << c.Arguments.back();
    EXPECT_EQ(outcome.Output, c.Message + "\n") << c.Arguments.back();
    EXPECT_EQ(m.Record(), "(not run)") << c.Arguments.back();
  }
}

TEST(CommandInterpreter, APathOfTheFullLengthIsWalkedToItsLastEntry) {
  Machine m;
  const std::string last = "E:\\UTIL";  // no ";" after it: there is no room
  std::string path;
  while (path.size() + std::string("D:\\MISSING;").size() + last.size() <= 255) path += "D:\\MISSING;";
  path += std::string(255 - last.size() - path.size(), ';') + last;
  ASSERT_EQ(path.size(), 255u);
  m.Run({"/c", "onlye"}, path);
  EXPECT_EQ(m.Record(), m.E / "UTIL/ONLYE");
}

}  // namespace
