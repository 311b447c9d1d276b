// The real terminal front end: the screen drawn with ANSI sequences and
// UTF-8, the keyboard read in raw mode and decoded into DOS keys.
//
// Output keeps what the terminal shows and, at each flush, sends only the
// cells that changed, remembering the last colours and cursor position, in
// one write. There is no alternate screen: the final screen stays visible.
// The PC colours map to the 16 ANSI colours (0 black, 1 blue, 2 green, 3
// cyan, 4 red, 5 magenta, 6 brown as ANSI yellow, 7 light grey as ANSI
// white, 8-15 their bright forms).
//
// The screen needs a terminal of 80 x 25 or more. In a smaller one the
// output says so on the terminal and waits until it is large enough (or a
// signal asks the program to end); the screen is kept and drawn whole once
// it fits, and the keys typed meanwhile, which answered nothing the person
// could see, are discarded. Any change of the terminal's size (SIGWINCH)
// redraws the whole screen at the next flush. At the end, however the
// program ends, the terminal's cursor is left on the line below the last
// row that holds anything (unless the DOS cursor is already below it), so
// that the shell's prompt never lands inside the screen; the screen and its
// DOS cursor stay as they were. A write that the terminal refuses (it hung
// up) is noted in the output (HungUp) for the console to end the program.
//
// Input puts the terminal in raw mode (no echo, no line editing, CR not
// turned into LF, Ctrl-Z a key rather than a suspension; the interrupt and
// quit keys still raise their signals). The saved mode comes back at
// StopInput, from an exit handler, and from the last resort of the signals
// that end a program (end_signals.h), which the output's handlers register.
// A program that catches the interrupt (CatchInterrupt) gets Ctrl-C as a
// key instead, and SIGINT only notes that it came.
#pragma once

#include "platform/console/keys.h"
#include "platform/console/screen.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <termios.h>
#include <vector>

namespace terminal {

struct TerminalOutput {
  int Fd = -1;
  screen::Screen Shown;     // what the terminal shows, when ShownValid
  bool ShownValid = false;  // false: the next flush draws every cell
  int Foreground = -1;      // colours of the last SGR sent; -1 unknown
  int Background = -1;
  int Column = 0;           // where the terminal's cursor is; 0 unknown
  int Row = 0;
  int Bells = 0;            // bells to ring at the next flush
  std::string Pending;      // bytes of the next write
  bool CheckSize = true;    // look at the terminal's size before the next drawing
  int ExitRow = 0;          // the last row drawn, when the DOS cursor is not below it; else 0
  bool TooSmall = false;    // the too-small message is shown (a signal ended the wait for a larger size)
  bool WaitedForSize = false;  // a flush waited while the terminal was too small (the console discards the keys)
  bool HungUp = false;      // a write failed: the terminal is gone
};

// Whether a terminal of this size shows the whole 80 x 25 screen.
bool FitsScreen(int columns, int rows);
// What a terminal of this size shows instead of the screen.
std::string TooSmallMessage(int columns, int rows);
// The last row holding a character or a background colour (0: none).
int LastDrawnRow(const screen::Screen& screen);

// Whether the terminal named by TERM takes the ANSI drawing: not when TERM
// is unset, empty or "dumb", or names no terminal description in the
// terminfo folders (their usual order: $TERMINFO, ~/.terminfo,
// $TERMINFO_DIRS, /etc/terminfo, /lib/terminfo, /usr/share/terminfo).
bool DrawsOn(const char* term);
bool DrawsOn(std::string_view term, const std::vector<std::string>& terminfoFolders);
std::vector<std::string> TerminfoFolders();

// The ANSI colour numbers of a PC colour (30-37, 90-97; add 10 for a background).
int AnsiForeground(std::uint8_t colour);

// Takes the terminal at fd; clear: blank it first (the outermost program),
// otherwise the first flush draws the whole screen over what is there.
void StartOutput(TerminalOutput& output, int fd, bool clear);
// Appends to Pending what brings the terminal from Shown to the screen:
// changed cells, the cursor at the DOS cursor, the bells. Pure.
void RenderChanges(TerminalOutput& output, const screen::Screen& screen);
// Renders and writes everything in one write; first, after a change of
// size, the whole screen again (waiting while the terminal is too small).
void Flush(TerminalOutput& output, const screen::Screen& screen);
// Forgets what the terminal shows (another program drew on it).
void InvalidateOutput(TerminalOutput& output);
// Takes the terminal as showing the screen, as a child program left it
// (its last screen, handed back), without drawing anything.
void TakeOverDrawn(TerminalOutput& output, const screen::Screen& screen);
// Whether the next flush may wait for a larger terminal: its size is to be
// looked at (the start, a child's end, a change of size).
bool MayWaitForSize(const TerminalOutput& output);
// Around a child program: the terminal brought up to date and handed over
// in its ordinary state, then taken back and drawn whole.
void SuspendOutput(TerminalOutput& output, const screen::Screen& screen);
void ResumeOutput(TerminalOutput& output, const screen::Screen& screen);
// The last flush, then plain colours and auto-wrap again. The cursor stays
// at the DOS cursor, or, when leaveBelow (the outermost program), goes to
// the line below the screen's last drawn row if the DOS cursor is not
// already below it. With the too-small message shown, nothing is drawn: the
// cursor stays below the message.
void FinishOutput(TerminalOutput& output, const screen::Screen& screen, bool leaveBelow);

struct TerminalInput {
  int Fd = -1;
  bool Raw = false;
  bool Ended = false;                   // the terminal hung up
  termios Saved{};                      // the mode to restore
  std::array<std::uint8_t, 256> Bytes{};  // received and not yet decoded
  std::size_t Count = 0;
  std::chrono::steady_clock::time_point LastArrival{};
};

// Raw mode on fd; false when fd is no terminal.
bool StartInput(TerminalInput& input, int fd);
// The saved mode back; bytes received stay for a later StartInput.
void StopInput(TerminalInput& input);
// The next key: from the bytes received, else from what is waiting at the
// terminal; waits out an ESC, and when block, waits for a key. False when
// there is none (not block), the terminal has hung up (Ended), its size
// changed (ResizePending) or a signal asks the program to end while a key
// was awaited.
bool NextKey(TerminalInput& input, bool block, keys::Key& key);
// Drops the bytes waiting at the terminal, not yet read; the bytes
// received before stay.
void DiscardWaitingInput(TerminalInput& input);

// The exit handler and the last resort of the end signals that restore the
// terminal; the output fd gets plain colours and a visible cursor back,
// with the cursor below the screen. With an output fd, SIGWINCH marks a
// change of size.
void InstallRestoreHandlers(int outputFd);
void RemoveRestoreHandlers();
// Restores at once; async-signal-safe.
void EmergencyRestore();
// Whether the terminal's size changed since the last flush.
bool ResizePending();

// The interrupt key taken over: from now on raw mode leaves Ctrl-C to the
// program as the key 3, and SIGINT (the key pressed while a child program
// had the terminal in its own mode) ends nothing here but is noted
// (end_signals::CatchInterrupt).
void CatchInterrupt();
// Whether SIGINT came since the last call.
bool TakeInterrupt();

}  // namespace terminal
