#include "platform/console/terminal.h"

#include "platform/cp437.h"
#include "platform/end_signals.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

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
constexpr char kClearAll[] = "\x1b[0m\x1b[H\x1b[2J";
// Auto-wrap off while the program draws: a terminal narrower than 80
// columns then cuts rows off instead of scrolling the whole drawing.
constexpr char kWrapOff[] = "\x1b[?7l";
constexpr char kWrapOn[] = "\x1b[?7h";

// PC colour order (blue before red) to ANSI order (red before blue).
constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

void AppendCursorMove(TerminalOutput& output, int column, int row) {
  output.Pending += "\x1b[";
  AppendNumber(output.Pending, row);
  output.Pending += ';';
  AppendNumber(output.Pending, column);
  output.Pending += 'H';
  output.Column = column;
  output.Row = row;
}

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

// --- Restoring the terminal from any exit path ---------------------------

// What the handlers restore; plain values, so that a signal handler may use them.
volatile std::sig_atomic_t gRawFd = -1;
volatile std::sig_atomic_t gOutputFd = -1;
volatile std::sig_atomic_t gExitRow = 0;  // the ExitRow of the last write
volatile std::sig_atomic_t gResized = 0;  // SIGWINCH came since the last flush
termios gSavedMode{};
bool gExitHandlerRegistered = false;

struct sigaction gPreviousResizeAction;
bool gHandlersInstalled = false;
bool gResizeHandlerInstalled = false;

void WritePending(TerminalOutput& output) {
  if (!output.Pending.empty() && !output.HungUp &&
      !WriteAll(output.Fd, output.Pending.data(), output.Pending.size())) {
    output.HungUp = true;
  }
  output.Pending.clear();
  gExitRow = output.ExitRow;
}

// "ESC [ row ; 1 H" and CR LF: column 1 of the line below `row`, scrolling
// when `row` is the terminal's last. Async-signal-safe; returns the length.
std::size_t FormatMoveBelow(int row, char (&out)[16]) {
  std::size_t length = 0;
  out[length++] = '\x1b';
  out[length++] = '[';
  if (row >= 10) out[length++] = static_cast<char>('0' + row / 10);
  out[length++] = static_cast<char>('0' + row % 10);
  for (const char c : {';', '1', 'H', '\r', '\n'}) out[length++] = c;
  return length;
}

// --- The terminal's size --------------------------------------------------

// False when the size cannot be told (then the screen is drawn as it is).
bool TerminalSize(int fd, int& columns, int& rows) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

// Waits for a change of size, or a quarter of a second.
void WaitForResize() {
  if (gResized == 0) ::poll(nullptr, 0, 250);
  gResized = 0;
}

// Before drawing: while the terminal is too small, the message and a wait
// (which a signal that ends the program ends, the message left standing).
// After the message, or when asked to (a change of size), the terminal is
// cleared, so that the next rendering draws every cell.
void FitToTerminal(TerminalOutput& output, bool repaint) {
  output.CheckSize = false;
  int columns = 0;
  int rows = 0;
  int shownColumns = 0;
  int shownRows = 0;
  while (!output.HungUp && TerminalSize(output.Fd, columns, rows) && !FitsScreen(columns, rows)) {
    if (columns != shownColumns || rows != shownRows) {
      output.Pending += kWrapOn;
      output.Pending += kClearAll;
      output.Pending += TooSmallMessage(columns, rows);
      output.Pending += kShowCursor;
      output.ExitRow = 0;  // the cursor stands below the message
      WritePending(output);
      shownColumns = columns;
      shownRows = rows;
      repaint = true;
      output.TooSmall = true;
      output.WaitedForSize = true;
    }
    if (end_signals::Pending() != 0) {
      output.CheckSize = true;
      return;
    }
    WaitForResize();
  }
  output.TooSmall = false;
  if (!repaint) return;
  InvalidateOutput(output);
  output.Pending += kWrapOff;
  output.Pending += kClearAll;
}

void OnExit() { EmergencyRestore(); }

void OnResize(int) { gResized = 1; }

// Whether a terminfo folder holds a description of the terminal: NAME under
// its first letter, or under that letter's code in hexadecimal.
bool HasDescription(const std::string& folder, std::string_view term) {
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned char first = static_cast<unsigned char>(term.front());
  const std::string hex{kHex[first >> 4], kHex[first & 15]};
  for (const std::string& letter : {std::string(1, term.front()), hex}) {
    struct stat info {};
    const std::string path = folder + "/" + letter + "/" + std::string(term);
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
  }
  return false;
}

