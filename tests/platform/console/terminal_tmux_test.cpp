// The terminal front end on a real terminal: a tmux pane of 80 x 25 runs a
// small program over the console; what the pane shows, the keys sent to it
// and the terminal's mode after a signal are checked. Skipped without tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/tmux_session.h"

namespace {

using testing_support::CapturedLine;
using testing_support::HaveTmux;
using testing_support::ReadFileText;
using testing_support::ShellQuote;

using testing_support::TmuxPane;

// Waits up to thirty seconds for a condition (a loaded machine is slow; a
// passing test waits only as long as it takes).
bool WaitFor(const std::function<bool()>& condition) { return testing_support::WaitFor(condition, 30); }

const std::string kProbe = testing_support::BuiltProgram("tests/console_probe");

TEST(TerminalFrontEnd, FrameColoursAndKeysReachTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  // The shell keeps the pane alive after the program, so that its final screen can be seen.
  TmuxPane pane(
      "console", "probe",
      "sh -c " + ShellQuote(ShellQuote(kProbe) + " terminal; echo $? > " + ShellQuote(dir / "status") + "; sleep 60"));
  ASSERT_TRUE(WaitFor([&] { return pane.Capture().find("waiting") != std::string::npos; }))
      << pane.Capture();

  // The code page 437 frame as Unicode box characters, at its columns.
  const std::string screen = pane.Capture();
  EXPECT_EQ(CapturedLine(screen, 3), std::string(12, ' ') + "┌──────────┐");
  EXPECT_EQ(CapturedLine(screen, 4), std::string(12, ' ') + "│Press keys│");
  EXPECT_EQ(CapturedLine(screen, 5), std::string(12, ' ') + "└──────────┘");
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
    EXPECT_TRUE(WaitFor([&] { return CapturedLine(pane.Capture(), row).rfind(expected, 0) == 0; })) << c.Keys << "\n"
                                                                                                    << pane.Capture();
    ++row;
  }

  pane.SendKeys("q");
  ASSERT_TRUE(WaitFor([&] { return !ReadFileText(dir / "status").empty(); }));
  EXPECT_EQ(ReadFileText(dir / "status"), "0\n");
  // No alternate screen: the final screen stays visible after the end.
  const std::string final = pane.Capture();
  EXPECT_EQ(CapturedLine(final, 3), std::string(12, ' ') + "┌──────────┐");
  EXPECT_EQ(CapturedLine(final, 22), "done");
}

TEST(TerminalFrontEnd, ChildProgramContinuesTheScreenOnTheSameTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  TmuxPane pane("console", "probe",
                "sh -c " + ShellQuote(ShellQuote(kProbe) + " parent; echo $? > " +
                                      ShellQuote(dir / "status") + "; sleep 60"));
  ASSERT_TRUE(WaitFor([&] { return pane.Capture().find("parent again") != std::string::npos; }))
      << pane.Capture();
  pane.SendKeys("x");
  ASSERT_TRUE(WaitFor([&] { return !ReadFileText(dir / "status").empty(); })) << pane.Capture();
  EXPECT_EQ(ReadFileText(dir / "status"), "0\n");
  const std::string screen = pane.Capture();
  EXPECT_EQ(CapturedLine(screen, 1), "parent line");
  EXPECT_EQ(CapturedLine(screen, 2), "child was here");
  // The parent wrote on from the child's cursor, and read the key in raw mode again.
  EXPECT_EQ(CapturedLine(screen, 3), "parent again, child status 0 key 120");
  EXPECT_EQ(CapturedLine(screen, 22), "done");
  const std::string coloured = pane.Capture(true);
  EXPECT_NE(coloured.find("\x1b[92m\x1b[41mchild was here"), std::string::npos) << coloured;
}

TEST(TerminalFrontEnd, ADumbOrUnknownTerminalGetsTheHeadlessTextOutput) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (const std::string term : {"dumb", "no-such-terminal", ""}) {
    SCOPED_TRACE("TERM=" + term);
    testing_support::TempDir dir;
    // The program starts once the recording of the pane's output has begun.
    const std::string script = "while [ ! -e " + ShellQuote(dir / "go") + " ]; do sleep 0.02; done; TERM=" +
                               ShellQuote(term) + " " + ShellQuote(kProbe) + " terminal; echo $? > " +
                               ShellQuote(dir / "status") + "; sleep 60";
    TmuxPane pane("console", "probe", "sh -c " + ShellQuote(script));
    pane.RecordOutput(dir / "output");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir / "output"); }));
    std::ofstream(dir / "go") << "";
    // Keys still come raw from the terminal: one key, then q, sent once the
    // probe has put the pane's terminal in raw mode (a key typed before it
    // would wait in the terminal's line editor).
    ASSERT_TRUE(WaitFor([&] { return pane.InRawMode(); })) << pane.Capture();
    pane.SendKeys("d");
    pane.SendKeys("q");
    ASSERT_TRUE(WaitFor([&] { return !ReadFileText(dir / "status").empty(); })) << pane.Capture();
    EXPECT_EQ(ReadFileText(dir / "status"), "0\n");
    // The final screen's text, and not one escape sequence.
    ASSERT_TRUE(WaitFor([&] { return ReadFileText(dir / "output").find("done") != std::string::npos; }));
    const std::string output = ReadFileText(dir / "output");
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_NE(output.find("            │Press keys│"), std::string::npos) << output;
    EXPECT_NE(output.find("key 100"), std::string::npos) << output;
  }
}

TEST(TerminalFrontEnd, SignalRestoresTheTerminalAndEndsTheProgram) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  const std::string pidFile = dir / "pid";
  const std::string script = "PROBE_PID_FILE=" + ShellQuote(pidFile) + " " + ShellQuote(kProbe) +
                             " terminal; echo $? > " + ShellQuote(dir / "status") + "; stty -a > " +
                             ShellQuote(dir / "stty.tmp") + "; mv " + ShellQuote(dir / "stty.tmp") + " " +
                             ShellQuote(dir / "stty") + "; sleep 60";
  TmuxPane pane("console", "probe", "sh -c " + ShellQuote(script));
  ASSERT_TRUE(WaitFor([&] { return pane.Capture().find("waiting") != std::string::npos; }));
  const pid_t pid = std::stoi(ReadFileText(pidFile));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return !ReadFileText(dir / "stty").empty(); })) << pane.Capture();
  EXPECT_EQ(ReadFileText(dir / "status"), "143\n");  // died of SIGTERM
  const std::string mode = ReadFileText(dir / "stty");
  EXPECT_EQ(mode.find("-icanon"), std::string::npos) << mode;
  EXPECT_EQ(mode.find("-echo "), std::string::npos) << mode;
  EXPECT_NE(mode.find(" icanon"), std::string::npos) << mode;
}

}  // namespace
