// The one way the platform starts a host program and waits for it: program
// execution (a host program of the machine), DOSBox and mtools all start
// theirs here. At the bottom of the platform: it knows nothing of DOS.
//
// - The child gets exactly the argument vector and the environment given;
//   no shell ever sees them.
// - Its standard input, output and error are this process's own, or
//   /dev/null, or (output and error) pipes read to their ends into the
//   result; standard error may also go wherever standard output goes.
// - Descriptors named in KeepOpen are inherited at their numbers (their
//   close-on-exec flag is cleared in the child only); every other
//   descriptor that this process opened close-on-exec stays closed there.
// - By default the child stays in this process's group and inherits its
//   signal mask and ignored signals (a signal this process catches is at
//   its default in the child, as for every exec). OwnProcessGroup puts it
//   in a group of its own, where no Ctrl-C at the terminal reaches it;
//   DefaultSignals starts it with no signal blocked and SIGINT, SIGTERM,
//   SIGHUP, SIGQUIT and SIGPIPE at their defaults, whatever this process
//   blocks or ignores at that moment.
// - While it runs, the signals that end this process are passed on to it
//   (end_signals.h); EndsByItself marks a program that ends by itself at
//   them, which their grace timer never kills.
// - The wait goes on through interruptions by signals. With a time limit,
//   a child still running when it passes is killed (SIGKILL; its whole
//   group when it has one of its own) and reported as timed out; with a
//   stop descriptor, a child still running when it becomes readable is
//   killed likewise and reported as stopped.
#pragma once

#include <string>
#include <vector>

namespace host_process {

// Where one of the child's standard descriptors leads.
enum class Stream {
  Inherit,  // this process's own
  Null,     // /dev/null
  Capture,  // a pipe read into the result (output and error only)
  Output,   // wherever the child's standard output goes (error only)
};

struct Launch {
  std::string Program;                   // the file to run
  bool SearchPath = false;               // a Program without "/" is looked up on this process's PATH
  std::vector<std::string> Arguments;    // the whole argument vector, the program's name first
  std::vector<std::string> Environment;  // the whole environment, "NAME=value" each
  Stream Input = Stream::Inherit;        // Inherit or Null
  Stream Output = Stream::Inherit;       // Inherit, Null or Capture
  Stream Errors = Stream::Inherit;       // Inherit, Null, Capture or Output
  std::vector<int> KeepOpen;             // descriptors the child inherits at their numbers
  bool OwnProcessGroup = false;
  bool DefaultSignals = false;
  bool EndsByItself = false;             // a program of the machine (end_signals.h)
  int TimeLimitMilliseconds = 0;         // 0: no limit
  int StopFd = -1;                       // once readable, the child is stopped; -1: none
};

struct Result {
  int StartError = 0;     // the host's error number when the program could not be started
  int WaitError = 0;      // the host's error number when it started but could not be waited for
  bool Exited = false;    // it called exit: ExitCode holds its status
  int ExitCode = -1;
  int Signal = 0;         // the signal that ended it; 0 when it exited
  bool TimedOut = false;  // the time limit passed and it was killed
  bool Stopped = false;   // the stop descriptor became readable and it was killed
  std::string Output;     // standard output, when captured
  std::string Errors;     // standard error, when captured
  bool Started() const { return StartError == 0; }
};

// Starts the program and waits until it has ended (and its captured
// streams are closed).
Result RunAndWait(const Launch& launch);

// This process's own environment, for a child that gets it as it is.
std::vector<std::string> CurrentEnvironment();

}  // namespace host_process
