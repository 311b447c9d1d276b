// deployr on a real terminal: a tmux pane of 80 x 25 shows the framed
// banner and the prompt, takes a drive letter, and drops the keys typed
// while a refusal is shown. Skipped without tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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
// shell keeps the pane alive so that the final screen can be seen.
std::string PaneCommand(const std::string& environment, const std::string& drives, const std::string& statusFile) {
  const std::string run = "env -u DOS_SCREEN -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_VERSION -u DOS_MEMORY " +
                          environment + " DOS_DRIVES=" + ShellQuote(drives) + " " +
                          ShellQuote(testing_support::BuiltProgram("disk/deployr")) + " 'A:\\'";
  return "sh -c " + ShellQuote(run + "; echo $? > " + ShellQuote(statusFile) + "; sleep 60");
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
