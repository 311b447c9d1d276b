// Redirection, pipes and DOS's devices as the built-in commands and batch
// files meet them: each case a batch file (and the keys typed), the screen
// it leaves and the files it makes; no case leaves a file it did not name.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/command/interpreter_run.h"

namespace {

using testing_support::InterpreterDisk;
using testing_support::ProgramOutcome;
namespace fs = std::filesystem;

// Keys stands last and has a default, so a case that types nothing can leave it out of its braces.
struct RedirectionCase {
  const char* Name;
  const char* Lines;  // after "@echo off"
  const char* Shown;
  std::map<std::string, std::string> Files;  // every file on drive C afterwards, T.BAT, A.TXT and S.BAT apart
  const char* Keys = "";
};

// Maps each path below drive C, relative and with forward slashes ("SUB/F.TXT"), to its bytes, or
// to "<dir>" for a directory. The walk is recursive, so a file left behind in a subdirectory shows
// up as well.
std::map<std::string, std::string> DriveFiles(const InterpreterDisk& disk) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(disk.C.Path)) {
    const std::string name = fs::relative(entry.path(), disk.C.Path).string();
    // The whole relative path is compared, so only the three files at the root are passed over; a
    // SUB/A.TXT would be listed. Their contents are not checked here.
    if (name == "T.BAT" || name == "A.TXT" || name == "S.BAT") continue;
    files[name] = entry.is_directory() ? "<dir>" : disk.Read(name);
  }
  return files;
}

// Runs each case on a disk of its own, then compares the screen and the full set of files. As the
// maps must be equal, an unexpected extra file fails a case just as a missing one does. The checks
// are EXPECTs, so the cases after a failed one still run.
void ExpectRedirections(const std::vector<RedirectionCase>& cases) {
  for (const RedirectionCase& c : cases) {
    InterpreterDisk disk;
    disk.Write("A.TXT", "alpha\r\nbeta\r\n");
    disk.Write("S.BAT", "@echo in S\r\n");
    const ProgramOutcome outcome = disk.RunBatch(std::string("@echo off\r\n") + c.Lines, c.Keys);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Name << "\n" << testing_support::Ending(outcome);
    EXPECT_EQ(DriveFiles(disk), c.Files) << c.Name;
  }
}

