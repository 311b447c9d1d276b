// A tmux server of its own with one pane (80 x 25 unless asked otherwise)
// running a command, for tests of the programs on a real terminal. Tests
// skip without tmux.
#pragma once

#include <string>

#include "tests/common/program_run.h"

namespace testing_support {

bool HaveTmux();

struct TmuxPane {
  // The server's socket is "deployr-<tag>-<pid>-<n>", n counting the panes of
  // the process; the session is `session`.
  TmuxPane(const std::string& tag, const std::string& session, const std::string& command, int columns = 80,
           int rows = 25);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // One tmux command on this server; its standard output.
  std::string Run(const std::string& arguments) const;
  // The pane's text, with the colours' escape sequences when asked.
  std::string Capture(bool withColours = false) const;
  void SendKeys(const std::string& keys) const;
  // The terminal's new size, as when a person drags the window's edge.
  void Resize(int columns, int rows) const;
  // Copies every byte the program writes to the terminal into a host file.
  void RecordOutput(const std::string& path) const;
  // A display-message format, e.g. "#{cursor_x} #{cursor_y}", without the line end.
  std::string Query(const std::string& format) const;
  // The pane's terminal is in raw mode: a program there reads keys one by one
  // (a key sent before that would wait in the terminal's line editor).
  bool InRawMode() const;

  std::string Socket;
  std::string Session;
};

// Row `row` (1-based) of a capture; empty past its end.
std::string CapturedLine(const std::string& capture, int row);

}  // namespace testing_support
