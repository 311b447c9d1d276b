// The typical run, end to end with the real programs: starter on the sample
// floppy in drive A, a search path whose first entry is missing, second
// write-protected and third usable, the machine's own command interpreter
// starting deployr, drive C chosen, C:\SHOW taken so C:\SHOW1 is created,
// every member expanded, no auxf, the three batch files and the scratch
// batch written; one screen for both programs. Then the run continued: the
// installed demo viewed and removed through the command interpreter, headless
// and once typed at its prompt on a real terminal (tmux).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/tmux_session.h"
#include "tests/installer/screen_image.h"

namespace {

using namespace installer_testing;
using testing_support::BuiltProgram;
using testing_support::HostText;
using testing_support::ProgramOutcome;
using testing_support::RemovalBatch;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The final screen: deployr's, drawn from the installer's layout step by
// step (starter and the command interpreter write nothing in this run); each
// status blanks its row first, so only the last text of a row stays visible.
ScreenPen ExpectedScreen(const std::vector<testing_support::ArchiveMember>& members) {
  ScreenPen pen;
  DrawBanner(pen);
  DrawStatus(pen, "Searching for SOURCE disk drive", 0);
  DrawStatus(pen, "Source disk is floppy drive A:", -2);
  DrawStatus(pen, "Enter Destination Drive Letter (ESC to quit)> ", 0);
  DrawStatus(pen, "", 0);
  DrawStatus(pen, "Destination drive = C", -2);
  DrawStatus(pen, "Trying Path: C:\\SHOW", 0);
  DrawStatus(pen, "Installing in directory: C:\\SHOW1", -2);
  DrawInstructions(pen, true, "C:\\", "SHOW1", "C:\\SHOW1");
  DrawStatus(pen, "Unpacking Compressed Demo files", 0);
  for (const testing_support::ArchiveMember& member : members) {
    DrawStatus(pen, "Expanding " + member.Name + " - ", 0);
    pen.Write("bytes remaining: ");
    pen.Write("      0");  // the falling count ends at 0, in 7 columns
  }
  pen.GotoXY(1, 24);
  return pen;
}

// The machine of the typical run: the sample floppy (without its auxf
// directory) in A, C with C:\SHOW taken, and the search path's drives.
struct TypicalMachine {
  TempDir A, C, D, R, E;
  TypicalMachine() {
    fs::copy(BuiltProgram("disk"), A.Path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove_all(A / "auxf");
    fs::create_directory(C / "SHOW");
    fs::create_directory(E / "UTIL");
  }
  std::vector<std::string> Environment() const {
    return {"DOS_DRIVES=A=" + A.Path + ";C=" + C.Path + ";D=" + D.Path + ";E=" + E.Path + ";R=" + R.Path + ",ro",
            "DOS_PATH=D:\\MISSING;R:\\;E:\\UTIL"};
  }
  // starter, with C pressed at the drive prompt.
  ProgramOutcome Install() const {
    testing_support::ProgramRun starter;
    starter.Program = A / "starter";
    starter.Environment = Environment();
    starter.Keys = "C";
    starter.ReadScreen = true;
    return testing_support::RunProgram(starter);
  }
  ProgramOutcome Command(const std::vector<std::string>& arguments, const std::string& keys) const {
    testing_support::ProgramRun command;
    command.Program = BuiltProgram("bin/command");
    command.Arguments = arguments;
    command.Environment = Environment();
    command.Keys = keys;
    command.TimeoutSeconds = 60;
    return testing_support::RunProgram(command);
  }
};

TEST(TypicalRun, StarterInstallsTheSampleDemoFromTheFloppy) {
  TypicalMachine m;
  ASSERT_TRUE(fs::exists(m.A / "starter") && fs::exists(m.A / "deployr") && fs::exists(m.A / "SHOW.exe"));
  const std::vector<std::uint8_t> archive = testing_support::ReadFileBytes(m.A / "SHOW.exe");
  const std::vector<testing_support::ArchiveMember> members = testing_support::ReadArcMembers(archive);
  ASSERT_FALSE(members.empty());

  const ProgramOutcome outcome = m.Install();
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;

  // The scratch batch in the third entry; nothing in the first two.
  EXPECT_EQ(HostText(m.E / "UTIL/zephyr_q.bat"), "@echo off\r\ndel E:\\UTIL\\zephyr_q.bat");
  EXPECT_FALSE(fs::exists(m.D / "MISSING"));
  EXPECT_TRUE(fs::is_empty(m.R.Path));
  // Every member expanded whole into C:\SHOW1; nothing else there but the
  // de-installation batch; C:\SHOW left alone.
  for (const testing_support::ArchiveMember& member : members) {
    const std::vector<std::uint8_t> expanded = testing_support::ReadFileBytes(m.C / ("SHOW1/" + member.Name));
    EXPECT_EQ(expanded.size(), member.ExpandedSize) << member.Name;
    EXPECT_EQ(testing_support::Crc16(expanded), member.Crc) << member.Name;
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m.C / "SHOW1")) ++entries;
  EXPECT_EQ(entries, members.size() + 1);
  EXPECT_TRUE(fs::is_empty(m.C / "SHOW"));
  // The three batch files, byte for byte: the launch batch in the source
  // root that starter passed as argument 1.
  EXPECT_EQ(HostText(m.A / "zephyr_q.bat"), "@echo off\r\nC:\\\r\nchdir C:\\SHOW1\r\ncommand /cSHOW\r\ndel A:\\zephyr_q.bat");
  EXPECT_EQ(HostText(m.C / "SHOW1/Deinstal.bat"), "@echo off\r\nchdir ..\r\nC:\\SHOW1 /r\r\n");
  EXPECT_EQ(HostText(m.C / "SHOW1.bat"), RemovalBatch("C", "C:\\SHOW1", "SHOW"));

