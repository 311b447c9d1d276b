// Every way a run ends, on a real terminal (tmux): the normal end, ESC at
// the drive prompt, a run-time error (the destination fills during the
// expansion), Ctrl+C, SIGTERM, SIGHUP and SIGQUIT sent to the outermost
// program, and the terminal closed; for deployr alone, starter (which
// starts the command interpreter, which starts deployr) and the command
// interpreter starting deployr; with drive A a host directory and a disk
// image. After each: the exit code is the documented one, DOS_SCREEN and
// the terminal both hold the last screen drawn (never blanked), the shell's
// prompt stands on the line below it, no process of the machine is left
// in the terminal's session, and TMPDIR is empty. Skipped without tmux
// (and mtools for the image).
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "programs/disk_programs.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/disk_images.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/tmux_session.h"
#include "tests/installer/screen_image.h"
#include "tools/archive_writer.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ReadFileText;
using testing_support::ShellQuote;
using testing_support::TempDir;
using testing_support::TmuxPane;
namespace fs = std::filesystem;

enum class Program { Deployr, Starter, Command };
enum class DriveA { Directory, Image };
enum class Way { Normal, Escape, RunTimeError, CtrlC, Sigterm, Sighup, Sigquit, ClosedTerminal };

struct WayOut {
  Way Kind;
  const char* Name;
  int Signal;  // sent to the outermost program; 0: none
};

constexpr WayOut kWays[] = {
    {Way::Normal, "NormalEnd", 0},        {Way::Escape, "Escape", 0},    {Way::RunTimeError, "RunTimeError", 0},
    {Way::CtrlC, "CtrlC", 0},             {Way::Sigterm, "Sigterm", SIGTERM}, {Way::Sighup, "Sighup", SIGHUP},
    {Way::Sigquit, "Sigquit", SIGQUIT},   {Way::ClosedTerminal, "ClosedTerminal", 0},
};

struct ProgramForm {
  Program Kind;
  const char* Name;
  std::vector<std::string> Arguments;  // the host command line after the program
};

const ProgramForm kPrograms[] = {
    {Program::Deployr, "Deployr", {"A:\\"}},
    {Program::Starter, "Starter", {}},
    {Program::Command, "Command", {"/c", "A:\\deployr", "A:\\"}},
};

const char* ProgramFile(Program program) {
  switch (program) {
    case Program::Deployr: return "disk/deployr";
    case Program::Starter: return "disk/starter";
    case Program::Command: return "disk/command";
  }
  return "";
}

// The documented exit code: 128 + the signal's number for a signal (a
// closed terminal ends the programs as SIGHUP does); the run time's error
// number, except under starter, which ends with 0 whatever the installer
// did; 130 for Ctrl+C also from the command interpreter, whose ERRORLEVEL
// it is.
int ExpectedExitCode(Program program, Way way) {
  switch (way) {
    case Way::Normal:
    case Way::Escape: return 0;
    case Way::RunTimeError: return program == Program::Starter ? 0 : 101;
    case Way::CtrlC: return 128 + SIGINT;
    case Way::Sigterm: return 128 + SIGTERM;
    case Way::Sighup:
    case Way::ClosedTerminal: return 128 + SIGHUP;
    case Way::Sigquit: return 128 + SIGQUIT;
  }
  return -1;
}

// The demo: a small member, then one of 1,200,000 bytes that a destination
// of 1,000,000 bytes cannot take (its space line asks for 1 MB, which the
// drive offers).
std::vector<std::uint8_t> DemoArchive() {
  std::vector<PackedMember> members;
  for (const auto& [name, size] : {std::pair<const char*, std::size_t>{"README.TXT", 300}, {"BIG.DAT", 1200000}}) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>('A' + i % 23));
    members.push_back(testing_support::Stored(name, bytes, false, PackDosDate(1994, 3, 7), PackDosTime(9, 5, 0)));
  }
  return WriteArcArchive(members);
}

// Drive A: the description file, the archive and deployr (which starter
// and the interpreter start as A:\deployr) with the overlay it runs; a
// folder, or a hard-disk image of mtools' making holding the same files
// (64 MB: a sanitizer build's overlay alone takes some 31 MB).
std::string MakeDriveA(DriveA kind, const TempDir& work) {
  const std::string folder = work / "a";
  fs::create_directory(folder);
  testing_support::WriteDemoFloppy(folder, "SHOW.PAK\r\n1\r\n", DemoArchive());
  testing_support::InstallBuiltProgram("disk/deployr", folder + "/deployr");
  const std::string overlay = disk_programs::kOverlayFile;
  testing_support::InstallBuiltProgram("disk/" + overlay, folder + "/" + overlay);
  if (kind == DriveA::Directory) return folder;
  const testing_support::ImageTools tools;
  const std::string image = work / "a.img";
  tools.Run("mformat", {"-C", "-i", image, "-T", "131072", "-h", "4", "-s", "32", "::"});
  tools.Run("mcopy", {"-i", image, "-m", folder + "/zephyr_q.inc", folder + "/SHOW.exe", folder + "/deployr",
                      folder + "/" + overlay, "::/"});
  return image;
}

