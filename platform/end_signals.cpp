#include "platform/end_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace end_signals {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The grace timer ticks once a second from the signal on: a child that
// does not end by itself is killed at the first tick; the last resort
// comes at the second tick that finds no child running.
constexpr unsigned kTickSeconds = 1;
constexpr int kTicksWithoutChild = 2;

// Plain values, so that the handlers may use them.
volatile std::sig_atomic_t gPending = 0;
volatile std::sig_atomic_t gInterruptCaught = 0;
volatile std::sig_atomic_t gInterrupted = 0;
volatile std::sig_atomic_t gChild = 0;
volatile std::sig_atomic_t gChildEndsByItself = 0;
volatile std::sig_atomic_t gTicksWithoutChild = 0;
// A caught SIGINT passed on to a child that does not end by itself: the
// child it went to, killed at the next tick should it still run then.
volatile std::sig_atomic_t gInterruptedChild = 0;
volatile std::sig_atomic_t gKilledFor = 0;  // the signal the last child was killed for
void (*volatile gLastResort)() = nullptr;

struct sigaction gPrevious[std::size(kEndSignals)];
struct sigaction gPreviousAlarm;
volatile std::sig_atomic_t gInstalled = 0;

// The signal noted, the grace timer started where its handler is there
// (async-signal-safe).
void NoteEnd(int number) {
  if (gPending != 0) return;
  gPending = number;
  gTicksWithoutChild = 0;
  if (gInstalled != 0) ::alarm(kTickSeconds);
}

// Dies by the signal at once (async-signal-safe).
[[noreturn]] void DieBy(int number) {
  if (number != SIGQUIT && number != 0) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(number, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
  }
  ::_exit(ExitCode(number));
}

void OnEndSignal(int number) {
  const int saved = errno;
  const pid_t child = gChild;
  if (child > 0) ::kill(child, number);
  if (number == SIGINT && gInterruptCaught != 0) {
    gInterrupted = 1;
    // DOSBox passes over a SIGINT that comes while it starts: it gets the
    // same grace as for the other signals, then it is killed.
    if (child > 0 && gChildEndsByItself == 0 && gPending == 0 && gInterruptedChild == 0) {
      gInterruptedChild = child;
      if (gInstalled != 0) ::alarm(kTickSeconds);
    }
  } else {
    NoteEnd(number);
  }
  errno = saved;
}

void OnGraceTimer(int) {
  const int saved = errno;
  const pid_t child = gChild;
  if (gPending == 0) {
    // A child that a caught SIGINT did not end, or a timer of someone else's making.
    if (child > 0 && child == gInterruptedChild) {
      gKilledFor = SIGINT;
      ::kill(child, SIGKILL);
    }
    gInterruptedChild = 0;
    errno = saved;
    return;
  }
  if (child > 0 && gChildEndsByItself == 0) {
    gKilledFor = gPending;
    ::kill(child, SIGKILL);
  }
  if (child <= 0) gTicksWithoutChild = gTicksWithoutChild + 1;
  if (child > 0 || gTicksWithoutChild < kTicksWithoutChild) {
    ::alarm(kTickSeconds);
    errno = saved;
    return;
  }
  if (void (*restore)() = gLastResort) restore();
  DieBy(gPending);
}

}  // namespace

void Install() {
  if (gInstalled != 0) return;
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    ::sigaction(kEndSignals[i], nullptr, &gPrevious[i]);
    // A signal the program was started to ignore stays ignored.
    if (gPrevious[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read or wait returns, so that the program
    // comes to its next safe point.
    action.sa_flags = 0;
    ::sigaction(kEndSignals[i], &action, nullptr);
  }
  struct sigaction alarm {};
  alarm.sa_handler = OnGraceTimer;
  sigemptyset(&alarm.sa_mask);
  ::sigaction(SIGALRM, &alarm, &gPreviousAlarm);
  gInstalled = 1;
}

void Remove() {
  if (gInstalled == 0) return;
  gInstalled = 0;
  ::alarm(0);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) ::sigaction(kEndSignals[i], &gPrevious[i], nullptr);
  ::sigaction(SIGALRM, &gPreviousAlarm, nullptr);
}

int Pending() { return gPending; }

void Note(int number) { NoteEnd(number); }

void Clear() {
  ::alarm(0);
  gPending = 0;
  gInterruptedChild = 0;
  gKilledFor = 0;
  gTicksWithoutChild = 0;
  gInterrupted = 0;
}

void CatchInterrupt() { gInterruptCaught = 1; }

bool InterruptCaught() { return gInterruptCaught != 0; }

bool TakeInterrupt() {
  const bool came = gInterrupted != 0;
  gInterrupted = 0;
  return came;
}

void SetRunningChild(pid_t child, bool endsByItself) {
  if (child > 0) gKilledFor = 0;
  if (gInterruptedChild != 0) {
    // The child that a caught SIGINT went to is gone: its grace with it.
    gInterruptedChild = 0;
    if (gPending == 0) ::alarm(0);
  }
  gChildEndsByItself = endsByItself ? 1 : 0;
  gChild = child;
  const int pending = gPending;
  if (child > 0 && pending != 0) ::kill(child, pending);
}

int KilledChildFor() { return gKilledFor; }

void SetLastResort(void (*restore)()) { gLastResort = restore; }

int ExitCode(int number) { return 128 + number; }

int EndBy(int number) {
  if (number == SIGQUIT || number == 0) return ExitCode(number);
  DieBy(number);
}

}  // namespace end_signals