  // One screen for both programs, as deployr left it: its normal end (the
  // cursor in column 1 of row 24 after the batch files), which is exit code 0.
  ASSERT_TRUE(outcome.HaveScreenFile) << "no screen file";
  ScreenImage actual;
  std::string error;
  ASSERT_TRUE(ParseScreenImage(outcome.ScreenFile, actual, error)) << error;
  const std::string difference = CompareScreens(ExpectedScreen(members).Image, actual);
  EXPECT_TRUE(difference.empty()) << difference;
}

// Every file under a host directory: its path below it -> its content.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files[fs::relative(entry.path(), root).string()] =
        entry.is_directory() ? "<dir>" : testing_support::ReadFileText(entry.path());
  }
  return files;
}

// The files of drive C as they were before the demo was installed.
std::map<std::string, std::string> WithoutTheDemo(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& entry) { return entry.first.rfind("SHOW1", 0) == 0; });
  return files;
}

// What the sample demo shows, a screen's text: its ECHO lines' texts
// ("echo." an empty line), the empty rows at the bottom dropped.
std::string DemoText(const std::string& program) {
  std::vector<std::string> rows;
  std::istringstream lines(testing_support::ReadFileText(program));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "echo.") rows.emplace_back();
    if (line.rfind("echo ", 0) == 0 && line != "echo off") rows.push_back(line.substr(5));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

TEST(TypicalRun, TheInstalledDemoIsViewedAndThenRemoved) {
  TypicalMachine m;
  ASSERT_EQ(m.Install().ExitCode, 0);
  const std::map<std::string, std::string> installed = Files(m.C.Path);
  ASSERT_TRUE(installed.count("SHOW1.bat") == 1 && installed.count("SHOW1/SHOW.BAT") == 1);

  // SHOW1, typed at C:\, runs the removal batch without /r: the demo.
  const ProgramOutcome view = m.Command({"/c", "SHOW1"}, "");
  EXPECT_EQ(view.Output, DemoText(m.C / "SHOW1/SHOW.BAT"));
  EXPECT_EQ(view.ExitCode, 0);
  EXPECT_EQ(Files(m.C.Path), installed);

  // "command /c DEINSTAL" in C:\SHOW1: a key for the pause, then Y and Enter
  // for DEL's question before it deletes every file of the directory.
  const ProgramOutcome removal = m.Command({}, "cd SHOW1\rcommand /c DEINSTAL\rx" "y\rexit\r");
  EXPECT_NE(removal.Output.find("About to delete files for SHOW demo\n"), std::string::npos) << removal.Output;
  EXPECT_NE(removal.Output.find("Demo: SHOW has been removed\n"), std::string::npos) << removal.Output;
  EXPECT_EQ(removal.ExitCode, 0);
  EXPECT_EQ(Files(m.C.Path), WithoutTheDemo(installed));
  EXPECT_TRUE(fs::is_empty(m.C / "SHOW"));
}