void DisableInterruptKey(termios& mode) {
  if (end_signals::InterruptCaught()) mode.c_cc[VINTR] = _POSIX_VDISABLE;
}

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

// Waits up to timeout milliseconds for bytes at the terminal.
void WaitForBytes(const TerminalInput& input, int timeoutMilliseconds) {
  pollfd waiting{input.Fd, POLLIN, 0};
  ::poll(&waiting, 1, timeoutMilliseconds);
}

void Consume(TerminalInput& input, std::size_t count) {
  if (count > input.Count) count = input.Count;
  for (std::size_t i = count; i < input.Count; ++i) input.Bytes[i - count] = input.Bytes[i];
  input.Count -= count;
}

}  // namespace

int AnsiForeground(std::uint8_t colour) {
  return 30 + kAnsiOrder[colour & 7] + ((colour & 8) != 0 ? 60 : 0);
}

bool FitsScreen(int columns, int rows) { return columns >= screen::kColumns && rows >= screen::kRows; }

std::string TooSmallMessage(int columns, int rows) {
  return "This program needs a terminal of at least " + std::to_string(screen::kColumns) + " x " +
         std::to_string(screen::kRows) + ".\r\nThis one is " + std::to_string(columns) + " x " +
         std::to_string(rows) + ": please make it larger.\r\n";
}

int LastDrawnRow(const screen::Screen& screen) {
  for (int row = screen::kRows; row >= 1; --row) {
    for (int column = 1; column <= screen::kColumns; ++column) {
      const screen::Cell& cell = screen::CellAt(screen, column, row);
      const bool blank = cell.Character == screen::kBlank || cell.Character == 0;
      if (!blank || cell.Background != screen::kBlack) return row;
    }
  }
  return 0;
}

std::vector<std::string> TerminfoFolders() {
  std::vector<std::string> folders;
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && own[0] != '\0') folders.emplace_back(own);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    folders.push_back(std::string(home) + "/.terminfo");
  }
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs != nullptr) {
    // An empty entry stands for the system's own folders.
    const std::string list = dirs;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = list.find(':', start);
      const std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (entry.empty()) {
        folders.insert(folders.end(), system.begin(), system.end());
      } else {
        folders.push_back(entry);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  folders.insert(folders.end(), system.begin(), system.end());
  return folders;
}

bool DrawsOn(std::string_view term, const std::vector<std::string>& terminfoFolders) {
  if (term.empty() || term == "dumb" || term.find('/') != std::string_view::npos || term.front() == '.') return false;
  for (const std::string& folder : terminfoFolders) {
    if (HasDescription(folder, term)) return true;
  }
  return false;
}

bool DrawsOn(const char* term) { return term != nullptr && DrawsOn(term, TerminfoFolders()); }

void StartOutput(TerminalOutput& output, int fd, bool clear) {
  output = TerminalOutput{};
  output.Fd = fd;
  output.Pending += kWrapOff;
  if (clear) output.Pending += kClearAll;
}

void RenderChanges(TerminalOutput& output, const screen::Screen& screen) {
  const int lastRow = LastDrawnRow(screen);
  output.ExitRow = screen.CursorRow > lastRow ? 0 : lastRow;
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
  output.Shown = screen;
  output.ShownValid = true;
}

void Flush(TerminalOutput& output, const screen::Screen& screen) {
  const bool resized = gResized != 0;
  if (resized) {
    gResized = 0;
    output.CheckSize = true;
  }
  if (output.CheckSize) FitToTerminal(output, resized);
  if (output.TooSmall) return;  // the program ends; the message stays
  RenderChanges(output, screen);
  WritePending(output);
}

bool MayWaitForSize(const TerminalOutput& output) { return output.CheckSize || gResized != 0; }

void SuspendOutput(TerminalOutput& output, const screen::Screen& screen) {
  RenderChanges(output, screen);
  output.Pending += kPlainColours;
  output.Pending += kWrapOn;
  WritePending(output);
  InvalidateOutput(output);
  // The child owns the terminal now: a signal that ends both leaves the
  // restoring to it.
  gOutputFd = -1;
}

void ResumeOutput(TerminalOutput& output, const screen::Screen& screen) {
  if (gHandlersInstalled) gOutputFd = output.Fd;
  InvalidateOutput(output);
  output.Pending += kWrapOff;
  output.CheckSize = true;  // the child may have met another size
  Flush(output, screen);
}

void InvalidateOutput(TerminalOutput& output) {
  output.ShownValid = false;
  output.Foreground = -1;
  output.Background = -1;
  output.Column = 0;
  output.Row = 0;
}

void TakeOverDrawn(TerminalOutput& output, const screen::Screen& screen) {
  if (gHandlersInstalled) gOutputFd = output.Fd;
  output.Shown = screen;
  output.ShownValid = true;
  // A nested program leaves the terminal's cursor at the DOS cursor, in
  // plain colours, with auto-wrap on.
  output.Foreground = -1;
  output.Background = -1;
  output.Column = screen.CursorColumn;
  output.Row = screen.CursorRow;
  const int lastRow = LastDrawnRow(screen);
  output.ExitRow = screen.CursorRow > lastRow ? 0 : lastRow;
  gExitRow = output.ExitRow;
}

void FinishOutput(TerminalOutput& output, const screen::Screen& screen, bool leaveBelow) {
  if (output.TooSmall) {
    // Only the message is on the terminal, and the cursor below it.
    output.Pending += kPlainColours;
    output.Pending += kShowCursor;
    output.Pending += kWrapOn;
    WritePending(output);
    return;
  }
  RenderChanges(output, screen);
  output.Pending += kPlainColours;
  output.Pending += kShowCursor;
  output.Pending += kWrapOn;
  if (leaveBelow && output.ExitRow > 0) {
    char move[16];
    output.Pending.append(move, FormatMoveBelow(output.ExitRow, move));
    output.Column = 0;
    output.Row = 0;
  }
  output.Foreground = -1;
  output.Background = -1;
  WritePending(output);
}

void DiscardWaitingInput(TerminalInput& input) {
  if (input.Raw) ::tcflush(input.Fd, TCIFLUSH);
}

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
  DisableInterruptKey(mode);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) return false;
  input.Raw = true;
  gRawFd = fd;
  return true;
}