// A process of the host: its id, session and name.
struct HostProcess {
  pid_t Pid = 0;
  pid_t Session = 0;
  std::string Name;
};

// Every process of a session, read from /proc.
std::vector<HostProcess> SessionProcesses(pid_t session) {
  std::vector<HostProcess> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFileText(entry.path().string() + "/stat");
    // "pid (comm) state ppid pgrp session ...": the name may hold blanks.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long parent = 0;
    long group = 0;
    long sessionId = 0;
    if (!(rest >> state >> parent >> group >> sessionId) || sessionId != session) continue;
    found.push_back({static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(sessionId),
                     stat.substr(open + 1, close - open - 1)});
  }
  return found;
}

// The session's processes other than the pane's shell and its sleep.
std::string LeftOver(pid_t session) {
  std::string left;
  for (const HostProcess& process : SessionProcesses(session)) {
    if (process.Pid == session || process.Name == "sleep") continue;
    left += process.Name + "[" + std::to_string(process.Pid) + "] ";
  }
  return left;
}

// The one child of the pane's shell: the outermost program.
pid_t OutermostProgram(pid_t shell) {
  for (const HostProcess& process : SessionProcesses(shell)) {
    const std::string stat = ReadFileText("/proc/" + std::to_string(process.Pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent && parent == shell && process.Name != "sleep") return process.Pid;
  }
  return 0;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> CapturedRows(const std::string& capture) {
  std::vector<std::string> rows;
  for (int row = 1; row <= installer_testing::kRows; ++row) {
    rows.push_back(TrimRight(testing_support::CapturedLine(capture, row)));
  }
  return rows;
}

std::vector<std::string> ScreenRows(const installer_testing::ScreenImage& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= installer_testing::kRows; ++row) rows.push_back(TrimRight(RowText(screen, row)));
  return rows;
}

// The last row that holds a character or a background colour.
int LastDrawnRow(const installer_testing::ScreenImage& screen) {
  for (int row = installer_testing::kRows; row >= 1; --row) {
    for (int column = 0; column < installer_testing::kColumns; ++column) {
      if (screen.Characters[row - 1][column] != " " || screen.Background[row - 1][column] != 0) return row;
    }
  }
  return 0;
}

// Where the shell's prompt lands: the line below the last drawn row, or
// the DOS cursor's row when that is lower.
int PromptRow(const installer_testing::ScreenImage& screen) {
  const int last = LastDrawnRow(screen);
  return screen.CursorRow > last ? screen.CursorRow : last + 1;
}

constexpr const char* kPrompt = "Enter Destination Drive Letter (ESC to quit)>";

// What the programs wrote on standard error: the file, but for the line
// that the pane's shell (dash) adds there when its child died by SIGTERM
// or SIGHUP, its report of how the child ended.
std::string ProgramErrors(std::string text) {
  for (const char* report : {"Terminated\n", "Hangup\n"}) {
    const std::string line = report;
    if (text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0 &&
        (text.size() == line.size() || text[text.size() - line.size() - 1] == '\n')) {
      text.erase(text.size() - line.size());
    }
  }
  return text;
}

using Case = std::tuple<Program, DriveA, int>;  // the program, drive A, the way's index in kWays

class WaysOut : public testing::TestWithParam<Case> {};

TEST_P(WaysOut, LeaveTheLastScreenThePromptBelowItNoProcessAndNoTemporaryFile) {
  if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const auto [program, driveA, wayIndex] = GetParam();
  if (driveA == DriveA::Image && !testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed";
  const WayOut& way = kWays[wayIndex];
  const ProgramForm& form = kPrograms[static_cast<int>(program)];

  TempDir work;
  const std::string a = MakeDriveA(driveA, work);
  for (const char* dir : {"c", "tmp"}) fs::create_directory(work / dir);
  // The destination that fills: 1,000,000 bytes.
  const std::string c = work / "c" + std::string(way.Kind == Way::RunTimeError ? ",size=1000000" : "");
  std::string line = ShellQuote(BuiltProgram(ProgramFile(program)));
  for (const std::string& argument : form.Arguments) line += " " + ShellQuote(argument);
  // The shell outlives the interrupt and the hang-up, writes the exit code
  // and then its prompt where a shell's prompt would appear.
  const std::string script =
      "trap true INT HUP; cd " + ShellQuote(work / "c") +
      "; env -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_VERSION -u DOS_MEMORY -u DOS_HEAP -u DOS_PATH -u "
      "DOS_COMSPEC TMPDIR=" +
      ShellQuote(work / "tmp") + " DOS_FAST=1 DOS_SCREEN=" + ShellQuote(work / "screen") +
      " DOS_DRIVES=" + ShellQuote("A=" + a + ";C=" + c) + " " + line + " 2> " + ShellQuote(work / "stderr") +
      "; echo $? > " + ShellQuote(work / "status.new") + "; mv " + ShellQuote(work / "status.new") + " " +
      ShellQuote(work / "status") + "; printf 'PROMPT$ '; sleep 60";
  TmuxPane pane("ways", "run", "sh -c " + ShellQuote(script));
  const pid_t session = std::stoi(pane.Query("#{pane_pid}"));
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return pane.Capture().find(kPrompt) != std::string::npos && pane.InRawMode(); }, 60))
      << pane.Capture();
  const std::vector<std::string> before = CapturedRows(pane.Capture());

  switch (way.Kind) {
    case Way::Normal:
    case Way::RunTimeError: pane.SendKeys("c"); break;
    case Way::Escape: pane.SendKeys("Escape"); break;
    case Way::CtrlC: pane.SendKeys("C-c"); break;
    case Way::ClosedTerminal: pane.Run("kill-server"); break;
    case Way::Sigterm:
    case Way::Sighup:
    case Way::Sigquit: {
      const pid_t outermost = OutermostProgram(session);
      ASSERT_GT(outermost, 0);
      ASSERT_EQ(::kill(outermost, way.Signal), 0);
      break;
    }
  }
  ASSERT_TRUE(testing_support::WaitFor([&] { return !ReadFileText(work / "status").empty(); }, 60))
      << pane.Capture();
  EXPECT_EQ(ReadFileText(work / "status"), std::to_string(ExpectedExitCode(program, way.Kind)) + "\n");

  installer_testing::ScreenImage screen;
  std::string error;
  ASSERT_TRUE(installer_testing::ParseScreenImage(ReadFileText(work / "screen"), screen, error)) << error;
  const std::vector<std::string> drawn = ScreenRows(screen);
  if (way.Kind != Way::Normal && way.Kind != Way::RunTimeError) {
    // Nothing was drawn after the prompt: the screen as it was then.
    EXPECT_EQ(drawn, before);
    EXPECT_EQ(screen.CursorColumn, 63);
    EXPECT_EQ(screen.CursorRow, 20);
  }
  if (way.Kind == Way::RunTimeError) {
    EXPECT_NE(drawn[19].find("Runtime error 101 at "), std::string::npos) << drawn[19];
    const std::string report = ProgramErrors(ReadFileText(work / "stderr"));
    // deployr's name as its file has it: DEPLOYR when started from an
    // image, whose names are DOS's.
    const std::string name = driveA == DriveA::Image && program != Program::Deployr ? "DEPLOYR" : "deployr";
    // The place as the compiler recorded the source path (below the
    // project root, or "./installer/..." under a file prefix map).
    EXPECT_TRUE(std::regex_search(
        report, std::regex("^" + name + ": run-time error 101 \\(disk full: drive C:\\) at [^ ]*installer/expand\\.cpp:[0-9]+\n$")))
        << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  } else {
    EXPECT_EQ(ProgramErrors(ReadFileText(work / "stderr")), "");
  }
  if (way.Kind == Way::Normal) {
    EXPECT_TRUE(fs::is_directory(work / "c/SHOW"));
  }

  if (way.Kind != Way::ClosedTerminal) {
    // The terminal shows the same screen, and the prompt below it.
    const int promptRow = PromptRow(screen);
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return testing_support::CapturedLine(pane.Capture(), promptRow).rfind("PROMPT$", 0) == 0; }, 30))
        << pane.Capture();
    const std::vector<std::string> after = CapturedRows(pane.Capture());
    for (int row = 1; row < promptRow; ++row) EXPECT_EQ(after[row - 1], drawn[row - 1]) << "row " << row;
    EXPECT_EQ(pane.Query("#{cursor_x} #{cursor_y}"), "8 " + std::to_string(promptRow - 1));
  }
  EXPECT_EQ(LeftOver(session), "");
  EXPECT_TRUE(fs::is_empty(work / "tmp"));
  // The pane's shell, which outlives the closed terminal, and its sleep.
  for (const HostProcess& process : SessionProcesses(session)) ::kill(process.Pid, SIGKILL);
}

