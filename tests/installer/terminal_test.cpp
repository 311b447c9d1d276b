// deployr on a real terminal: a tmux pane of 80 x 25 shows the framed
// banner and the prompt, takes a drive letter, and drops the keys typed
// while a refusal is shown; a smaller pane gets a message until it is large
// enough; the shell's prompt comes below the frame however deployr ends.
// Skipped without tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/tmux_session.h"
#include "tests/installer/deployr_run.h"

namespace installer_testing {
namespace {

using testing_support::TempDir;

using testing_support::HaveTmux;
using testing_support::ReadFileText;
using testing_support::ShellQuote;
using testing_support::TmuxPane;
using testing_support::WaitFor;

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Line(const std::string& capture, int row) { return TrimRight(testing_support::CapturedLine(capture, row)); }

// The status text of a captured row: columns 16 to 67 (the frame's
// vertical edge is three bytes of UTF-8 at column 13).
std::string CapturedStatus(const std::string& capture, int row) {
  const std::string line = Line(capture, row);
  const std::string edge = "│";
  const std::size_t start = line.find(edge);
  if (start == std::string::npos) return "";
  std::string status = line.substr(start + edge.size() + 2);
  const std::size_t end = status.find(edge);
  return TrimRight(end == std::string::npos ? status : status.substr(0, end));
}

// The pane's command: deployr with the drives and the environment, then the
// shell keeps the pane alive so that the final screen can be seen. With a
// prompt, the shell writes it after deployr, where a shell's prompt would
// appear; it outlives an interrupt, which ends deployr only.
std::string PaneCommand(const std::string& environment, const std::string& drives, const std::string& statusFile,
                        const std::string& prompt = "") {
  const std::string run = "env -u DOS_SCREEN -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_VERSION -u DOS_MEMORY " +
                          environment + " DOS_DRIVES=" + ShellQuote(drives) + " " +
                          ShellQuote(testing_support::BuiltProgram("disk/deployr")) + " 'A:\\'";
  const std::string after = prompt.empty() ? "" : "; printf " + ShellQuote(prompt);
  return "sh -c " + ShellQuote("trap true INT; " + run + "; echo $? > " + ShellQuote(statusFile) + after + "; sleep 60");
}

constexpr const char* kPrompt = "Enter Destination Drive Letter (ESC to quit)>";

// A source floppy: the description file, and the sample demo's archive when
// this build made it, so that the installation can run to its end.
bool MakeSourceDisk(const TempDir& a, const std::string& description) {
  WriteBytes(a / "zephyr_q.inc", description);
  const std::filesystem::path archive = std::filesystem::path(testing_support::BuiltProgram("disk")) / "SHOW.exe";
  if (!std::filesystem::exists(archive)) return false;
  std::filesystem::copy(archive, a / "SHOW.exe");
  return true;
}

TEST(DeployrOnATerminal, PersonSeesTheFramedBannerAndChoosesADrive) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir a;
  TempDir d;
  TempDir dir;
  const bool wholeDisk = MakeSourceDisk(a, "SHOW.PAK\r\n3\r\n");
  TmuxPane pane("installer", "installer", PaneCommand("DOS_FAST=1", "A=" + a.Path + ";D=" + d.Path, dir / "status"));
  ASSERT_TRUE(WaitFor([&] { return CapturedStatus(pane.Capture(), 20) == kPrompt; }, 20)) << pane.Capture();