void StopInput(TerminalInput& input) {
  if (!input.Raw) return;
  gRawFd = -1;
  ::tcsetattr(input.Fd, TCSANOW, &input.Saved);
  input.Raw = false;
}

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
    if (!block || input.Ended || gResized != 0 || end_signals::Pending() != 0) return false;
    // A change of size interrupts the wait; the timeout covers one that
    // comes just before it begins.
    WaitForBytes(input, 250);
  }
}

void InstallRestoreHandlers(int outputFd) {
  gOutputFd = outputFd;
  gExitRow = 0;
  if (!gExitHandlerRegistered) {
    std::atexit(OnExit);
    gExitHandlerRegistered = true;
  }
  if (outputFd >= 0 && !gResizeHandlerInstalled) {
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // only waits (poll, nanosleep) are cut short
    ::sigaction(SIGWINCH, &action, &gPreviousResizeAction);
    gResizeHandlerInstalled = true;
  }
  end_signals::SetLastResort(EmergencyRestore);
  gHandlersInstalled = true;
}

void RemoveRestoreHandlers() {
  gOutputFd = -1;
  if (gResizeHandlerInstalled) {
    ::sigaction(SIGWINCH, &gPreviousResizeAction, nullptr);
    gResizeHandlerInstalled = false;
    gResized = 0;
  }
  if (!gHandlersInstalled) return;
  end_signals::SetLastResort(nullptr);
  gHandlersInstalled = false;
}

void EmergencyRestore() {
  const int rawFd = gRawFd;
  if (rawFd >= 0) {
    ::tcsetattr(rawFd, TCSANOW, &gSavedMode);
    gRawFd = -1;
  }
  const int outputFd = gOutputFd;
  if (outputFd >= 0) {
    static constexpr char kRestore[] = "\x1b[0m\x1b[?25h\x1b[?7h";
    WriteAll(outputFd, kRestore, sizeof kRestore - 1);
    char move[16];
    const int exitRow = gExitRow;
    if (exitRow > 0) {
      WriteAll(outputFd, move, FormatMoveBelow(exitRow, move));
    } else {
      WriteAll(outputFd, "\r\n", 2);
    }
    gOutputFd = -1;
  }
}

bool ResizePending() { return gResized != 0; }

void CatchInterrupt() {
  end_signals::CatchInterrupt();
  const int rawFd = gRawFd;
  termios mode{};
  if (rawFd >= 0 && ::tcgetattr(rawFd, &mode) == 0) {
    DisableInterruptKey(mode);
    ::tcsetattr(rawFd, TCSANOW, &mode);
  }
}

bool TakeInterrupt() { return end_signals::TakeInterrupt(); }

}  // namespace terminal
