// The console API over the screen model and its two front ends.
//
// Output: every write goes into the screen model; when standard output is a
// terminal that takes the drawing (see terminal::DrawsOn), the changed cells
// are drawn at every key read, every pause, at the end, during long
// stretches of writing without either, and whole after a change of the
// terminal's size. Otherwise nothing is drawn and, at the end of the
// outermost program, the final screen's text is written out (trailing
// blanks and empty bottom rows dropped), so that a piped run shows what a
// person would have seen.
//
// Keys: from a terminal, decoded from its byte sequences, with the BIOS
// type-ahead buffer filled by PollTypeAhead. Headless, each key is one byte
// of the key source, read only when the program asks for a key and never
// ahead, so scripted keys each reach a prompt and a child program sharing
// the source sees the rest; its end while a key is awaited is the run
// time's error 100.
#include "platform/console/console.h"

#include "platform/dos/devices.h"
#include "platform/console/console_internal.h"
#include "platform/console/keys.h"
#include "platform/console/line_editor.h"
#include "platform/console/screen.h"
#include "platform/console/screen_file.h"
#include "platform/console/terminal.h"
#include "platform/cp437.h"
#include "platform/dos/channel.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/machine_state.h"
#include "platform/dos/runtime.h"
#include "platform/end_signals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <poll.h>
#include <unistd.h>