  // Every row as the banner and the status texts so far put it.
  ScreenPen expected = BannerPen();
  DrawStatus(expected, "Searching for SOURCE disk drive", 0);
  DrawStatus(expected, "Source disk is floppy drive A:", -2);
  DrawStatus(expected, "Enter Destination Drive Letter (ESC to quit)> ", 0);
  const std::string screen = pane.Capture();
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(Line(screen, row), TrimRight(RowText(expected.Image, row))) << "row " << row;
  }
  // The frame in red, the demo's name in yellow, the prompt in light red;
  // the cursor one column behind the prompt (tmux counts from 0).
  const std::string coloured = pane.Capture(true);
  EXPECT_NE(coloured.find("\x1b[31m┌"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[93m         Quorvantix!"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[91mEnter Destination Drive Letter"), std::string::npos) << coloured;
  EXPECT_EQ(pane.Query("#{cursor_x} #{cursor_y}"), "62 19");

  pane.SendKeys("d");
  ASSERT_TRUE(WaitFor([&] { return !ReadFileText(dir / "status").empty(); }, 20)) << pane.Capture();
  EXPECT_EQ(ReadFileText(dir / "status"), "0\n");
  const std::string final = pane.Capture();
  EXPECT_EQ(CapturedStatus(final, 18), "Installing in directory: D:\\SHOW");
  EXPECT_EQ(CapturedStatus(final, 14), "                   DEINSTAL");
  EXPECT_TRUE(std::filesystem::is_directory(d / "SHOW"));
  if (wholeDisk) {
    EXPECT_EQ(pane.Query("#{cursor_x} #{cursor_y}"), "0 23");  // column 1 of row 24
  }
}

// The screen up to the drive prompt, as a pane shows it.
ScreenPen PromptScreen() {
  ScreenPen expected = BannerPen();
  DrawStatus(expected, "Searching for SOURCE disk drive", 0);
  DrawStatus(expected, "Source disk is floppy drive A:", -2);
  DrawStatus(expected, "Enter Destination Drive Letter (ESC to quit)> ", 0);
  return expected;
}

// Whether every row of a capture is that row of the expected screen.
bool ShowsWhole(const std::string& capture, const ScreenPen& expected) {
  for (int row = 1; row <= 25; ++row) {
    if (Line(capture, row) != TrimRight(RowText(expected.Image, row))) return false;
  }
  return true;
}

constexpr const char* kTooSmall = "This program needs a terminal of at least 80 x 25.";

TEST(DeployrOnATerminal, ASmallTerminalGetsAMessageUntilItIsLargeEnoughThenTheWholeScreen) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir a;
  TempDir d;
  TempDir dir;
  MakeSourceDisk(a, "SHOW.PAK\r\n3\r\n");
  TmuxPane pane("installer", "installer", PaneCommand("DOS_FAST=1", "A=" + a.Path + ";D=" + d.Path, dir / "status"),
                60, 20);
  ASSERT_TRUE(WaitFor([&] { return Line(pane.Capture(), 1) == kTooSmall; }, 20)) << pane.Capture();
  EXPECT_EQ(Line(pane.Capture(), 2), "This one is 60 x 20: please make it larger.");
  // It waits: nothing of the screen is drawn meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pane.Capture().find("│"), std::string::npos) << pane.Capture();
  EXPECT_TRUE(ReadFileText(dir / "status").empty());

  const ScreenPen expected = PromptScreen();
  pane.Resize(80, 25);
  ASSERT_TRUE(WaitFor([&] { return ShowsWhole(pane.Capture(), expected); }, 20)) << pane.Capture();
  EXPECT_EQ(pane.Query("#{cursor_x} #{cursor_y}"), "62 19");

  // Too narrow again, and back: the message, then the whole screen redrawn.
  pane.Resize(70, 25);
  ASSERT_TRUE(WaitFor([&] { return Line(pane.Capture(), 2) == "This one is 70 x 25: please make it larger."; }, 20))
      << pane.Capture();
  pane.Resize(80, 25);
  ASSERT_TRUE(WaitFor([&] { return ShowsWhole(pane.Capture(), expected); }, 20)) << pane.Capture();
  // Larger than needed: drawn whole again, in the top left corner.
  pane.Resize(100, 30);
  ASSERT_TRUE(WaitFor([&] { return ShowsWhole(pane.Capture(), expected); }, 20)) << pane.Capture();
  EXPECT_EQ(pane.Query("#{cursor_x} #{cursor_y}"), "62 19");

  pane.SendKeys("d");
  ASSERT_TRUE(WaitFor([&] { return !ReadFileText(dir / "status").empty(); }, 20)) << pane.Capture();
  EXPECT_EQ(ReadFileText(dir / "status"), "0\n");
  EXPECT_TRUE(std::filesystem::is_directory(d / "SHOW"));
}

// A key typed while the terminal is too small answers nothing the person
// could see: it is discarded once the screen is drawn whole, at the start
// and when the terminal shrinks at the prompt.
TEST(DeployrOnATerminal, KeysTypedWhileTheTerminalIsTooSmallAreDiscarded) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (const bool fromTheStart : {true, false}) {
    SCOPED_TRACE(fromTheStart ? "60 x 20 from the start" : "shrunk to 60 x 20 at the prompt");
    TempDir a;
    TempDir c;
    TempDir d;
    TempDir dir;
    MakeSourceDisk(a, "SHOW.PAK\r\n3\r\n");
    TmuxPane pane("installer", "installer",
                  PaneCommand("DOS_FAST=1", "A=" + a.Path + ";C=" + c.Path + ";D=" + d.Path, dir / "status"),
                  fromTheStart ? 60 : 80, fromTheStart ? 20 : 25);
    const ScreenPen expected = PromptScreen();
    if (!fromTheStart) {
      ASSERT_TRUE(WaitFor([&] { return ShowsWhole(pane.Capture(), expected) && pane.InRawMode(); }, 20))
          << pane.Capture();
      pane.Resize(60, 20);
    }
    ASSERT_TRUE(WaitFor([&] { return Line(pane.Capture(), 1) == kTooSmall; }, 20)) << pane.Capture();
    ASSERT_TRUE(WaitFor([&] { return pane.InRawMode(); }, 20));
    pane.SendKeys("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the key waits at the terminal
    pane.Resize(80, 25);
    ASSERT_TRUE(WaitFor([&] { return ShowsWhole(pane.Capture(), expected); }, 20)) << pane.Capture();
    // The prompt still waits: C did not start an installation.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(ShowsWhole(pane.Capture(), expected)) << pane.Capture();
    EXPECT_TRUE(std::filesystem::is_empty(c.Path));
    EXPECT_TRUE(ReadFileText(dir / "status").empty());
    // A key typed on the whole screen answers it.
    pane.SendKeys("d");
    ASSERT_TRUE(WaitFor([&] { return !ReadFileText(dir / "status").empty(); }, 20)) << pane.Capture();
    EXPECT_EQ(ReadFileText(dir / "status"), "0\n");
    EXPECT_TRUE(std::filesystem::is_directory(d / "SHOW"));
    EXPECT_TRUE(std::filesystem::is_empty(c.Path));
  }
}

