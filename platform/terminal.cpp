/*
 * Keeps an ANSI terminal in step with a screen of character cells and turns the terminal's bytes
 * into keys. Output collects in Pending: RenderChanges appends only what differs from the Shown
 * copy, and Flush, SuspendOutput and FinishOutput send it. For input, StartInput switches the
 * terminal to raw mode, NextKey buffers and decodes bytes, and StopInput puts the saved mode back.
 * File-level variables hold the descriptors and the saved mode, so that the exit and signal
 * handlers can restore the terminal without the caller's objects.
 */
#include "platform/terminal.h"

#include "platform/cp437.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace terminal {
namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kPlainColours[] = "\x1b[0m";
// Colours are reset before the erase, because many terminals fill erased cells with the current
// background.
constexpr char kClearAll[] = "\x1b[0m\x1b[H\x1b[2J";
// Auto-wrap off while the program draws: a terminal narrower than 80
// columns then cuts rows off instead of scrolling the whole drawing.
constexpr char kWrapOff[] = "\x1b[?7l";
constexpr char kWrapOn[] = "\x1b[?7h";

// PC colour order (blue before red) to ANSI order (red before blue).
constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

// The sequence takes the row before the column, both counted from 1. The new position is recorded
// so that AppendCell can leave out moves between neighbouring cells.
void AppendCursorMove(TerminalOutput& output, int column, int row) {
  output.Pending += "\x1b[";
  AppendNumber(output.Pending, row);
  output.Pending += ';';
  AppendNumber(output.Pending, column);
  output.Pending += 'H';
  output.Column = column;
  output.Row = row;
}

// Foreground 14 on background 1 gives 93 and 34 + 10 = 44, so "93;44" is sent. Nothing is sent
// while the colours stay the same.
void AppendColours(TerminalOutput& output, const screen::Cell& cell) {
  if (cell.Foreground == output.Foreground && cell.Background == output.Background) return;
  output.Pending += "\x1b[";
  AppendNumber(output.Pending, AnsiForeground(cell.Foreground));
  output.Pending += ';';
  AppendNumber(output.Pending, AnsiForeground(cell.Background) + 10);
  output.Pending += 'm';
  output.Foreground = cell.Foreground;
  output.Background = cell.Background;
}

void AppendCell(TerminalOutput& output, int column, int row, const screen::Cell& cell) {
  if (output.Column != column || output.Row != row) AppendCursorMove(output, column, row);
  AppendColours(output, cell);
  cp437::AppendUtf8(cp437::ToUnicode(cell.Character == 0 ? screen::kBlank : cell.Character),
                    output.Pending);
  // After column 80 the terminal waits to wrap: its position is unknown.
  output.Column = column < screen::kColumns ? column + 1 : 0;
}

// A short write goes on from where it stopped and an interrupted one is tried again; on another
// error the rest is given up.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Pending is emptied even when the write failed, so that a lost terminal does not make it grow
// without end.
void WritePending(TerminalOutput& output) {
  if (!output.Pending.empty()) WriteAll(output.Fd, output.Pending.data(), output.Pending.size());
  output.Pending.clear();
}

// --- Restoring the terminal from any exit path ---------------------------

// What the handlers restore; plain values, so that a signal handler may use them.
volatile std::sig_atomic_t gRawFd = -1;
volatile std::sig_atomic_t gOutputFd = -1;
// StartInput fills this before it sets gRawFd, and EmergencyRestore reads it only while gRawFd is
// not negative.
termios gSavedMode{};
// Stays true after RemoveRestoreHandlers: an atexit registration cannot be withdrawn, and a second
// one would be redundant.
bool gExitHandlerRegistered = false;

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Shares its index with kRestoreSignals; the two arrays must keep the same length.
struct sigaction gPreviousActions[4];
bool gHandlersInstalled = false;

void OnSignal(int signal) {
  EmergencyRestore();
  // The handler was reset to the default on entry (SA_RESETHAND) and the
  // signal is blocked while it runs: raising it again ends the program by
  // it as soon as the handler returns.
  ::raise(signal);
}

void OnExit() { EmergencyRestore(); }

