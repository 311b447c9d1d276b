// The interpreter on a real terminal (tmux): DOS's editing keys at the
// prompt, and Ctrl+S and Ctrl+C during a long DIR /S. Skipped without tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <fstream>
#include <string>
#include <thread>

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/tmux_session.h"

namespace {

using testing_support::TempDir;
using testing_support::TmuxPane;
namespace fs = std::filesystem;

// The interpreter at its prompt in a pane, drive C a directory of the test's.
struct Terminal {
  TempDir Status;
  std::unique_ptr<TmuxPane> Pane;
  explicit Terminal(const TempDir& c) {
    const std::string run = "env -u DOS_SCREEN -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_PATH DOS_DRIVES=" +
                            testing_support::ShellQuote("C=" + c.Path) + " " +
                            testing_support::ShellQuote(testing_support::BuiltProgram("bin/command"));
    Pane = std::make_unique<TmuxPane>(
        "command", "keys",
        "sh -c " + testing_support::ShellQuote(run + "; echo $? > " + testing_support::ShellQuote(Status / "code") +
                                               "; sleep 60"));
  }
  bool Shows(const std::string& text, int seconds = 10) const {
    return testing_support::WaitFor([&] { return Pane->Capture().find(text) != std::string::npos; }, seconds);
  }
  void Exit() const {
    Pane->SendKeys("exit Enter");
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return !testing_support::ReadFileText(Status / "code").empty(); }, 10))
        << Pane->Capture();
  }
};

// A lone Esc reaches the program only after a short wait without a key behind it.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

TEST(TerminalKeys, TheLineEditorAtThePrompt) {
  if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir c;
  Terminal t(c);
  ASSERT_TRUE(t.Shows("C:\\>")) << t.Pane->Capture();
  t.Pane->SendKeys("'echo hello' Enter");
  ASSERT_TRUE(t.Shows("hello\n")) << t.Pane->Capture();
  // F3 repeats the last line.
  t.Pane->SendKeys("F3 Enter");
  ASSERT_TRUE(t.Shows("C:\\>echo hello\nhello\n\nC:\\>echo hello\nhello\n")) << t.Pane->Capture();
  // Esc cancels the line with a backslash; what follows is the line.
  t.Pane->SendKeys("foo");
  Pause();
  t.Pane->SendKeys("Escape");
  Pause();
  t.Pane->SendKeys("ver Enter");
  ASSERT_TRUE(t.Shows("C:\\>foo\\\n    ver\n\nMS-DOS Version 6.22\n")) << t.Pane->Capture();
  // F1 copies one character of the template ("ver"): "v", then "ol" typed.
  t.Pane->SendKeys("F1");
  Pause();
  t.Pane->SendKeys("ol Enter");
  ASSERT_TRUE(t.Shows("C:\\>vol\n\n Volume in drive C has no label\n")) << t.Pane->Capture();
  t.Exit();
}

TEST(TerminalKeys, CtrlSPausesAndCtrlCStopsDirOfALargeTree) {
  if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir c;
  for (int directory = 1; directory <= 30; ++directory) {
    const std::string name = c / ("D" + std::to_string(directory));
    fs::create_directory(name);
    for (int file = 1; file <= 100; ++file) std::ofstream(name + "/F" + std::to_string(file) + ".TXT") << "x";
  }
  Terminal t(c);
  ASSERT_TRUE(t.Shows("C:\\>")) << t.Pane->Capture();
  // Ctrl+S typed with the line: the listing waits at its first line, and
  // another key lets it go on to its end.
  t.Pane->SendKeys("'dir /s' Enter C-s");
  ASSERT_TRUE(t.Shows("C:\\>dir /s\n")) << t.Pane->Capture();
  Pause();
  Pause();
  EXPECT_EQ(t.Pane->Capture().find("Volume in drive C"), std::string::npos) << t.Pane->Capture();
  t.Pane->SendKeys("x");
  ASSERT_TRUE(t.Shows("Total files listed:\n     3090 file(s)          3,000 bytes")) << t.Pane->Capture();
  // Ctrl+C while it waits ends the command with ^C, nothing more of it
  // shown, and the prompt is back.
  t.Pane->SendKeys("cls Enter");
  ASSERT_TRUE(testing_support::WaitFor([&] { return t.Pane->Capture().find("Total") == std::string::npos; }, 10));
  t.Pane->SendKeys("'dir /s' Enter C-s");
  ASSERT_TRUE(t.Shows("C:\\>dir /s\n")) << t.Pane->Capture();
  Pause();
  const auto sent = std::chrono::steady_clock::now();
  t.Pane->SendKeys("C-c");
  ASSERT_TRUE(t.Shows("C:\\>dir /s\n\n^C\n\nC:\\>")) << t.Pane->Capture();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  std::cout << "the prompt came back " << took.count() << " ms after Ctrl+C\n";
  Pause();
  EXPECT_EQ(t.Pane->Capture().find("Volume"), std::string::npos) << t.Pane->Capture();
  t.Exit();
}

}  // namespace