TEST(TypicalRun, OnATerminalTheWholeLifecycleIsTypedAtThePrompt) {
  if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TypicalMachine m;
  TempDir status;
  std::string environment;
  for (const std::string& entry : m.Environment()) environment += " " + testing_support::ShellQuote(entry);
  const std::string run = "env -u DOS_SCREEN -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_COMSPEC DOS_FAST=1" +
                          environment + " " + testing_support::ShellQuote(BuiltProgram("bin/command"));
  testing_support::TmuxPane pane(
      "typical", "lifecycle",
      "sh -c " + testing_support::ShellQuote(run + "; echo $? > " + testing_support::ShellQuote(status / "code") + "; sleep 60"));
  auto shows = [&](const std::string& text) {
    return testing_support::WaitFor([&] { return pane.Capture().find(text) != std::string::npos; }, 20);
  };
  auto type = [&](const std::string& line) { pane.SendKeys(testing_support::ShellQuote(line) + " Enter"); };
  ASSERT_TRUE(shows("C:\\>")) << pane.Capture();

  // Installed from the floppy, C chosen at the drive prompt.
  type("A:\\starter");
  ASSERT_TRUE(shows("Enter Destination Drive Letter")) << pane.Capture();
  pane.SendKeys("C");
  ASSERT_TRUE(testing_support::WaitFor([&] { return fs::exists(m.C / "SHOW1.bat"); }, 20));
  // The installer left C:\SHOW1 current (DOS keeps the current directory
  // machine-wide); the screen says to view the demo from C:\.
  ASSERT_TRUE(shows("C:\\SHOW1>")) << pane.Capture();
  const std::map<std::string, std::string> installed = Files(m.C.Path);

  // Viewed.
  type("cd \\");
  type("SHOW1");
  ASSERT_TRUE(shows("SHOW - the sample demo of the demo-disk installer")) << pane.Capture();

  // A removal stopped with Ctrl+C at the pause leaves everything in place.
  type("cd SHOW1");
  type("DEINSTAL");
  ASSERT_TRUE(shows("Press any key to continue . . .")) << pane.Capture();
  pane.SendKeys("C-c");
  ASSERT_TRUE(shows("Terminate batch job (Y/N)?")) << pane.Capture();
  pane.SendKeys("y");
  ASSERT_TRUE(shows("C:\\SHOW1>")) << pane.Capture();
  EXPECT_EQ(Files(m.C.Path), installed);

  // Removed: a key for the pause, Y and Enter for DEL's question.
  type("DEINSTAL");
  ASSERT_TRUE(shows("For deletion:")) << pane.Capture();
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        const std::string screen = pane.Capture();
        return screen.find("Press any key to continue . . .") != screen.rfind("Press any key to continue . . .");
      },
      20))
      << pane.Capture();
  pane.SendKeys("x");
  ASSERT_TRUE(shows("Are you sure (Y/N)?")) << pane.Capture();
  type("y");
  ASSERT_TRUE(shows("Demo: SHOW has been removed")) << pane.Capture();
  type("exit");
  ASSERT_TRUE(testing_support::WaitFor([&] { return !testing_support::ReadFileText(status / "code").empty(); }, 20))
      << pane.Capture();
  EXPECT_EQ(testing_support::ReadFileText(status / "code"), "0\n");
  EXPECT_EQ(Files(m.C.Path), WithoutTheDemo(installed));
}

}  // namespace