// Takes what has already arrived and does not wait: the poll has a zero timeout. It stops at a
// full buffer, leaving further bytes for a later call. End of input or a read error sets Ended.
void ReadWaiting(TerminalInput& input) {
  while (input.Count < input.Bytes.size()) {
    pollfd waiting{input.Fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t got = ::read(input.Fd, input.Bytes.data() + input.Count, input.Bytes.size() - input.Count);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      input.Ended = true;
      return;
    }
    input.Count += static_cast<std::size_t>(got);
    input.LastArrival = std::chrono::steady_clock::now();
  }
}

// Waits up to timeout milliseconds (-1: for ever) for bytes at the terminal.
void WaitForBytes(const TerminalInput& input, int timeoutMilliseconds) {
  // The result can be ignored: NextKey loops and reads again after each wait, so an early wake-up
  // by a signal does no harm.
  pollfd waiting{input.Fd, POLLIN, 0};
  ::poll(&waiting, 1, timeoutMilliseconds);
}

// Moves the remaining bytes to the front: with 6 held and 4 consumed, bytes 4 and 5 move to 0 and
// 1.
void Consume(TerminalInput& input, std::size_t count) {
  // Without this limit the unsigned Count would wrap around.
  if (count > input.Count) count = input.Count;
  for (std::size_t i = count; i < input.Count; ++i) input.Bytes[i - count] = input.Bytes[i];
  input.Count -= count;
}

}  // namespace

// Bit 3 is brightness and selects the codes from 90 up: colour 9 is 30 + 4 + 60 = 94.
int AnsiForeground(std::uint8_t colour) {
  return 30 + kAnsiOrder[colour & 7] + ((colour & 8) != 0 ? 60 : 0);
}

// Nothing reaches the terminal yet; the sequences wait in Pending for the first flush.
void StartOutput(TerminalOutput& output, int fd, bool clear) {
  output = TerminalOutput{};
  output.Fd = fd;
  output.Pending += kWrapOff;
  if (clear) output.Pending += kClearAll;
}

void RenderChanges(TerminalOutput& output, const screen::Screen& screen) {
  // Pending may already hold text, such as the wrap setting, so drawing is detected by growth and
  // not by emptiness.
  const std::size_t before = output.Pending.size();
  for (int row = 1; row <= screen::kRows; ++row) {
    for (int column = 1; column <= screen::kColumns; ++column) {
      const screen::Cell& cell = screen::CellAt(screen, column, row);
      if (output.ShownValid && screen::CellAt(output.Shown, column, row) == cell) continue;
      if (output.Pending.size() == before) output.Pending += kHideCursor;
      AppendCell(output, column, row, cell);
    }
  }
  const bool drew = output.Pending.size() != before;
  if (output.Column != screen.CursorColumn || output.Row != screen.CursorRow) {
    AppendCursorMove(output, screen.CursorColumn, screen.CursorRow);
  }
  if (drew) output.Pending += kShowCursor;
  for (; output.Bells > 0; --output.Bells) output.Pending += '\a';
  // Shown is updated before anything is sent, so the caller must still write Pending.
  output.Shown = screen;
  output.ShownValid = true;
}

void Flush(TerminalOutput& output, const screen::Screen& screen) {
  RenderChanges(output, screen);
  WritePending(output);
}

// Leaves the terminal in an ordinary state for other output, then forgets what it shows, so that
// ResumeOutput redraws every cell.
void SuspendOutput(TerminalOutput& output, const screen::Screen& screen) {
  RenderChanges(output, screen);
  output.Pending += kPlainColours;
  output.Pending += kWrapOn;
  WritePending(output);
  InvalidateOutput(output);
}

void ResumeOutput(TerminalOutput& output, const screen::Screen& screen) {
  InvalidateOutput(output);
  output.Pending += kWrapOff;
  Flush(output, screen);
}

// These values match no real cell, colour or position, which forces the next drawing to send
// everything. Pending text and bells are kept.
void InvalidateOutput(TerminalOutput& output) {
  output.ShownValid = false;
  output.Foreground = -1;
  output.Background = -1;
  output.Column = 0;
  output.Row = 0;
}

