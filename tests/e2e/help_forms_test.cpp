// What each program's --help says its arguments do, form by form, run with
// the real programs on a copy of the sample disk: starter's debug (its PI:
// lines, and deployr's debug mode only when no directory of PATH took the
// scratch batch), deployr's DIR, SCRATCH and debug in either place,
// command's /c forms, its prompt and its exit codes, and the tools' options
// that no other test runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramOutcome;
using testing_support::ReadFileText;
using testing_support::RunHostTool;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The sample disk in A (with its auxf folder, so the debug mode's copier
// lines show), an empty hard disk C and a drive D for PATH.
struct Machine {
  TempDir A, C, D;
  Machine() {
    fs::copy(BuiltProgram("disk"), A.Path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  // A host path: "A/zephyr_q.bat" is the file in drive A's root.
  std::string Host(const std::string& path) const {
    const std::string rest = path.substr(2);
    return (path[0] == 'A' ? A.Path : path[0] == 'C' ? C.Path : D.Path) + "/" + rest;
  }
};

struct Form {
  const char* What;
  const char* Program;  // on drive A
  std::vector<std::string> Arguments;
  std::vector<std::string> Environment;  // besides DOS_DRIVES
  std::string Keys;
  int ExitCode;
  std::vector<std::string> Present;  // files (see Machine::Host)
  std::vector<std::string> Absent;
  std::vector<std::string> Shown;  // on the final screen
  std::vector<std::string> NotShown;
  std::vector<std::string> Removed = {};  // files removed from the machine before the run
  std::vector<std::pair<std::string, std::string>> Scripts = {};  // host scripts put on the machine: path, text
};

// The debug mode of deployr: the auxiliary copier's total, and the pause
// before the batch files, which takes the key after the drive letter (with
// none left, the wait ends the run with error 100 before the batch files).
const char kCopierTotal[] = "Total Written=";
const char kAutoStart[] = "Demo will launch automatically after installation";
const char kNoAutoStart[] = "Your configuration prevents auto-start of the demo";

void RunForms(const std::vector<Form>& forms) {
  for (const Form& form : forms) {
    SCOPED_TRACE(form.What);
    Machine machine;
    for (const std::string& path : form.Removed) fs::remove(machine.Host(path));
    for (const auto& [path, text] : form.Scripts) {
      std::ofstream(machine.Host(path), std::ios::binary) << text;
      fs::permissions(machine.Host(path), fs::perms::owner_all, fs::perm_options::add);
    }
    testing_support::ProgramRun run;
    run.Program = machine.A / form.Program;
    run.Arguments = form.Arguments;
    run.Environment = {"DOS_DRIVES=A=" + machine.A.Path + ";C=" + machine.C.Path + ";D=" + machine.D.Path};
    run.Environment.insert(run.Environment.end(), form.Environment.begin(), form.Environment.end());
    run.Keys = form.Keys;
    run.TimeoutSeconds = 60;
    const ProgramOutcome outcome = testing_support::RunProgram(run);
    EXPECT_EQ(outcome.ExitCode, form.ExitCode) << testing_support::Ending(outcome);
    for (const std::string& path : form.Present) EXPECT_TRUE(fs::exists(machine.Host(path))) << path;
    for (const std::string& path : form.Absent) EXPECT_FALSE(fs::exists(machine.Host(path))) << path;
    for (const std::string& text : form.Shown) EXPECT_NE(outcome.Output.find(text), std::string::npos) << text << "\n" << outcome.Output;
    for (const std::string& text : form.NotShown) EXPECT_EQ(outcome.Output.find(text), std::string::npos) << text << "\n" << outcome.Output;
  }
}

TEST(HelpForms, Starter) {
  RunForms({
      {"no argument: the scratch batch in PATH's first directory, deployr A:\\ D:\\ writes the launch batch on A",
       "starter", {}, {"DOS_PATH=D:\\"}, "C", 0,
       {"D/zephyr_q.bat", "A/zephyr_q.bat", "C/SHOW.bat", "C/SHOW/Deinstal.bat"}, {}, {kAutoStart}, {kCopierTotal}},
      {"debug: the PI: lines (seen here as no interpreter runs and draws over them)", "starter", {"debug"},
       {"DOS_PATH=D:\\", "DOS_COMSPEC=C:\\NONE.COM"}, "", 0, {"D/zephyr_q.bat"}, {"C/SHOW.bat"},
       {"PI:Raw Wholepath is: D:\\", "PI:The Wholepath is: D:\\;", "PI:Scratch path is: D:\\", "PI:COMSPEC is: C:\\NONE.COM"},
       {}},
      {"debug with a scratch directory: argument 3 of deployr, which runs as without it", "starter", {"debug"},
       {"DOS_PATH=D:\\"}, "C", 0, {"D/zephyr_q.bat", "A/zephyr_q.bat", "C/SHOW.bat"}, {}, {kAutoStart}, {kCopierTotal}},
      {"debug without a scratch directory: deployr's argument 2, its debug mode (the copier's lines, the pause)",
       "starter", {"debug"}, {}, "C ", 0, {"A/zephyr_q.bat", "C/SHOW.bat"}, {}, {kAutoStart, kCopierTotal}, {}},
      {"debug without a scratch directory: deployr waits for a key before the batch files", "starter", {"debug"}, {},
       "C", 0, {}, {"A/zephyr_q.bat", "C/SHOW.bat"}, {kCopierTotal}, {}},
      {"another first argument is not read", "starter", {"DEBUG", "debug"}, {"DOS_COMSPEC=C:\\NONE.COM"}, "", 0, {},
       {}, {}, {"PI:"}},
  });
}

TEST(HelpForms, Deployr) {
  RunForms({
      {"DIR and SCRATCH: the launch batch as DIR + zephyr_q.bat, the auto-start wording", "deployr", {"A:\\", "D:\\"},
       {}, "C", 0, {"A/zephyr_q.bat", "C/SHOW.bat", "C/SHOW/Deinstal.bat"}, {}, {kAutoStart}, {kCopierTotal}},
      {"no argument: no launch batch, the demo cannot start by itself", "deployr", {}, {}, "C", 0,
       {"C/SHOW.bat", "C/SHOW/Deinstal.bat"}, {"A/zephyr_q.bat", "C/SHOW/debugzep.bat"}, {kNoAutoStart}, {kCopierTotal}},
      {"debug as argument 1: the debug mode, and DIR: debugzep.bat in the demo directory", "deployr", {"debug"}, {},
       "C ", 0, {"C/SHOW/debugzep.bat", "C/SHOW.bat"}, {"A/zephyr_q.bat"}, {kNoAutoStart, kCopierTotal}, {}},
      {"debug waits for a key before the batch files", "deployr", {"debug"}, {}, "C", 100, {},
       {"C/SHOW/debugzep.bat", "C/SHOW.bat", "C/SHOW/Deinstal.bat"}, {kCopierTotal}, {}},
      {"debug as argument 2", "deployr", {"A:\\", "debug"}, {}, "C ", 0, {"A/zephyr_q.bat", "C/SHOW.bat"}, {},
       {kAutoStart, kCopierTotal}, {}},
      {"debug as argument 3 is not read", "deployr", {"A:\\", "D:\\", "debug"}, {}, "C", 0,
       {"A/zephyr_q.bat", "C/SHOW.bat"}, {}, {kAutoStart}, {kCopierTotal}},
      {"Debug in capitals is not the word", "deployr", {"A:\\", "DEBUG"}, {}, "C", 0, {"A/zephyr_q.bat", "C/SHOW.bat"},
       {}, {kAutoStart}, {kCopierTotal}},
  });
}

TEST(HelpForms, Command) {
  RunForms({
      {"/c LINE runs the line", "command", {"/c", "echo", "one", "two"}, {}, "", 0, {}, {}, {"one two"}, {"C:\\>"}},
      {"/C counts too", "command", {"/C", "echo", "upper"}, {}, "", 0, {}, {}, {"upper"}, {}},
      {"the line joined to the switch", "command", {"/cecho", "joined"}, {}, "", 0, {}, {}, {"joined"}, {}},
      {"arguments before the switch are passed over", "command", {"/y", "x", "/c", "echo", "after"}, {}, "", 0, {}, {},
       {"after"}, {}},
      {"/c alone runs nothing, exit code 0", "command", {"/c"}, {}, "", 0, {}, {}, {}, {"Bad command"}},
      {"a /c line that names nothing runnable: 1", "command", {"/c", "NOSUCH"}, {}, "", 1, {}, {},
       {"Bad command or file name"}, {}},
      {"the ERRORLEVEL of the program run: deployr's 3 without the description file", "command", {"/c", "A:\\DEPLOYR"},
       {}, "", 3, {}, {}, {"Cannot Find the Install SOURCE Disk"}, {}, {"A/zephyr_q.inc"}},
      {"a program ended by a signal: 128 + its number", "command", {"/c", "A:\\ENDED"}, {}, "", 128 + 15, {}, {}, {},
       {}, {}, {{"A/ENDED", "#!/bin/sh\nkill -TERM $$\n"}}},
      {"EXIT at the prompt ends with the ERRORLEVEL", "command", {}, {}, "A:\\DEPLOYR\rexit\r", 3, {}, {}, {}, {},
       {"A/zephyr_q.inc"}},
      {"without /c the prompt, the lines typed until EXIT", "command", {"other"}, {}, "echo typed\rexit\r", 0, {}, {},
       {"C:\\>echo typed", "typed"}, {}},
  });
}

// The tools' forms that their own tests leave out.
TEST(HelpForms, Tools) {
  TempDir dir;
  fs::create_directories(dir / "demo");
  std::ofstream(dir / "demo/SHOW.BAT", std::ios::binary) << "@echo off\r\necho shown\r\n";
  std::ofstream(dir / "demo/-DASH.TXT", std::ios::binary) << "a name that begins with a dash\r\n";
  // The removal marker too, so that no member takes the clock's time.
  std::ofstream(dir / "demo/SHOW.DFL", std::ios::binary) << "marker\r\n";
  ASSERT_EQ(RunHostTool("/usr/bin/touch", {"-d", "1994-03-15 09:05:00", dir / "demo/SHOW.BAT", dir / "demo/-DASH.TXT",
                                           dir / "demo/SHOW.DFL"})
                .ExitCode,
            0);
  const std::string mkdemodisk = BuiltProgram("bin/mkdemodisk");
  const std::string arctest = BuiltProgram("bin/arctest");
  for (const std::string& program : {mkdemodisk, arctest}) {
    const ProgramOutcome help = RunHostTool(program, {"-h"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Output, RunHostTool(program, {"--help"}).Output) << program;
    EXPECT_NE(help.Output.find("-h, --help"), std::string::npos) << program;
  }

  // --no-verify: the same disk, written without the check.
  ASSERT_EQ(RunHostTool(mkdemodisk, {"--name", "SHOW", dir / "demo", dir / "checked"}).ExitCode, 0);
  const ProgramOutcome unchecked = RunHostTool(mkdemodisk, {"--name", "SHOW", "--no-verify", dir / "demo", dir / "unchecked"});
  ASSERT_EQ(unchecked.ExitCode, 0) << unchecked.Output;
  for (const char* name : {"SHOW.exe", "zephyr_q.inc"}) {
    EXPECT_FALSE(ReadFileText(dir / std::string("checked/") + name).empty()) << name;
    EXPECT_EQ(ReadFileText(dir / std::string("unchecked/") + name), ReadFileText(dir / std::string("checked/") + name)) << name;
  }

  // test --quiet: only the members that are not OK, and the summary; an
  // option of another command is accepted and does nothing.
  const ProgramOutcome all = RunHostTool(arctest, {"test", dir / "checked/SHOW.exe"});
  EXPECT_NE(all.Output.find("SHOW.BAT       OK"), std::string::npos) << all.Output;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"test", "--quiet", dir / "checked/SHOW.exe"},
        std::vector<std::string>{"--quiet", "--keep-bad", "test", dir / "checked/SHOW.exe"}}) {
    const ProgramOutcome quiet = RunHostTool(arctest, arguments);
    EXPECT_EQ(quiet.ExitCode, 0) << quiet.Output;
    EXPECT_EQ(quiet.Output.find(" OK\n"), std::string::npos) << quiet.Output;
    EXPECT_NE(quiet.Output.find("Summary: 3 OK, 0 failed, 0 not supported, of 3 members"), std::string::npos)
        << quiet.Output;
  }
  // --: what follows is an operand, even "-DASH".
  fs::copy_file(dir / "checked/SHOW.exe", dir / "-SHOW.exe");
  const ProgramOutcome refused = RunHostTool(arctest, {"test", "-SHOW.exe"});
  EXPECT_EQ(refused.ExitCode, 2);
  const ProgramOutcome dashed = RunHostTool("/bin/sh", {"-c", "cd " + testing_support::ShellQuote(dir.Path) + " && " +
                                                                 testing_support::ShellQuote(arctest) + " -- test -SHOW.exe"});
  EXPECT_EQ(dashed.ExitCode, 0) << dashed.Output;
  EXPECT_NE(dashed.Output.find("\n-DASH.TXT      OK\n"), std::string::npos) << dashed.Output;
}

}  // namespace