namespace console {
namespace {

// Longest stretch of writing before the terminal is brought up to date.
constexpr auto kDrawInterval = std::chrono::milliseconds(40);
// Far above any hand-over of a screen.
constexpr std::size_t kLargestHandover = 64 * 1024;

struct ConsoleState {
  bool Started = false;
  ConsoleSettings Settings;
  screen::Screen Screen;
  bool OutputToTerminal = false;
  bool InputFromTerminal = false;
  terminal::TerminalOutput Output;
  terminal::TerminalInput Input;
  keys::TypeAhead TypeAhead;
  bool ScanPending = false;  // the second half of an extended key, not in the BIOS buffer
  std::uint8_t PendingScan = 0;
  bool Sounding = false;
  bool BreakTakenOver = false;  // TakeOverBreak was called
  bool BreakInLine = false;     // ReadLine ended at Ctrl+C
  line_editor::Editor Editor;   // ReadLine's editing, with the template of the line before
  std::chrono::steady_clock::time_point LastDraw{};
};

ConsoleState gConsole;

// The terminal is gone (a read or write found it hung up): the program
// ends as by SIGHUP, which a closed terminal sends.
[[noreturn]] void EndAtHangUp() {
  end_signals::Note(SIGHUP);
  runtime::EndIfSignalled();
  runtime::EndProgram(end_signals::ExitCode(SIGHUP));
}

void Draw() {
  if (!gConsole.OutputToTerminal) return;
  // Keys typed while the screen was seen stay; those typed while the
  // terminal was too small to show it are discarded once it is drawn.
  if (gConsole.InputFromTerminal && terminal::MayWaitForSize(gConsole.Output)) PollTypeAhead();
  terminal::Flush(gConsole.Output, gConsole.Screen);
  gConsole.LastDraw = std::chrono::steady_clock::now();
  if (gConsole.Output.HungUp) EndAtHangUp();
  if (std::exchange(gConsole.Output.WaitedForSize, false) && gConsole.InputFromTerminal) {
    terminal::DiscardWaitingInput(gConsole.Input);
  }
}

void WriteToFd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The final screen as text: each row without its trailing blanks, empty
// rows at the bottom dropped.
std::string ScreenText(const screen::Screen& s) {
  std::string rows[screen::kRows];
  int lastUsed = 0;
  for (int row = 1; row <= screen::kRows; ++row) {
    std::array<char, screen::kColumns> storage{};
    rows[row - 1] = cp437::Cp437ToUtf8(screen::RowText(s, row, storage));
    if (!rows[row - 1].empty()) lastUsed = row;
  }
  std::string text;
  for (int row = 1; row <= lastUsed; ++row) text += rows[row - 1] + "\n";
  return text;
}

// One byte of the headless key source, read when it is asked for.
std::uint8_t ReadHeadlessByte() {
  for (;;) {
    runtime::EndIfSignalled();
    unsigned char byte = 0;
    const ssize_t got = ::read(gConsole.Settings.KeyFd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      pollfd waiting{gConsole.Settings.KeyFd, POLLIN, 0};
      ::poll(&waiting, 1, -1);
      continue;
    }
    runtime::EndIfSignalled();
    machine::Machine().LastOperation = runtime::ErrorSubject{-1, "", "standard input"};
    runtime::RunError(runtime::kReadPastEnd);
  }
}

void Sleep(unsigned milliseconds) {
  timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    runtime::EndIfSignalled();
    if (terminal::ResizePending()) Draw();
  }
}

void StartFrontEnds() {
  if (gConsole.InputFromTerminal && !terminal::StartInput(gConsole.Input, gConsole.Settings.KeyFd)) {
    gConsole.InputFromTerminal = false;
  }
  if (gConsole.OutputToTerminal || gConsole.InputFromTerminal) {
    terminal::InstallRestoreHandlers(gConsole.OutputToTerminal ? gConsole.Settings.OutputFd : -1);
  }
}

// The screen through a hand-over channel.
void SaveHandover(int fd, const screen::Screen& shown) {
  channel::WriteChannel(fd, screen::FormatScreenFile(shown, screen::ScreenFileKind::Handover));
}

bool LoadHandover(int fd, screen::Screen& shown) {
  std::string text;
  return channel::ReadChannel(fd, text, kLargestHandover) &&
         screen::ParseScreenFile(text, screen::ScreenFileKind::Handover, shown);
}

// The CON device's writes: text at the cursor, a tab to the next multiple
// of eight columns as DOS's console device shows it.
void WriteConsoleDevice(std::string_view text) {
  constexpr int kTabWidth = 8;
  for (std::size_t tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t')) {
    Write(text.substr(0, tab));
    Write(std::string(static_cast<std::size_t>(kTabWidth - (WhereX() - 1) % kTabWidth), ' '));
    text.remove_prefix(tab + 1);
  }
  Write(text);
}

std::string ReadConsoleDevice() { return ReadLine(); }

void StopFrontEnds() {
  if (gConsole.InputFromTerminal) terminal::StopInput(gConsole.Input);
  terminal::RemoveRestoreHandlers();
}

// The run time's messages while the console runs: on the screen, where a
// line ends with CR LF.
void WriteOnScreen(std::string_view text) {
  std::string screenText;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) screenText += '\r';
    screenText += text[i];
  }
  console::Write(screenText);
}

}  // namespace

// --- The console API -----------------------------------------------------

void ClearScreen() { screen::ClearScreen(gConsole.Screen); }

void GotoXY(int column, int row) { screen::MoveCursor(gConsole.Screen, column, row); }

int WhereX() { return gConsole.Screen.CursorColumn; }

int WhereY() { return gConsole.Screen.CursorRow; }

void TextColor(std::uint8_t foreground) { screen::SetForeground(gConsole.Screen, foreground); }

void TextBackground(std::uint8_t background) { screen::SetBackground(gConsole.Screen, background); }

std::uint8_t CurrentForeground() { return gConsole.Screen.Foreground; }

std::uint8_t CurrentBackground() { return gConsole.Screen.Background; }

void Write(std::string_view text) {
  runtime::EndIfSignalled();
  const int bells = screen::WriteText(gConsole.Screen, text);
  if (!gConsole.OutputToTerminal) return;
  gConsole.Output.Bells += bells;
  if (std::chrono::steady_clock::now() - gConsole.LastDraw >= kDrawInterval) Draw();
}

void WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