void FinishOutput(TerminalOutput& output, const screen::Screen& screen) {
  RenderChanges(output, screen);
  output.Pending += kPlainColours;
  // RenderChanges shows the cursor only if it drew something, so it is asked for here in any case.
  output.Pending += kShowCursor;
  output.Pending += kWrapOn;
  output.Foreground = -1;
  output.Background = -1;
  WritePending(output);
}

// Returns false if fd is not a terminal or refuses the mode. ISIG is not cleared, so Ctrl+C still
// raises SIGINT; with ICRNL cleared, Enter arrives as 13.
bool StartInput(TerminalInput& input, int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  input.Fd = fd;
  input.Saved = mode;
  input.Ended = false;
  gSavedMode = mode;
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  mode.c_cflag |= CS8;
  // A DOS program cannot be suspended: Ctrl-Z is a key (26), and stopping
  // here would leave the terminal raw under the shell.
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) return false;
  input.Raw = true;
  gRawFd = fd;
  return true;
}

void StopInput(TerminalInput& input) {
  if (!input.Raw) return;
  // Cleared first, so that a later EmergencyRestore leaves the terminal's mode alone.
  gRawFd = -1;
  ::tcsetattr(input.Fd, TCSANOW, &input.Saved);
  input.Raw = false;
}

// Returns false when no key is waiting and block is false, or when the input has ended. Bytes
// already buffered are decoded before the end is reported.
bool NextKey(TerminalInput& input, bool block, keys::Key& key) {
  for (;;) {
    ReadWaiting(input);
    if (input.Count > 0) {
      const std::span<const std::uint8_t> bytes(input.Bytes.data(), input.Count);
      keys::DecodeResult result = keys::DecodeKey(bytes, true);
      if (result.Status == keys::DecodeStatus::Incomplete) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - input.LastArrival)
                                .count();
        const bool full = input.Count == input.Bytes.size();
        // An incomplete sequence may be a lone Escape or the start of a longer one. Only the rest
        // of the time since the last arrival is waited, even when block is false: with a limit of
        // 50 and 20 gone, 30. Once time, buffer or input runs out, the bytes are decoded as they
        // stand.
        if (waited < keys::kEscapeWaitMilliseconds && !full && !input.Ended) {
          WaitForBytes(input, static_cast<int>(keys::kEscapeWaitMilliseconds - waited));
          continue;
        }
        result = keys::DecodeKey(bytes, false);
      }
      Consume(input, result.Consumed);
      if (result.Status == keys::DecodeStatus::Key) {
        key = result.Value;
        return true;
      }
      continue;
    }
    if (!block || input.Ended) return false;
    WaitForBytes(input, -1);
  }
}

// A repeated call only changes the descriptor; the saved actions must not be overwritten with this
// file's own handler.
void InstallRestoreHandlers(int outputFd) {
  gOutputFd = outputFd;
  if (!gExitHandlerRegistered) {
    std::atexit(OnExit);
    gExitHandlerRegistered = true;
  }
  if (gHandlersInstalled) return;
  for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(kRestoreSignals[i], nullptr, &gPreviousActions[i]);
    // A signal the program was started to ignore stays ignored.
    if (gPreviousActions[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kRestoreSignals[i], &action, nullptr);
  }
  gHandlersInstalled = true;
}

void RemoveRestoreHandlers() {
  gOutputFd = -1;
  if (!gHandlersInstalled) return;
  for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
    ::sigaction(kRestoreSignals[i], &gPreviousActions[i], nullptr);
  }
  gHandlersInstalled = false;
}

// Runs inside a signal handler, so it keeps to tcsetattr and write and leaves Pending alone. Each
// descriptor is set to -1 once handled, so a second call does nothing.
void EmergencyRestore() {
  const int rawFd = gRawFd;
  if (rawFd >= 0) {
    ::tcsetattr(rawFd, TCSANOW, &gSavedMode);
    gRawFd = -1;
  }
  const int outputFd = gOutputFd;
  if (outputFd >= 0) {
    static constexpr char kRestore[] = "\x1b[0m\x1b[?25h\x1b[?7h\r\n";
    WriteAll(outputFd, kRestore, sizeof kRestore - 1);
    gOutputFd = -1;
  }
}

}  // namespace terminal
