/*
 * Starts a child process with a prepared environment and keys, collects its output through a pipe
 * and reports how it ended. StartProgram makes the scratch files, forks and returns the process
 * with the pipe's reading end; FinishProgram drains that pipe, waits for the exit and then reads
 * the screen file. The RunProgram overloads and RunHostTool go through both in turn.
 * StartedProgram has no destructor that reaps the process or closes the pipe, so each one started
 * has to be passed to FinishProgram. The remaining helpers quote, read and poll for tests.
 */
#include "tests/common/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/test_files.h"

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Without a '=', find gives npos and the whole entry is the name.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's own environment without its DOS_ settings, then DOS_FAST=1 and
// the run's entries, each replacing an earlier one of its name.
std::vector<std::string> ChildEnvironment(const ProgramRun& run, const std::string& screenFile) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "DOS_", 4) != 0) entries.emplace_back(*entry);
  }
  std::vector<std::string> added;
  if (run.Fast) added.push_back("DOS_FAST=1");
  if (run.ReadScreen) added.push_back("DOS_SCREEN=" + screenFile);
  added.insert(added.end(), run.Environment.begin(), run.Environment.end());
  for (const std::string& entry : added) {
    bool replaced = false;
    for (std::string& existing : entries) {
      if (NameOf(existing) == NameOf(entry)) {
        existing = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.push_back(entry);
  }
  return entries;
}

// The pointers lead into the words themselves, so the vector must outlive them unchanged. The
// closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Ends the program and whatever it started (its own process group).
void Stop(pid_t pid) { ::kill(-pid, SIGKILL); }

}  // namespace

StartedProgram StartProgram(const ProgramRun& run) {
  StartedProgram started;
  started.Run = run;
  started.Scratch = std::make_unique<TempDir>();
  const std::string keyFile = *started.Scratch / "keys";
  const std::string screenFile = *started.Scratch / "screen";
  // The temporary stream closes at the end of this statement, so the keys are in the file before
  // it is opened for reading below.
  std::ofstream(keyFile, std::ios::binary) << run.Keys;

  std::vector<std::string> argv = {run.Program};
  argv.insert(argv.end(), run.Arguments.begin(), run.Arguments.end());
  std::vector<std::string> envp = ChildEnvironment(run, screenFile);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envpPointers = Pointers(envp);

  const int keys = ::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC);
  int output[2];
  // If the key file did not open, no pipe is made. The result keeps Pid at -1, which FinishProgram
  // reports as a failed start.
  if (keys < 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    if (keys >= 0) ::close(keys);
    return started;
  }
  const pid_t pid = ::fork();
  // The argument and environment arrays were built before the fork, so the child allocates
  // nothing. dup2 leaves close-on-exec off on its copies: descriptors 0 to 2 survive the execve,
  // while the originals close.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(keys, STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::execve(argvPointers[0], argvPointers.data(), envpPointers.data());
    const char message[] = "cannot run the program\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
  }
  ::close(keys);
  ::close(output[1]);
  if (pid < 0) {
    ::close(output[0]);
    return started;
  }
  ::setpgid(pid, pid);  // also here, so that a stop right away reaches it
  started.Pid = pid;
  started.Output = output[0];
  return started;
}

ProgramOutcome FinishProgram(StartedProgram& started) {
  const ProgramRun& run = started.Run;
  ProgramOutcome outcome;
  outcome.TimeoutSeconds = run.TimeoutSeconds;
  if (started.Pid < 0) {
    outcome.Output = "cannot start the program";
    return outcome;
  }
  const pid_t pid = started.Pid;
  // The limit counts from this call, not from StartProgram, so what a test does in between costs
  // the program no time.
  const auto deadline = Clock::now() + std::chrono::seconds(run.TimeoutSeconds);
  auto remainingMs = [&]() -> int {
    // A negative timeout makes poll wait without end.
    if (run.TimeoutSeconds <= 0) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  char buffer[4096];
  for (;;) {
    pollfd ready{started.Output, POLLIN, 0};
    const int polled = ::poll(&ready, 1, remainingMs());
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      outcome.TimedOut = true;
      Stop(pid);
      break;
    }
    const ssize_t got = ::read(started.Output, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 comes once every holder of the writing end has closed it, so a process the
    // program left behind with its output open keeps this loop waiting.
    if (got <= 0) break;
    outcome.Output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(started.Output);
  started.Output = -1;

  int status = 0;
  // With a limit, the wait is polled so that the deadline can still be checked. After a kill, or
  // with no limit, a blocking wait does.
  if (run.TimeoutSeconds > 0 && !outcome.TimedOut) {
    // The output has ended; the program still has until the deadline to exit.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (remainingMs() == 0) {
        outcome.TimedOut = true;
        Stop(pid);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  started.Pid = -1;
  // After a timeout both fields keep their defaults, so the SIGKILL sent here is not taken for a
  // signal of the program's own.
  if (WIFEXITED(status) && !outcome.TimedOut) outcome.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status) && !outcome.TimedOut) outcome.Signal = WTERMSIG(status);

  if (run.ReadScreen) {
    std::ifstream in(*started.Scratch / "screen", std::ios::binary);
    // An empty file still counts as present; HaveScreenFile tells it from a missing one.
    if (in) {
      std::stringstream content;
      content << in.rdbuf();
      outcome.ScreenFile = content.str();
      outcome.HaveScreenFile = true;
    }
  }
  return outcome;
}

ProgramOutcome RunProgram(const ProgramRun& run) {
  // The local object keeps the scratch directory alive until the screen file has been read.
  StartedProgram started = StartProgram(run);
  return FinishProgram(started);
}

ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::string& keys) {
  return RunProgram(ProgramRun{program, arguments, environment, keys});
}

ProgramOutcome RunHostTool(const std::string& program, const std::vector<std::string>& arguments, int timeoutSeconds) {
  ProgramRun run;
  run.Program = program;
  run.Arguments = arguments;
  // ChildEnvironment drops the inherited DOS_ entries, so without this one none is left.
  run.Fast = false;
  run.TimeoutSeconds = timeoutSeconds;
  return RunProgram(run);
}

std::string Ending(const ProgramOutcome& outcome) {
  if (outcome.TimedOut) return "hung: stopped after " + std::to_string(outcome.TimeoutSeconds) + " s";
  if (outcome.Signal != 0) return "killed by signal " + std::to_string(outcome.Signal) + "\n" + outcome.Output;
  return "exit code " + std::to_string(outcome.ExitCode) + "\n" + outcome.Output;
}

// A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool WaitFor(const std::function<bool()>& condition, int seconds) {
  // 2 seconds make 200 tries, and the time the condition itself takes comes on top. The check
  // after the loop covers the last sleep, and with 0 seconds it is the one check made.
  for (int i = 0; i < seconds * 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

bool WaitForFile(const std::string& path, int seconds) {
  return WaitFor([&] { return !ReadFileText(path).empty(); }, seconds);
}

bool CatchesSignal(pid_t pid, int signal) {
  std::istringstream status(ReadFileText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    // Signal n is bit n - 1 of the hexadecimal mask: SIGTERM, 15, is bit 14, or 4000.
    return ((mask >> (signal - 1)) & 1) != 0;
  }
  return false;
}

}  // namespace testing_support
