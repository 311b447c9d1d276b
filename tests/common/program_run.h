// Runs a built program headless, as a person would from a shell: an
// environment of its own (none of the test's DOS_ settings, DOS_FAST=1 unless
// asked otherwise), keys from a file on standard input and then its end,
// standard output and error collected together. On request the final screen
// is read back from DOS_SCREEN, and the run is held under a time limit, so
// that a hang fails the test instead of stopping the suite.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace testing_support {

struct ProgramRun {
  std::string Program;  // host path of the program
  std::vector<std::string> Arguments;
  std::vector<std::string> Environment;  // "NAME=value"; a later entry replaces an earlier one of that name
  std::string Keys;                      // bytes on standard input
  bool Fast = true;                      // DOS_FAST=1 before the entries above
  bool ReadScreen = false;               // DOS_SCREEN set to a scratch file, read back after the run
  int TimeoutSeconds = 0;                // 0: no limit
};

struct ProgramOutcome {
  std::string Output;  // standard output and error: the final screen's text when headless
  int ExitCode = -1;   // -1 unless the program exited
  int Signal = 0;      // the signal that ended it, if one did
  bool TimedOut = false;
  int TimeoutSeconds = 0;
  bool HaveScreenFile = false;
  std::string ScreenFile;  // DOS_SCREEN's content
};

ProgramOutcome RunProgram(const ProgramRun& run);

// A program started and not yet waited for, so that a test can act while it
// runs (send it a signal, say); it leads a process group of its own.
struct StartedProgram {
  ProgramRun Run;
  std::unique_ptr<TempDir> Scratch;  // its keys and screen file
  pid_t Pid = -1;
  int Output = -1;  // reading end of its standard output and error
};
StartedProgram StartProgram(const ProgramRun& run);
// Reads its output to the end and waits for it (within the run's time limit).
ProgramOutcome FinishProgram(StartedProgram& started);

// The plain case: DOS_FAST=1, `environment` added, keys on standard input.
ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::string& keys = "");

// A host tool (not a program of the emulated machine): no DOS_ settings at
// all, the arguments, nothing on standard input, a time limit.
ProgramOutcome RunHostTool(const std::string& program, const std::vector<std::string>& arguments,
                           int timeoutSeconds = 120);

// How a run ended, with its output, for failure messages.
std::string Ending(const ProgramOutcome& outcome);

// Polls a condition every 10 ms for up to `seconds`; its last value.
bool WaitFor(const std::function<bool()>& condition, int seconds);
// Waits up to `seconds` for a host file to hold something.
bool WaitForFile(const std::string& path, int seconds);
// Whether a running process has a handler of its own for the signal (its
// /proc status); false when there is no such process.
bool CatchesSignal(pid_t pid, int signal);

// A word quoted for the shell.
std::string ShellQuote(const std::string& text);

// The lines of a host text file (LF-separated); empty when it is missing.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace testing_support
