// The outermost program of a machine with image drives: the program runs in
// a child process, and this one waits for the whole machine, writes the
// images back and removes the working directory, however the machine ends.
// A signal handler may not run mtools, so nothing here is done from one: the
// handler passes the signal on to the machine while it runs, and otherwise
// (while the images are brought in or written back) notes it on a pipe that
// the bringing in and the write-back watch, and stop at.
//
// The machine's processes form a process group of their own (a job of
// their own, to the terminal): a signal for it reaches every program of the
// machine at once, not the processes around this one, and the tools run in
// groups of their own, so no Ctrl-C at the terminal reaches them. This
// process is their subreaper, so it sees the last of them end.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drives/host_drive.h"
#include "platform/machine/image_run.h"
#include "platform/machine/machine.h"

namespace image_drive {
namespace {

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t gMachineGroup = 0;
volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gStopFd = -1;  // the writing end of the stop pipe

void PassOn(int number) {
  const int saved = errno;
  gSignal = number;
  const pid_t group = gMachineGroup;
  if (group > 0) {
    ::kill(-group, number);
  } else if (gStopFd >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(gStopFd, "s", 1);
  }
  errno = saved;
}

// The handlers of kPassedOn while this process runs a machine, and back.
struct Handlers {
  struct sigaction Previous[std::size(kPassedOn)];
  void Install() {
    for (std::size_t i = 0; i < std::size(kPassedOn); ++i) {
      struct sigaction action {};
      action.sa_handler = PassOn;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      ::sigaction(kPassedOn[i], &action, &Previous[i]);
    }
  }
  void Restore() const {
    for (std::size_t i = 0; i < std::size(kPassedOn); ++i) ::sigaction(kPassedOn[i], &Previous[i], nullptr);
  }
};

// Ends this process by a signal that came (its exit code, when it is one
// that this process does not end by).
int EndBy(int number, int exitCode);

sigset_t PassedOnSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kPassedOn) sigaddset(&set, number);
  return set;
}

// The standard descriptor of the terminal whose foreground this process
// holds; -1 when it holds none.
int ForegroundTerminal() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp()) return fd;
  }
  return -1;
}

// Makes a process group the terminal's foreground; SIGTTOU held off, as the
// caller may be in the background by then.
void GiveTerminal(int fd, pid_t group) {
  if (fd < 0) return;
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &ttou, &previous);
  ::tcsetpgrp(fd, group);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Waits until every process of the machine has ended; the status of the
// program itself. When the machine is stopped (job control), this process
// stops too, and carries on with it.
int WaitForMachine(pid_t child, int terminal) {
  int childStatus = 0;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WUNTRACED);
    if (ended < 0) {
      if (errno == EINTR) continue;
      return childStatus;  // no process of the machine is left
    }
    if (ended != child) continue;  // a descendant left behind by its parent, now ours
    if (!WIFSTOPPED(status)) {
      childStatus = status;
      continue;
    }
    GiveTerminal(terminal, ::getpgrp());
    ::raise(SIGSTOP);
    if (terminal >= 0 && ::tcgetpgrp(terminal) == ::getpgrp()) GiveTerminal(terminal, child);
    ::kill(-child, SIGCONT);
  }
}

// The signals that this process ends by itself as the machine did; any
// other (a crash) becomes the shell's code for it.
bool EndsQuietly(int number) {
  return number == SIGINT || number == SIGTERM || number == SIGHUP || number == SIGPIPE || number == SIGKILL;
}

}  // namespace

int RunWithImages(machine::MachineConfig& config, const std::string& programName,
                  const std::function<int()>& program) {
  // From here a signal is noted on the stop pipe, so that a bringing in
  // under way stops; while the machine runs, it goes to the machine.
  int stop[2] = {-1, -1};
  if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "%s: cannot watch for signals: %s\n", programName.c_str(), std::strerror(errno));
    return 1;
  }
  const host_drive::UniqueFd stopRead(stop[0]);
  const host_drive::UniqueFd stopWrite(stop[1]);
  gSignal = 0;
  gStopFd = stopWrite.Fd;
  const sigset_t passedOn = PassedOnSet();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &passedOn, &previous);
  Handlers handlers;
  handlers.Install();
  sigset_t open = previous;
  for (int number : kPassedOn) sigdelset(&open, number);
  ::sigprocmask(SIG_SETMASK, &open, nullptr);
  const auto finish = [&](int exitCode) {
    ::sigprocmask(SIG_BLOCK, &passedOn, nullptr);
    gStopFd = -1;
    handlers.Restore();
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return gSignal != 0 ? EndBy(gSignal, exitCode) : exitCode;
  };

  Images images;
  images.StopFd = stopRead.Fd;
  std::string error;
  if (!BringIn(config, images, error)) {
    if (!images.Stopped) std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.c_str());
    return finish(1);
  }
  for (const std::string& warning : images.Warnings) {
    std::fprintf(stderr, "%s: warning: %s\n", programName.c_str(), warning.c_str());
  }
  // Held off around the start, so that a signal finds the machine's group
  // set; one that came as the bringing in ended stops the run here.
  ::sigprocmask(SIG_BLOCK, &passedOn, nullptr);
  if (gSignal != 0) {
    RemoveWorkingDirectory(images);
    return finish(1);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const int terminal = ForegroundTerminal();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    GiveTerminal(terminal, ::getpid());
    gStopFd = -1;
    handlers.Restore();
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return program();
  }
  if (child < 0) {
    std::fprintf(stderr, "%s: cannot start the machine: %s\n", programName.c_str(), std::strerror(errno));
    RemoveWorkingDirectory(images);
    return finish(1);
  }
  ::setpgid(child, child);  // here too, so that a signal passed on at once finds the group
  gMachineGroup = child;
  ::sigprocmask(SIG_SETMASK, &open, nullptr);

  const int status = WaitForMachine(child, terminal);
  GiveTerminal(terminal, ::getpgrp());
  // From here a signal stops the write-back.
  gMachineGroup = 0;
  std::vector<std::string> report;
  const bool written = WriteBack(images, report);
  for (const std::string& line : report) std::fprintf(stderr, "%s: %s\n", programName.c_str(), line.c_str());
  RemoveWorkingDirectory(images);

  int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  if (!written && exitCode == 0) exitCode = 1;
  if (gSignal == 0 && WIFSIGNALED(status)) gSignal = WTERMSIG(status);
  return finish(exitCode);
}

namespace {

int EndBy(int number, int exitCode) {
  if (!EndsQuietly(number)) return 128 + number;
  ::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  return exitCode;
}

}  // namespace

}  // namespace image_drive