// Ctrl+C under starter while deployr expands (the prompt is the table's
// StarterDirectoryCtrlC): with real pauses, each member's status shows for
// 200 ms, so that the key comes between members. The frame stays on the
// pane as the expansion left it, with the shell's prompt below it.
TEST(StarterOnATerminal, CtrlCDuringTheExpansionLeavesTheFrameAndThePromptBelowIt) {
  if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir work;
  for (const char* dir : {"a", "c", "tmp"}) fs::create_directory(work / dir);
  constexpr int kMembers = 40;
  std::vector<PackedMember> members;
  for (int i = 0; i < kMembers; ++i) {
    members.push_back(testing_support::Stored("PART" + std::to_string(i) + ".TXT",
                                              std::vector<std::uint8_t>(500, static_cast<std::uint8_t>('a' + i % 26)),
                                              false, PackDosDate(1996, 1, 9), PackDosTime(7, 45, 0)));
  }
  testing_support::WriteDemoFloppy(work / "a", "SHOW.PAK\r\n1\r\n", WriteArcArchive(members));
  testing_support::InstallBuiltProgram("disk/deployr", work / "a/deployr");
  testing_support::InstallBuiltProgram("disk/" + std::string(disk_programs::kOverlayFile),
                                       work / ("a/" + std::string(disk_programs::kOverlayFile)));
  const std::string script =
      "trap true INT; cd " + ShellQuote(work / "c") +
      "; env -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_PATH -u DOS_COMSPEC TMPDIR=" + ShellQuote(work / "tmp") +
      " DOS_FAST=0 DOS_SCREEN=" + ShellQuote(work / "screen") + " DOS_DRIVES=" +
      ShellQuote("A=" + work / "a" + ";C=" + work / "c") + " " + ShellQuote(BuiltProgram("disk/starter")) +
      "; echo $? > " + ShellQuote(work / "status.new") + "; mv " + ShellQuote(work / "status.new") + " " +
      ShellQuote(work / "status") + "; printf 'PROMPT$ '; sleep 60";
  TmuxPane pane("ways", "expansion", "sh -c " + ShellQuote(script));
  const pid_t session = std::stoi(pane.Query("#{pane_pid}"));
  ASSERT_TRUE(testing_support::WaitFor([&] { return pane.Capture().find(kPrompt) != std::string::npos; }, 60))
      << pane.Capture();
  pane.SendKeys("c");
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return testing_support::CapturedLine(pane.Capture(), 20).find("Expanding PART") != std::string::npos; },
      60))
      << pane.Capture();
  pane.SendKeys("C-c");
  ASSERT_TRUE(testing_support::WaitFor([&] { return !ReadFileText(work / "status").empty(); }, 60))
      << pane.Capture();
  EXPECT_EQ(ReadFileText(work / "status"), "130\n");

  installer_testing::ScreenImage screen;
  std::string error;
  ASSERT_TRUE(installer_testing::ParseScreenImage(ReadFileText(work / "screen"), screen, error)) << error;
  const std::vector<std::string> drawn = ScreenRows(screen);
  EXPECT_NE(drawn[19].find("Expanding PART"), std::string::npos) << drawn[19];
  EXPECT_EQ(drawn[20], std::string(12, ' ') + "└" + [] {
    std::string edge;
    for (int i = 0; i < 54; ++i) edge += "─";
    return edge;
  }() + "┘");
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return testing_support::CapturedLine(pane.Capture(), 22).rfind("PROMPT$", 0) == 0; }, 30))
      << pane.Capture();
  const std::vector<std::string> after = CapturedRows(pane.Capture());
  for (int row = 1; row <= 21; ++row) EXPECT_EQ(after[row - 1], drawn[row - 1]) << "row " << row;
  EXPECT_EQ(pane.Query("#{cursor_x} #{cursor_y}"), "8 21");
  // The expansion was cut short: some members are not there.
  std::size_t expanded = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work / "c/SHOW")) ++expanded;
  EXPECT_LT(expanded, static_cast<std::size_t>(kMembers));
  EXPECT_EQ(LeftOver(session), "");
  EXPECT_TRUE(fs::is_empty(work / "tmp"));
  for (const HostProcess& process : SessionProcesses(session)) ::kill(process.Pid, SIGKILL);
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  const auto [program, driveA, way] = info.param;
  return std::string(kPrograms[static_cast<int>(program)].Name) + (driveA == DriveA::Image ? "Image" : "Directory") +
         kWays[way].Name;
}

INSTANTIATE_TEST_SUITE_P(EveryProgramDriveAndWay, WaysOut,
                         testing::Combine(testing::Values(Program::Deployr, Program::Starter, Program::Command),
                                          testing::Values(DriveA::Directory, DriveA::Image),
                                          testing::Range(0, static_cast<int>(std::size(kWays)))),
                         CaseName);

}  // namespace