// The screen is expected with LF and without trailing blanks, the files byte for byte with CR LF.
// So "echo two >>OUT.TXT" shows "two" but stores "two " with the blank before the sign, while
// "echo one> OUT.TXT" stores none. The FOR case ends with both 1 and 2 in OUT.TXT although it uses
// a single >: the file is not emptied again for each turn of the loop. In the DEL case with NUL,
// the "n" in Keys answers the question about the batch job, not the one about the files.
TEST(Redirection, OutputAndInputOfBuiltIns) {
  ExpectRedirections({
      {"> makes, >> appends", "echo one> OUT.TXT\r\necho two >>OUT.TXT\r\ntype OUT.TXT\r\n", "one\ntwo\n",
       {{"OUT.TXT", "one\r\ntwo \r\n"}}},
      {"> of nothing makes an empty file", "rem > EMPTY.TXT\r\n", "", {{"EMPTY.TXT", ""}}},
      {"< of a file that is not there", "rem < MISSING.TXT\r\necho after\r\n", "File not found\nafter\n", {}},
      {"a question reads standard input", "md SUB\r\necho x> SUB\\F.TXT\r\necho y> YES.TXT\r\ndel SUB < YES.TXT\r\n",
       "All files in directory will be deleted!\nAre you sure (Y/N)?y\n", {{"SUB", "<dir>"}, {"YES.TXT", "y\r\n"}}},
      {"its end answers as Ctrl+C would", "md SUB\r\necho x> SUB\\F.TXT\r\ndel SUB < NUL\r\necho after\r\n",
       "All files in directory will be deleted!\nAre you sure (Y/N)?^C\nTerminate batch job (Y/N)?N\nafter\n",
       {{"SUB", "<dir>"}, {"SUB/F.TXT", "x\r\n"}}, "n"},
      {"PAUSE takes the end as a key", "pause < NUL\r\necho after\r\n", "Press any key to continue . . .\nafter\n", {}},
      {"a batch file's lines run after the line that named it",
       "S > OUT.TXT\r\n", "in S\n", {{"OUT.TXT", ""}}},
      {"COMMAND /C runs it within the line", "command /c S > OUT.TXT\r\n", "", {{"OUT.TXT", "in S\r\n"}}},
      {"CALL's batch file too runs after its line", "call S > OUT.TXT\r\necho back\r\n", "in S\nback\n",
       {{"OUT.TXT", ""}}},
      {"FOR's commands all go where its line sends them",
       "for %%x in (1 2) do echo %%x> OUT.TXT\r\n", "", {{"OUT.TXT", "1\r\n2\r\n"}}},
      {"COMMAND reads its lines from standard input",
       "echo echo one> CMDS.TXT\r\necho exit>> CMDS.TXT\r\ncommand < CMDS.TXT\r\n", "\nC:\\>echo one\none\n\nC:\\>exit\n",
       {{"CMDS.TXT", "echo one\r\nexit\r\n"}}},
      {"and ends where they end", "echo echo two> CMDS.TXT\r\ncommand < CMDS.TXT\r\necho back\r\n",
       "\nC:\\>echo two\ntwo\n\nC:\\>back\n", {{"CMDS.TXT", "echo two\r\n"}}},
      {"a file that cannot be made", "echo x > Q:\\OUT.TXT\r\necho x > NOPE\\OUT.TXT\r\n",
       "File creation error\nFile creation error\n", {}},
  });
}

// A file that carries a pipe's data must be gone by the end, so no case lists one; the case with
// TEMP set to C:\TMP expects that directory to be left empty. With three commands, "mid" goes into
// the second pipe and never reaches the screen. A TEMP that is not there fails only that line, and
// the batch file goes on to "after".
TEST(Redirection, PipesPassThroughFilesThatGo) {
  ExpectRedirections({
      {"built-in to built-in: the second reads no input", "echo x | echo y\r\n", "y\n", {}},
      {"into a question", "md SUB\r\necho x> SUB\\F.TXT\r\necho y| del SUB\r\n",
       "All files in directory will be deleted!\nAre you sure (Y/N)?y\n", {{"SUB", "<dir>"}}},
      {"into COMMAND /C", "type A.TXT | command /c set X=1\r\n", "", {}},
      {"three commands, the last one's output to a file", "type A.TXT | echo mid | type A.TXT > OUT.TXT\r\n", "",
       {{"OUT.TXT", "alpha\r\nbeta\r\n"}}},
      {"in TEMP", "md TMP\r\nset TEMP=C:\\TMP\r\necho x | echo y\r\n", "y\n", {{"TMP", "<dir>"}}},
      {"TEMP that is not there", "set TEMP=C:\\NOPE\r\necho x | echo y\r\necho after\r\n",
       "Intermediate file error during pipe\nafter\n", {}},
  });
}