std::uint8_t ReadKey() {
  runtime::EndIfSignalled();
  Draw();
  if (gConsole.ScanPending) {
    gConsole.ScanPending = false;
    return gConsole.PendingScan;
  }
  if (!gConsole.InputFromTerminal) return ReadHeadlessByte();
  keys::Key key;
  while (!keys::PopTypeAhead(gConsole.TypeAhead, key) && !terminal::NextKey(gConsole.Input, true, key)) {
    runtime::EndIfSignalled();
    if (gConsole.Input.Ended) EndAtHangUp();
    Draw();  // the terminal's size changed while the key was awaited
  }
  if (key.Ascii == 0) {
    gConsole.ScanPending = true;
    gConsole.PendingScan = key.Scan;
  }
  return key.Ascii;
}

std::string ReadLine(std::size_t maxLength) {
  constexpr std::uint8_t kCtrlC = 3;
  line_editor::Editor& editor = gConsole.Editor;
  line_editor::StartLine(editor, maxLength, static_cast<std::size_t>(gConsole.Screen.CursorColumn));
  for (;;) {
    keys::Key key;
    key.Ascii = ReadKey();
    if (key.Ascii == 0) key.Scan = ReadKey();
    if (key.Ascii == kCtrlC && gConsole.BreakTakenOver) {
      WriteLine("^C");
      gConsole.BreakInLine = true;
      return "";
    }
    std::string shown;
    const line_editor::Outcome outcome = line_editor::PressKey(editor, key, shown);
    Write(shown);
    if (outcome == line_editor::Outcome::Entered) return editor.Line;
  }
}

void TakeOverBreak() {
  gConsole.BreakTakenOver = true;
  terminal::CatchInterrupt();
}

// A Ctrl+C typed ahead on a terminal: taken out of the type-ahead buffer
// with the keys before it, as DOS's check for the break key does; the keys
// after it stay.
bool TakeTypedBreak() {
  constexpr std::uint8_t kCtrlC = 3;
  constexpr std::uint8_t kCtrlS = 0x13;
  PollTypeAhead();
  keys::TypeAhead rest = gConsole.TypeAhead;
  keys::Key key;
  // Ctrl+S as the next key pauses until another key (which is taken; a
  // Ctrl+C then breaks), as DOS's console output does.
  if (keys::PopTypeAhead(rest, key) && key.Ascii == kCtrlS) {
    gConsole.TypeAhead = rest;
    const std::uint8_t resume = ReadKey();
    if (resume == 0) ReadKey();  // the scan code of an extended key
    return resume == kCtrlC;
  }
  rest = gConsole.TypeAhead;
  while (keys::PopTypeAhead(rest, key)) {
    if (key.Ascii == kCtrlC) {
      gConsole.TypeAhead = rest;
      return true;
    }
  }
  return false;
}

bool BreakPressed() {
  const bool inLine = gConsole.BreakInLine;
  gConsole.BreakInLine = false;
  const bool signalled = terminal::TakeInterrupt();
  const bool typed = gConsole.BreakTakenOver && TakeTypedBreak();
  return inLine || signalled || typed;
}

void Delay(unsigned milliseconds) {
  runtime::EndIfSignalled();
  Draw();
  if (gConsole.Settings.Fast) {
    dos::SkipMilliseconds(milliseconds);
  } else {
    Sleep(milliseconds);
  }
}

void Sound(unsigned /*hertz*/) {
  if (gConsole.Sounding) return;
  gConsole.Sounding = true;
  if (gConsole.OutputToTerminal) ++gConsole.Output.Bells;
}

void NoSound() { gConsole.Sounding = false; }

// --- Hooks for the rest of the platform ----------------------------------