TEST(DeployrOnATerminal, TheShellPromptComesBelowTheFrameAfterEscapeOrAnInterrupt) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  std::string bottomEdge = std::string(12, ' ') + "└";
  for (int i = 0; i < 54; ++i) bottomEdge += "─";
  bottomEdge += "┘";
  const struct {
    const char* Key;
    const char* Status;
    bool Ends;  // the program ends itself (and writes its screen file); else the signal ends it
  } cases[] = {{"Escape", "0\n", true}, {"C-c", "130\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    TempDir a;
    TempDir d;
    TempDir dir;
    MakeSourceDisk(a, "SHOW.PAK\r\n3\r\n");
    TmuxPane pane("installer", "installer",
                  PaneCommand("DOS_FAST=1 DOS_SCREEN=" + ShellQuote(dir / "screen"), "A=" + a.Path + ";D=" + d.Path,
                              dir / "status", "PROMPT$ "));
    ASSERT_TRUE(WaitFor([&] { return CapturedStatus(pane.Capture(), 20) == kPrompt; }, 20)) << pane.Capture();
    pane.SendKeys(c.Key);
    ASSERT_TRUE(WaitFor([&] { return Line(pane.Capture(), 22) == "PROMPT$"; }, 20)) << pane.Capture();
    EXPECT_EQ(ReadFileText(dir / "status"), c.Status);
    // On the line below the frame's last row (21), in column 1, behind the prompt.
    EXPECT_EQ(pane.Query("#{cursor_x} #{cursor_y}"), "8 21");
    // The screen stays as deployr left it, and so does its cursor in the screen file.
    const std::string screen = pane.Capture();
    EXPECT_EQ(CapturedStatus(screen, 20), kPrompt);
    EXPECT_EQ(Line(screen, 21), bottomEdge);
    if (c.Ends) {
      const std::vector<std::string> lines = testing_support::ReadLines(dir / "screen");
      ASSERT_EQ(lines.size(), 76u);
      EXPECT_EQ(lines.back(), "cursor 63 20");
    }
  }
}

TEST(DeployrOnATerminal, KeysTypedWhileARefusalIsShownAreDiscarded) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  // Real pauses: the banner's 6.5 seconds, then the 2800 ms of the refusal.
  TempDir a;
  TempDir c;
  TempDir d;
  TempDir dir;
  MakeSourceDisk(a, "SHOW.PAK\r\n");
  TmuxPane pane(
      "installer", "installer",
      PaneCommand("DOS_FAST=0", "A=" + a.Path + ";C=" + c.Path + ",size=1999999;D=" + d.Path, dir / "status"));
  ASSERT_TRUE(WaitFor([&] { return CapturedStatus(pane.Capture(), 20) == kPrompt; }, 20)) << pane.Capture();
  pane.SendKeys("c");
  ASSERT_TRUE(WaitFor(
      [&] { return CapturedStatus(pane.Capture(), 20) == "Drive C unavailable or has less than 2M Free Space"; }, 20))
      << pane.Capture();
  // Typed during the pause: gone before the next prompt.
  pane.SendKeys("d");
  ASSERT_TRUE(WaitFor([&] { return CapturedStatus(pane.Capture(), 20) == kPrompt; }, 20)) << pane.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(CapturedStatus(pane.Capture(), 18), "Source disk is floppy drive A:") << pane.Capture();
  EXPECT_FALSE(std::filesystem::exists(d / "SHOW"));
  EXPECT_TRUE(ReadFileText(dir / "status").empty());

  pane.SendKeys("d");
  ASSERT_TRUE(WaitFor([&] { return !ReadFileText(dir / "status").empty(); }, 20)) << pane.Capture();
  EXPECT_EQ(ReadFileText(dir / "status"), "0\n");
  EXPECT_TRUE(std::filesystem::is_directory(d / "SHOW"));
}

}  // namespace
}  // namespace installer_testing