// A signal that ends the interpreter in the middle of a pipeline, while a
// host program (a script, which runs as a program of the machine) reads
// the pipe's file or writes it: the file goes with the interpreter.
TEST(Redirection, APipesFileGoesWhenASignalEndsTheInterpreterInTheMiddle) {
  // SLOW stands on either side of the pipe, so that the signal comes once while the pipe's file is
  // being read and once while it is being written.
  const struct {
    const char* Name;
    const char* Line;
    int Signal;
  } cases[] = {
      {"reading it, SIGTERM", "echo x | SLOW\r\n", SIGTERM},
      {"writing it, SIGTERM", "SLOW | echo y\r\n", SIGTERM},
      {"reading it, SIGHUP", "echo x | SLOW\r\n", SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    InterpreterDisk disk;
    testing_support::TempDir marks;
    // The mark lies in a directory outside drive C, so it does not count among the files compared
    // below.
    const std::string ready = marks / "ready";
    // The script makes the mark named by READY, then stays alive far longer than the test needs to
    // send its signal.
    disk.Write("SLOW.EXE", "#!/bin/sh\ntouch \"$READY\"\nexec sleep 30\n");
    // The host runs the script only if it has execute permission, which writing the file does not
    // give it.
    fs::permissions(disk.C / "SLOW.EXE", fs::perms::owner_all);
    // RunBatch would return only after the interpreter had ended, so T.BAT is written here and the
    // run is started by hand.
    disk.Write("T.BAT", std::string("@echo off\r\n") + c.Line);
    testing_support::ProgramRun run;
    run.Program = testing_support::BuiltProgram("bin/command");
    run.Arguments = {"/c", "T.BAT"};
    run.Environment = {"DOS_DRIVES=C=" + disk.C.Path, "READY=" + ready};
    run.TimeoutSeconds = 30;
    testing_support::StartedProgram started = testing_support::StartProgram(run);
    ASSERT_GT(started.Pid, 0);
    // Looks up to 200 times, 25 ms apart, so about 5 seconds at most. Once the mark is there, SLOW
    // is running and the signal falls in the middle of the pipeline.
    for (int look = 0; look < 200 && !fs::exists(ready); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(fs::exists(ready)) << "SLOW did not start";
    // T.BAT is left out of the count. This shows that the pipe's file does exist on drive C before
    // the signal; without it, the last check would also pass if no such file had ever been made.
    EXPECT_EQ(DriveFiles(disk).size(), 2u) << "SLOW.EXE and the pipe's file";
    ::kill(started.Pid, c.Signal);
    // The drive is looked at again only after the interpreter has ended, as its files may still
    // change until then.
    const ProgramOutcome outcome = testing_support::FinishProgram(started);
    // The run has to end by the signal itself, not by an exit code.
    EXPECT_EQ(outcome.Signal, c.Signal) << testing_support::Ending(outcome);
    EXPECT_EQ(DriveFiles(disk), (std::map<std::string, std::string>{{"SLOW.EXE", disk.Read("SLOW.EXE")}}));
  }
}

TEST(Redirection, DeviceNamesAreDevices) {
  ExpectRedirections({
      {"COPY to NUL, with any extension and in any directory",
       "md SUB\r\ncopy A.TXT NUL\r\ncopy A.TXT SUB\\NUL.TXT\r\necho gone > nul.dat\r\n",
       "        1 file(s) copied\n        1 file(s) copied\n", {{"SUB", "<dir>"}}},
      {"TYPE NUL shows nothing", "type NUL\r\ntype SUB\\NUL\r\necho after\r\n", "File not found - SUB\\NUL\nafter\n", {}},
      {"COPY to CON shows the file", "copy A.TXT CON\r\n", "alpha\nbeta\n        1 file(s) copied\n", {}},
      {"COPY CON makes a file of the lines typed", "copy CON NEW.TXT\r\n", "line 1\nline 2^Z\n        1 file(s) copied\n",
       {{"NEW.TXT", "line 1\r\nline 2"}}, "line 1\rline 2\x1a\r"},
      {"IF EXIST finds a device", "if exist NUL echo nul\r\nif exist CON.TXT echo con\r\nif exist NOPE\\NUL echo nope\r\n",
       "nul\ncon\n", {}},
      {"a printer that is not there", "echo x > PRN\r\ncopy A.TXT LPT1\r\necho after\r\n",
       "Write fault error writing device PRN\nWrite fault error writing device LPT1\n        0 file(s) copied\nafter\n", {}},
      {"no file of a device's name is made or removed", "md NUL\r\ndel NUL\r\nren A.TXT AUX\r\n",
       "Unable to create directory\nAccess denied\nDuplicate file name or file not found\n", {}},
  });
}

}  // namespace