void StartConsole(const ConsoleSettings& settings) {
  if (gConsole.Started) StopConsole();
  gConsole = ConsoleState{};
  gConsole.Settings = settings;
  // A terminal that cannot take the drawing (TERM unset, dumb or unknown)
  // gets the headless text output; its keys are still read raw.
  gConsole.OutputToTerminal =
      !settings.ForceHeadless && ::isatty(settings.OutputFd) == 1 && terminal::DrawsOn(std::getenv("TERM"));
  gConsole.InputFromTerminal = !settings.ForceHeadless && ::isatty(settings.KeyFd) == 1;
  const bool handedOver = settings.HandoverFd >= 0 && LoadHandover(settings.HandoverFd, gConsole.Screen);
  StartFrontEnds();
  if (gConsole.OutputToTerminal) {
    // The outermost program starts on a clear terminal; a nested one
    // draws the screen its parent handed over.
    terminal::StartOutput(gConsole.Output, settings.OutputFd, !handedOver);
    Draw();
  }
  gConsole.Started = true;
  runtime::SetConsoleWriter(WriteOnScreen);
  dos::InstallConsoleDevice({WriteConsoleDevice, ReadConsoleDevice});
}

void StopConsole() {
  if (!gConsole.Started) return;
  gConsole.Started = false;
  runtime::SetConsoleWriter(nullptr);
  dos::InstallConsoleDevice({});
  const ConsoleSettings& settings = gConsole.Settings;
  // Every program writes the file as it ends; only the outermost one, which
  // writes it last, says when that fails, so the warning comes once.
  if (!settings.ScreenFile.empty() &&
      !screen::SaveScreenFile(settings.ScreenFile, gConsole.Screen, screen::ScreenFileKind::Screen) &&
      !settings.Nested) {
    std::fprintf(stderr, "DOS_SCREEN: cannot write %s\n", settings.ScreenFile.c_str());
  }
  // The parent continues from this program's screen.
  if (settings.HandoverFd >= 0) SaveHandover(settings.HandoverFd, gConsole.Screen);
  if (gConsole.OutputToTerminal) {
    // The outermost program leaves the terminal's cursor below the screen.
    terminal::FinishOutput(gConsole.Output, gConsole.Screen, !settings.Nested);
  } else if (!settings.Nested) {
    WriteToFd(settings.OutputFd, ScreenText(gConsole.Screen));
  }
  StopFrontEnds();
}

void EmergencyRestoreTerminal() { terminal::EmergencyRestore(); }

void SuspendForChild(int handoverFd) {
  if (gConsole.OutputToTerminal) terminal::SuspendOutput(gConsole.Output, gConsole.Screen);
  SaveHandover(handoverFd, gConsole.Screen);
  if (gConsole.InputFromTerminal) terminal::StopInput(gConsole.Input);
}

void ResumeAfterChild(int handoverFd) {
  LoadHandover(handoverFd, gConsole.Screen);
  if (gConsole.InputFromTerminal && !terminal::StartInput(gConsole.Input, gConsole.Settings.KeyFd)) {
    // The terminal that was there before the child is gone.
    gConsole.InputFromTerminal = false;
    end_signals::Note(SIGHUP);
  }
  if (!gConsole.OutputToTerminal) return;
  if (end_signals::Pending() != 0) {
    // This program ends by a signal that ended the child too, which left
    // its last screen on the terminal: it stays as it is, not drawn again.
    terminal::TakeOverDrawn(gConsole.Output, gConsole.Screen);
    return;
  }
  terminal::ResumeOutput(gConsole.Output, gConsole.Screen);  // the child drew on the terminal
  gConsole.LastDraw = std::chrono::steady_clock::now();
}

void PollTypeAhead() {
  if (!gConsole.InputFromTerminal) return;  // headless: nothing is read ahead
  keys::Key key;
  while (terminal::NextKey(gConsole.Input, false, key)) {
    keys::PushTypeAhead(gConsole.TypeAhead, key);  // a full buffer drops the key
  }
}

std::uint16_t TypeAheadHead() { return gConsole.TypeAhead.Head; }

std::uint16_t TypeAheadTail() { return gConsole.TypeAhead.Tail; }

void SetTypeAheadHead(std::uint16_t head) { keys::SetTypeAheadHead(gConsole.TypeAhead, head); }

}  // namespace console
