// The terminal front end on a real terminal: a tmux pane of 80 x 25 runs a
// small program over the console; what the pane shows, the keys sent to it
// and the terminal's mode after a signal are checked. Skipped without tmux.
#include "tests/common/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A tmux server of its own, with one 80 x 25 pane running a command.
struct TmuxPane {
  std::string Socket = "deployr-console-" + std::to_string(::getpid());
  explicit TmuxPane(const std::string& command) {
    Run("-f /dev/null new-session -d -x 80 -y 25 -s probe " + Quote(command));
  }
  ~TmuxPane() { Run("kill-server"); }
  std::string Run(const std::string& arguments) const {
    const std::string line = "tmux -L " + Socket + " " + arguments + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
      ::pclose(pipe);
    }
    return out;
  }
  std::string Capture(bool withColours = false) const {
    return Run(std::string("capture-pane -p ") + (withColours ? "-e " : "") + "-t probe");
  }
  void SendKeys(const std::string& keys) const { Run("send-keys -t probe " + keys); }
  std::string Query(const std::string& format) const {
    std::string out = Run("display-message -p -t probe " + Quote(format));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

// Waits up to ten seconds for a condition.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::string Line(const std::string& capture, int row) {
  std::istringstream in(capture);
  std::string line;
  for (int i = 0; i < row && std::getline(in, line); ++i) {
  }
  return line;
}

const std::string kProbe = testing_support::BuiltProgram("tests/console_probe");

TEST(TerminalFrontEnd, FrameColoursAndKeysReachTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  // The shell keeps the pane alive after the program, so that its final screen can be seen.
  TmuxPane pane("sh -c " + Quote(Quote(kProbe) + " terminal; echo $? > " + Quote(dir / "status") + "; sleep 60"));
  ASSERT_TRUE(WaitFor([&] { return pane.Capture().find("waiting") != std::string::npos; }))
      << pane.Capture();

  // The code page 437 frame as Unicode box characters, at its columns.
  const std::string screen = pane.Capture();
  EXPECT_EQ(Line(screen, 3), std::string(12, ' ') + "┌──────────┐");
  EXPECT_EQ(Line(screen, 4), std::string(12, ' ') + "│Press keys│");
  EXPECT_EQ(Line(screen, 5), std::string(12, ' ') + "└──────────┘");
  // Red frame, cyan text.
  const std::string coloured = pane.Capture(true);
  EXPECT_NE(coloured.find("\x1b[31m┌"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[36mPress keys"), std::string::npos) << coloured;
  // The cursor stands at the DOS cursor, behind "waiting" (0-based in tmux).
  EXPECT_EQ(pane.Query("#{cursor_x} #{cursor_y}"), "7 6");

  struct Case {
    const char* Keys;
    const char* Shown;
  };
  const Case cases[] = {
      {"Up", "key 0 72"},   {"Left", "key 0 75"}, {"F1", "key 0 59"},  {"F12", "key 0 134"},
      {"PageDown", "key 0 81"}, {"DC", "key 0 83"}, {"Escape", "key 27"}, {"Enter", "key 13"},
      {"BSpace", "key 8"},  {"d", "key 100"},
  };
  int row = 7;
  for (const Case& c : cases) {
    pane.SendKeys(c.Keys);
    const std::string expected = c.Shown;
    EXPECT_TRUE(WaitFor([&] { return Line(pane.Capture(), row).rfind(expected, 0) == 0; }))
        << c.Keys << "\n" << pane.Capture();
    ++row;
  }

  pane.SendKeys("q");
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir / "status").empty(); }));
  EXPECT_EQ(ReadFile(dir / "status"), "0\n");
  // No alternate screen: the final screen stays visible after the end.
  const std::string final = pane.Capture();
  EXPECT_EQ(Line(final, 3), std::string(12, ' ') + "┌──────────┐");
  EXPECT_EQ(Line(final, 22), "done");
}

TEST(TerminalFrontEnd, ChildProgramContinuesTheScreenOnTheSameTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  TmuxPane pane("sh -c " + Quote(Quote(kProbe) + " parent " + Quote(dir / "handover") + "; echo $? > " +
                                 Quote(dir / "status") + "; sleep 60"));
  ASSERT_TRUE(WaitFor([&] { return pane.Capture().find("parent again") != std::string::npos; }))
      << pane.Capture();
  pane.SendKeys("x");
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir / "status").empty(); })) << pane.Capture();
  EXPECT_EQ(ReadFile(dir / "status"), "0\n");
  const std::string screen = pane.Capture();
  EXPECT_EQ(Line(screen, 1), "parent line");
  EXPECT_EQ(Line(screen, 2), "child was here");
  // The parent wrote on from the child's cursor, and read the key in raw mode again.
  EXPECT_EQ(Line(screen, 3), "parent again, child status 0 key 120");
  EXPECT_EQ(Line(screen, 22), "done");
  const std::string coloured = pane.Capture(true);
  EXPECT_NE(coloured.find("\x1b[92m\x1b[41mchild was here"), std::string::npos) << coloured;
}

TEST(TerminalFrontEnd, SignalRestoresTheTerminalAndEndsTheProgram) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  const std::string pidFile = dir / "pid";
  const std::string script = "PROBE_PID_FILE=" + Quote(pidFile) + " " + Quote(kProbe) +
                             " terminal; echo $? > " + Quote(dir / "status") + "; stty -a > " +
                             Quote(dir / "stty.tmp") + "; mv " + Quote(dir / "stty.tmp") + " " +
                             Quote(dir / "stty") + "; sleep 60";
  TmuxPane pane("sh -c " + Quote(script));
  ASSERT_TRUE(WaitFor([&] { return pane.Capture().find("waiting") != std::string::npos; }));
  const pid_t pid = std::stoi(ReadFile(pidFile));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir / "stty").empty(); })) << pane.Capture();
  EXPECT_EQ(ReadFile(dir / "status"), "143\n");  // died of SIGTERM
  const std::string mode = ReadFile(dir / "stty");
  EXPECT_EQ(mode.find("-icanon"), std::string::npos) << mode;
  EXPECT_EQ(mode.find("-echo "), std::string::npos) << mode;
  EXPECT_NE(mode.find(" icanon"), std::string::npos) << mode;
}

}  // namespace
