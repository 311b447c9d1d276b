// The console's hooks for the rooms above it and beside it (a program's
// start and end, program execution and DOSBox, the BIOS data area). Not
// for the programs' own code. While it runs, the console is where the run
// time's own messages go (runtime::WriteEarly): it installs its writer
// there, as the run time sits below it.
#pragma once

#include <cstdint>
#include <string>

namespace console {

struct ConsoleSettings {
  bool Fast = false;          // DOS_FAST: pauses take no wall-clock time
  std::string ScreenFile;     // DOS_SCREEN: receives the screen at every program end ("" = none)
  int HandoverFd = -1;        // channel of the screen handed over by the parent program (-1 = a fresh screen)
  bool Nested = false;        // started by another program of the emulated machine
  int KeyFd = 0;              // where keys come from (tests pass a pipe)
  int OutputFd = 1;           // where the terminal front end draws
  bool ForceHeadless = false; // tests: never use the terminal front end
};

// Chooses the front ends (terminal when standard output / input are
// terminals, headless otherwise) and sets up the screen: the handed-over one
// when a parent passed it, else a blank screen in light grey on black.
void StartConsole(const ConsoleSettings& settings);

// The exit handler: writes DOS_SCREEN, shows the final screen (a headless
// run whose output is not a terminal prints the screen's text, unless it is
// nested), restores the terminal. Safe to call twice.
void StopConsole();

// Restores the terminal at once (from a signal handler: async-signal-safe).
void EmergencyRestoreTerminal();

// Around running a child program of the emulated machine: the screen is
// written to the hand-over channel (dos/channel.h) for the child, and read back
// from it when the child has ended (it continues from where the child left it).
void SuspendForChild(int handoverFd);
void ResumeAfterChild(int handoverFd);

// The BIOS type-ahead buffer: PollTypeAhead moves keys waiting at the
// terminal into it (none in the headless front end, which reads a key only
// when one is asked for); the head and tail are offsets in segment 40h.
void PollTypeAhead();
std::uint16_t TypeAheadHead();
std::uint16_t TypeAheadTail();
void SetTypeAheadHead(std::uint16_t head);

}  // namespace console
