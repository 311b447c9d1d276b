// The signals that end a program of the machine (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT), answered so that every way out ends alike: the handler only
// notes the signal and passes it on to the child program that this process
// waits for; the program then ends at its next safe point (a key awaited,
// a pause, a write on the console, the end of a child; see the run time's
// EndIfSignalled) through the same end as a normal one (files closed,
// DOS_SCREEN written, the screen handed to the parent, the terminal
// restored), and only then dies by the signal, so that its parent and the
// shell see 128 + the signal's number.
//
// - A signal that the program was started to ignore stays ignored.
// - SIGINT, once a program takes the break key over (the command
//   interpreter), is noted as a Ctrl+C for it to ask about and ends nothing
//   of its own; it is passed on to the child all the same.
// - The grace timer: a child that is no program of the machine (DOSBox,
//   which does not answer SIGTERM, nor a SIGINT while it starts) and has
//   not ended a second after the signal was passed on is killed (SIGKILL),
//   a caught SIGINT included; a program of the machine is
//   waited for, as it ends by itself. A program that, with no child
//   running, has not come to its end two seconds after the signal restores
//   what it must at once (the last resort, async-signal-safe) and dies by
//   the signal.
// - SIGQUIT's default would leave a core file in the user's folder: a
//   program ended by it exits with 128 + 3 instead of dying by it.
// At the bottom of the platform: it knows nothing of DOS or the terminal.
#pragma once

#include <sys/types.h>

namespace end_signals {

// Installs the handlers (and the one of the grace timer, SIGALRM).
void Install();
// Puts back what was there before Install; the noted signal stays noted.
void Remove();

// The signal that asks this program to end; 0 when none came.
int Pending();
// The program's own finding that it must end as by a signal (its terminal
// hung up: SIGHUP); it starts the grace time as a signal would.
void Note(int number);
// Forgets a noted signal (in-process tests).
void Clear();

// SIGINT from now on is the break key: noted for TakeInterrupt, ending nothing.
void CatchInterrupt();
bool InterruptCaught();
// Whether a caught SIGINT came since the last call.
bool TakeInterrupt();

// The child that this process is waiting for (0: none); it gets every
// signal that reaches this process, and one noted before it was set.
// endsByItself: a program of the machine, never killed by the grace timer.
void SetRunningChild(pid_t child, bool endsByItself);

// The signal for which the grace timer killed the last child that ended
// (0: it was not killed so), so that its end counts as by that signal.
int KilledChildFor();

// What the last resort does before the program dies (restores the
// terminal); it must be async-signal-safe. nullptr: nothing.
void SetLastResort(void (*restore)());

// 128 + the signal's number, the exit code of a program that a signal ended.
int ExitCode(int number);
// Ends this process by the signal (its default action) after the normal
// end has run; for SIGQUIT, exits with ExitCode instead. Returns only when
// the signal cannot end it, with ExitCode.
int EndBy(int number);

}  // namespace end_signals
