// The outermost program of a machine with image drives: the program runs in
// a child process, and this one waits for the whole machine, writes the
// images back and removes the working directory, however the machine ends.
// A signal handler may not run mtools, so nothing here is done from one: the
// handler only passes the signal on to the machine and notes it.
//
// The machine's processes form a process group of their own (a job of
// their own, to the terminal): a signal for it reaches every program of the
// machine at once, not the processes around this one, and the write-back
// tools run in groups of their own, so no Ctrl-C at the terminal reaches
// them. This process is their subreaper, so it sees the last of them end.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/image_run.h"

namespace image_drive {
namespace {

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t gMachineGroup = 0;
volatile std::sig_atomic_t gSignal = 0;

void PassOn(int number) {
  gSignal = number;
  const pid_t group = gMachineGroup;
  if (group > 0) ::kill(-group, number);
}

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

bool HasImages(const machine::MachineConfig& config) {
  for (const machine::DriveMapping& mapping : config.Drives) {
    if (mapping.Mapped && !mapping.ImagePath.empty()) return true;
  }
  return false;
}

int RunWithImages(machine::MachineConfig& config, const std::string& programName,
                  const std::function<int()>& program) {
  // Held off from here: a signal during the bringing in is passed on to
  // the machine once it runs, so that the working directory goes too.
  const sigset_t passedOn = PassedOnSet();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &passedOn, &previous);
  Images images;
  std::string error;
  if (!BringIn(config, images, error)) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.c_str());
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const int terminal = ForegroundTerminal();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    GiveTerminal(terminal, ::getpid());
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return program();
  }
  if (child < 0) {
    std::fprintf(stderr, "%s: cannot start the machine: %s\n", programName.c_str(), std::strerror(errno));
    RemoveWorkingDirectory(images);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  ::setpgid(child, child);  // here too, so that a signal passed on at once finds the group
  gMachineGroup = child;
  struct sigaction previousActions[std::size(kPassedOn)];
  for (std::size_t i = 0; i < std::size(kPassedOn); ++i) {
    struct sigaction action {};
    action.sa_handler = PassOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(kPassedOn[i], &action, &previousActions[i]);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);

  const int status = WaitForMachine(child, terminal);
  GiveTerminal(terminal, ::getpgrp());
  // From here the images are written: a signal waits until that is done.
  ::sigprocmask(SIG_BLOCK, &passedOn, nullptr);
  gMachineGroup = 0;
  std::vector<std::string> report;
  const bool written = WriteBack(images, report);
  for (const std::string& line : report) std::fprintf(stderr, "%s: %s\n", programName.c_str(), line.c_str());
  RemoveWorkingDirectory(images);

  int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  const int endSignal = gSignal != 0 ? static_cast<int>(gSignal) : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (!written && exitCode == 0) exitCode = 1;
  for (std::size_t i = 0; i < std::size(kPassedOn); ++i) ::sigaction(kPassedOn[i], &previousActions[i], nullptr);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (endSignal == 0) return exitCode;
  if (EndsQuietly(endSignal)) {
    ::signal(endSignal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, endSignal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(endSignal);
  }
  return 128 + endSignal;
}

}  // namespace image_drive
