/*
 * Drives a terminal program through tmux command lines run by the shell. The constructor starts a
 * detached session on a socket of its own, each method sends one or more commands to that socket,
 * and the destructor ends the server. Errors from tmux are discarded, so a failed command shows up
 * as empty output.
 */
#include "tests/common/tmux_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/common/program_run.h"

namespace testing_support {

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

namespace {

// Each pane's server gets a socket of its own, also within one test: a
// server that the last pane's end has just told to go may still be there.
int NextPaneNumber() {
  static int number = 0;
  return ++number;
}

// A shell command's standard output.
std::string CommandOutput(const std::string& line) {
  // Stays empty when the shell cannot be started.
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace

TmuxPane::TmuxPane(const std::string& tag, const std::string& session, const std::string& command, int columns,
                   int rows)
    : Socket("deployr-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(NextPaneNumber())),
      Session(session) {
  // The empty configuration keeps the user's own tmux settings out of the test.
  Run("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s " + Session +
      " " + ShellQuote(command));
}

TmuxPane::~TmuxPane() { Run("kill-server"); }

std::string TmuxPane::Run(const std::string& arguments) const {
  return CommandOutput("tmux -L " + Socket + " " + arguments + " 2>/dev/null");
}

std::string TmuxPane::Capture(bool withColours) const {
  return Run(std::string("capture-pane -p ") + (withColours ? "-e " : "") + "-t " + Session);
}

// The keys go to the shell unquoted, so a caller can pass several words, such as key names, and
// must quote what the shell would change.
void TmuxPane::SendKeys(const std::string& keys) const { Run("send-keys -t " + Session + " " + keys); }

void TmuxPane::Resize(int columns, int rows) const {
  Run("resize-window -t " + Session + " -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

void TmuxPane::RecordOutput(const std::string& path) const {
  // Quoted twice: the inner quotes are for the shell tmux starts for the cat, the outer ones for
  // the shell that runs tmux.
  Run("pipe-pane -o -t " + Session + " " + ShellQuote("cat > " + ShellQuote(path)));
}

std::string TmuxPane::Query(const std::string& format) const {
  std::string out = Run("display-message -p -t " + Session + " " + ShellQuote(format));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool TmuxPane::InRawMode() const {
  const std::string tty = Query("#{pane_tty}");
  if (tty.empty()) return false;
  // stty writes a minus before a setting that is off, so "-icanon" means that line editing is off.
  return CommandOutput("stty -a -F " + ShellQuote(tty) + " 2>/dev/null").find("-icanon") != std::string::npos;
}

std::string CapturedLine(const std::string& capture, int row) {
  std::istringstream in(capture);
  std::string line;
  // Row 1 takes one read; row 0 takes none and gives an empty line.
  for (int i = 0; i < row; ++i) {
    if (!std::getline(in, line)) return "";
  }
  return line;
}

}  // namespace testing_support
