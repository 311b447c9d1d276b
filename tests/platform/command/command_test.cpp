// The machine's command interpreter, run as a real program: programs looked
// up as DOS looks a command up and run in the same machine, their exit code
// passed on; batch files, the built-in commands with DOS 6.22's messages and
// formats (where DOSBox's interpreter shows them otherwise, so that the
// differential tests cannot compare them), Ctrl+C, redirection and the
// interactive prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/xattr.h>

#include "tests/common/demo_floppy.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/tmux_session.h"
#include "tests/platform/command/interpreter_run.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramOutcome;
using testing_support::ReadLines;
using testing_support::RunProgram;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Puts the recording program on a drive under a host name.
void InstallProgram(const std::string& hostPath) {
  testing_support::InstallBuiltProgram("tests/record_probe", hostPath);
}

// Drives C (current, with programs in its root and a directory named like
// one), D and E (two PATH directories) and a PATH whose first entry is missing.
struct Machine {
  TempDir C, D, E, Records;
  Machine() {
    InstallProgram(C / "TOOL");
    InstallProgram(C / "PROG.EXE");
    InstallProgram(C / "Mixed.Com");
    fs::create_directory(C / "SHOW");
    InstallProgram(C / "SHOW.EXE");
    std::ofstream(C / "RUNME.BAT") << "@echo off\r\n";
    std::ofstream(C / "NOTES.TXT") << "not a program\r\n";
    fs::create_directory(D / "BIN");
    InstallProgram(D / "BIN/FINDME.EXE");
    InstallProgram(D / "BIN/TOOL.COM");
    fs::create_directory(E / "UTIL");
    InstallProgram(E / "UTIL/FINDME.EXE");
    InstallProgram(E / "UTIL/ONLYE");
  }
  std::vector<std::string> Environment(const std::string& path = "D:\\MISSING;D:\\BIN;;E:\\UTIL\\") const {
    return {"DOS_DRIVES=C=" + C.Path + ";D=" + D.Path + ";E=" + E.Path, "DOS_PATH=" + path,
            "RECORD_FILE=" + Records / "record"};
  }
  ProgramOutcome Run(const std::vector<std::string>& arguments, const std::string& path = "D:\\MISSING;D:\\BIN;;E:\\UTIL\\",
                     const std::string& exitCode = "") const {
    std::vector<std::string> environment = Environment(path);
    if (!exitCode.empty()) environment.push_back("RECORD_EXIT=" + exitCode);
    fs::remove(Records / "record");
    return RunProgram(BuiltProgram("bin/command"), arguments, environment);
  }
  std::string Record() const {
    const std::vector<std::string> lines = ReadLines(Records / "record");
    return lines.empty() ? "(not run)" : lines.front();
  }
};

TEST(CommandInterpreter, FindsTheProgramAsDosDoes) {
  Machine m;
  struct Case {
    std::vector<std::string> Arguments;
    std::string Expected;  // the program's host path and its arguments
  } cases[] = {
      {{"/c", "TOOL", "a", "b"}, m.C / "TOOL|a|b"},            // as given, before any extension
      {{"/c", "prog", "x"}, m.C / "PROG.EXE|x"},              // .EXE, without regard to case
      {{"/C", "PROG.EXE"}, m.C / "PROG.EXE"},                 // as given with its extension
      {{"/cmixed", "1"}, m.C / "Mixed.Com|1"},                // the switch joined to the name; .COM
      {{"/c", "SHOW"}, m.C / "SHOW.EXE"},                     // a directory of that name is no program
      {{"/c", "findme"}, m.D / "BIN/FINDME.EXE"},             // the first PATH entry that has it
      {{"/c", "onlye"}, m.E / "UTIL/ONLYE"},                  // past an empty entry
      {{"/c", "E:\\UTIL\\FINDME", "z"}, m.E / "UTIL/FINDME.EXE|z"},  // a path is looked up there only
      {{"/e:512", "/c", "tool"}, m.C / "TOOL"},               // other switches are passed over
  };
  for (const Case& c : cases) {
    const ProgramOutcome outcome = m.Run(c.Arguments);
    EXPECT_EQ(m.Record(), c.Expected) << c.Arguments[1];
    EXPECT_EQ(outcome.ExitCode, 0) << c.Arguments[1] << ": " << outcome.Output;
  }
}

TEST(CommandInterpreter, CurrentDirectoryComesBeforeThePath) {
  Machine m;
  m.Run({"/c", "tool"});
  EXPECT_EQ(m.Record(), m.C / "TOOL");
  // From D:\BIN's own list only when C has none: TOOL.COM is there.
  fs::remove(m.C / "TOOL");
  m.Run({"/c", "tool"});
  EXPECT_EQ(m.Record(), m.D / "BIN/TOOL.COM");
}

TEST(CommandInterpreter, PassesTheExitCodeOn) {
  Machine m;
  for (const char* code : {"0", "3", "42", "255"}) {
    EXPECT_EQ(m.Run({"/c", "tool"}, "", code).ExitCode, std::stoi(code)) << code;
  }
}

TEST(CommandInterpreter, WhatCannotBeRunSaysSoAndFails) {
  Machine m;
  struct Case {
    std::vector<std::string> Arguments;
    std::string Message;
  } cases[] = {
      {{"/c", "nothere"}, "Bad command or file name"},
      {{"/c", "C:\\FINDME"}, "Bad command or file name"},  // a path is not looked up along PATH
      {{"/c", "NOTES.TXT"}, "Bad command or file name"},   // no extension DOS runs
      {{"/c", "NOTES"}, "Bad command or file name"},       // no host program either
  };
  std::ofstream(m.C / "NOTES") << "plain text\r\n";
  for (const Case& c : cases) {
    const ProgramOutcome outcome = m.Run(c.Arguments);
    EXPECT_EQ(outcome.ExitCode, 1) << c.Arguments.back();
    EXPECT_EQ(outcome.Output, c.Message + "\n") << c.Arguments.back();
    EXPECT_EQ(m.Record(), "(not run)") << c.Arguments.back();
  }
}

TEST(CommandInterpreter, APathOfTheFullLengthIsWalkedToItsLastEntry) {
  Machine m;
  const std::string last = "E:\\UTIL";  // no ";" after it: there is no room
  std::string path;
  while (path.size() + std::string("D:\\MISSING;").size() + last.size() <= 255) path += "D:\\MISSING;";
  path += std::string(255 - last.size() - path.size(), ';') + last;
  ASSERT_EQ(path.size(), 255u);
  m.Run({"/c", "onlye"}, path);
  EXPECT_EQ(m.Record(), m.E / "UTIL/ONLYE");
}

// Drive C alone, with a capacity of 1 MB so that DIR's free bytes are
// known, and no PATH; the interpreter run on it with keys.
using Disk = testing_support::InterpreterDisk;

TEST(CommandInterpreter, BatchFilesShowDosMessages) {
  struct Case {
    const char* Lines;
    const char* Keys;
    const char* Shown;
  } cases[] = {
      {"@nothere\r\n", "", "Bad command or file name\n"},
      {"@echo off\r\ngoto nowhere\r\necho not shown\r\n", "", "Label not found\n"},
      {"@cd nowhere\r\n@Q:\r\n@cd Q:\\\r\n", "", "Invalid directory\nInvalid drive specification\nInvalid drive specification\n"},
      {"@md SUB\r\n@rd SUB\r\n", "",
       "Unable to create directory\nInvalid path, not directory,\nor directory not empty\n"},
      {"@type nothere.txt\r\n@del nothere.txt\r\n@del NOPE\\X.TXT\r\n@ren NOPE.TXT X.TXT\r\n@type\r\n@md\r\n", "",
       "File not found - nothere.txt\nFile not found\nPath not found\nDuplicate file name or file not found\n"
       "Required parameter missing\nRequired parameter missing\n"},
      {"@if \"a\"=\"a\" echo x\r\n@set X\r\n@if errorlevel x echo y\r\n@if exist\r\n", "",
       "Syntax error\nSyntax error\nSyntax error\nSyntax error\n"},
      {"@echo\r\n@echo off\r\necho\r\necho   \r\n", "", "ECHO is on\nECHO is off\nECHO is off\n"},
      // IF EXIST finds files, not directories; the NUL device tells a directory.
      {"@if exist SUB echo file\r\n@if exist SUB\\NUL echo directory\r\n", "", "directory\n"},
      {"@path\r\n@path c:\\bin;d:\\\r\n@path\r\n@path ;\r\n@path\r\n", "", "No Path\nPATH=C:\\BIN;D:\\\nNo Path\n"},
      {"@set B=two\r\n@set A=one\r\n@set B=\r\n@set\r\n", "", "COMSPEC=C:\\COMMAND.COM\nA=one\n"},
      {"@pause\r\n@echo after\r\n", "x", "Press any key to continue . . .\nafter\n"},
      {"@dir /x\r\n@copy\r\n@ren A\r\n@del A B\r\n", "",
       "Invalid switch - /x\nRequired parameter missing\nRequired parameter missing\nToo many parameters - B\n"},
      {"@rd \\\r\n", "", "Attempt to remove current directory - \\\n"},
      // Pipes and input redirection run what they name: here no MORE or SORT is there.
      {"@echo to file> OUT.TXT\r\n@echo | more\r\n@sort < OUT.TXT\r\n@echo x >\r\n", "",
       "Bad command or file name\nBad command or file name\nSyntax error\n"},
      // The echo of batch lines, each after an empty line and the prompt; an
      // empty line shows the prompt alone, a label nothing.
      {"echo hi\r\n\r\n:label\r\nrem x\r\n@rem y\r\n", "", "\nC:\\>echo hi\nhi\n\nC:\\>\n\nC:\\>rem x\n"},
  };
  for (const Case& c : cases) {
    Disk disk;
    fs::create_directory(disk.C / "SUB");
    disk.Write("SUB/F.TXT", "in sub");
    const ProgramOutcome outcome = disk.RunBatch(c.Lines, c.Keys);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Lines << "\n" << testing_support::Ending(outcome);
  }
}

TEST(CommandInterpreter, ABatchFileReadsItsLinesFromTheDisk) {
  struct Case {
    const char* Lines;
    const char* Shown;
  } cases[] = {
      // A batch file that deletes itself ends there: the lines after it are
      // never read, and DOS says that the file it wanted to read is gone.
      {"@echo off\r\necho one\r\ndel T.BAT\r\necho two\r\n", "one\nBatch file missing\n"},
      // Deleted on its last line, which has no line end: nothing is left to read.
      {"@echo off\r\necho one\r\ndel T.BAT", "one\n"},
      // A line that ends with CR LF may be the last one all the same.
      {"@echo off\r\necho one\r\n", "one\n"},
      // Lines that end with LF alone, or at a Ctrl-Z (what follows is not read).
      {"@echo off\necho one\necho two\x1a\r\necho three\r\n", "one\ntwo\n"},
      // A batch file that grows while it runs runs what it finds at the next line's place.
      {"@echo off\r\necho echo appended>> T.BAT\r\n", "appended\n"},
  };
  for (const Case& c : cases) {
    Disk disk;
    const ProgramOutcome outcome = disk.RunBatch(c.Lines);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Lines;
    EXPECT_EQ(outcome.ExitCode, 0) << c.Lines;
  }
}

TEST(CommandInterpreter, CtrlCInABatchFileAsksWhetherToEndIt) {
  struct Case {
    const char* Lines;
    const char* Called;  // S.BAT
    const char* Keys;
    const char* Shown;
  } cases[] = {
      {"@echo off\r\npause\r\necho after\r\n", "", "\x03y",
       "Press any key to continue . . .^C\nTerminate batch job (Y/N)?Y\n"},
      // Other keys are passed over until Y or N.
      {"@echo off\r\npause\r\necho after\r\n", "", "\x03xN",
       "Press any key to continue . . .^C\nTerminate batch job (Y/N)?N\nafter\n"},
      // Y ends the calling batch file too.
      {"@echo off\r\ncall S.BAT\r\necho back\r\n", "@pause\r\n", "\x03Y",
       "Press any key to continue . . .^C\nTerminate batch job (Y/N)?Y\n"},
      {"@echo off\r\ncall S.BAT\r\necho back\r\n", "@pause\r\n", "\x03n",
       "Press any key to continue . . .^C\nTerminate batch job (Y/N)?N\nback\n"},
      // At DEL's question, Ctrl+C ends the line; with N nothing is deleted.
      {"@echo off\r\ndel SUB\r\necho after\r\n", "", "\x03n",
       "All files in directory will be deleted!\nAre you sure (Y/N)?^C\nTerminate batch job (Y/N)?N\nafter\n"},
  };
  for (const Case& c : cases) {
    Disk disk;
    fs::create_directory(disk.C / "SUB");
    disk.Write("SUB/F.TXT", "kept");
    disk.Write("S.BAT", c.Called);
    const ProgramOutcome outcome = disk.RunBatch(c.Lines, c.Keys);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Lines << " " << c.Keys;
    EXPECT_TRUE(fs::exists(disk.C / "SUB/F.TXT")) << c.Lines;
  }
}

TEST(CommandInterpreter, DelAsksBeforeItDeletesEveryFile) {
  struct Case {
    const char* Command;
    const char* Keys;
    bool Deleted;
    const char* Shown;
  } cases[] = {
      {"del *.*", "n\r", false, "All files in directory will be deleted!\nAre you sure (Y/N)?n\n"},
      {"del SUB\\*.*", "y\r", true, "All files in directory will be deleted!\nAre you sure (Y/N)?y\n"},
      {"erase SUB", "maybe\rY\r", true,
       "All files in directory will be deleted!\nAre you sure (Y/N)?maybe\nAre you sure (Y/N)?Y\n"},
      {"del SUB\\????????.???", "Y\r", true, "All files in directory will be deleted!\nAre you sure (Y/N)?Y\n"},
      {"del SUB\\*.TXT", "", true, ""},  // not every file: no question
  };
  for (const Case& c : cases) {
    Disk disk;
    fs::create_directory(disk.C / "SUB");
    disk.Write("SUB/F.TXT", "f");
    disk.Write("SUB/G.TXT", "g");
    disk.Write("KEEP.DAT", "k");
    const ProgramOutcome outcome = disk.Run({"/c", c.Command}, c.Keys);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Command;
    EXPECT_EQ(!fs::exists(disk.C / "SUB/F.TXT") && !fs::exists(disk.C / "SUB/G.TXT"), c.Deleted) << c.Command;
    EXPECT_TRUE(fs::exists(disk.C / "SUB")) << c.Command;
    EXPECT_EQ(fs::exists(disk.C / "KEEP.DAT"), std::string(c.Command) != "del *.*" || !c.Deleted) << c.Command;
  }
}

TEST(CommandInterpreter, DirListsInDosFormat) {
  Disk disk;
  fs::create_directory(disk.C / "SUB");
  disk.Write("A.TXT", "hello\r\n");
  disk.Write("SHOW.DFL", std::string(64, 'm'));
  disk.Write("SUB/F.TXT", "0123456789");
  constexpr std::uint16_t kDate = (14 << 9) | (3 << 5) | 15;  // 15 March 1994
  constexpr std::uint16_t kTime = (10 << 11) | (30 << 5);      // 10:30
  for (const char* name : {"A.TXT", "SHOW.DFL", "SUB", "SUB/F.TXT"}) disk.Stamp(name, kDate, kTime);
  // 1 MB less the 81 bytes of the files: 1,048,495 bytes free.
  const std::string serial = disk.SerialLine() + "\n";
  const std::string header = "\n Volume in drive C has no label\n" + serial;
  struct Case {
    const char* Command;
    std::string Shown;
  } cases[] = {
      {"dir", header + " Directory of C:\\\n\n"
                       "A        TXT             7 03-15-94  10:30a\n"
                       "SHOW     DFL            64 03-15-94  10:30a\n"
                       "SUB          <DIR>         03-15-94  10:30a\n"
                       "        3 file(s)             71 bytes\n"
                       "                       1,048,495 bytes free\n"},
      {"dir SUB /w", header + " Directory of C:\\SUB\n\n"
                              "[.]             [..]            F.TXT\n"
                              "        3 file(s)             10 bytes\n"
                              "                       1,048,495 bytes free\n"},
      {"dir show", header + " Directory of C:\\\n\n"  // a name without extension: NAME.*
                            "SHOW     DFL            64 03-15-94  10:30a\n"
                            "        1 file(s)             64 bytes\n"
                            "                       1,048,495 bytes free\n"},
      {"dir \\SUB\\*.XYZ", header + " Directory of C:\\SUB\n\nFile not found\n"},
      {"dir Q:", "Invalid drive specification\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(disk.Run({"/c", c.Command}).Output, c.Shown) << c.Command;

  // Five names to a row; the volume label when the disk has one (a host
  // file with the volume label attribute).
  for (const char* name : {"B.TXT", "C.TXT", "D.TXT", "E.TXT"}) disk.Write(std::string("SUB/") + name, "");
  disk.Write("DEMODISK", "");
  const bool labelled = ::setxattr((disk.C / "DEMODISK").c_str(), "user.dos.attributes", "0x08", 4, 0) == 0;
  EXPECT_EQ(disk.Run({"/c", "dir/w", "sub"}).Output,
            std::string("\n Volume in drive C ") + (labelled ? "is DEMODISK" : "has no label") + "\n" + serial +
                " Directory of C:\\SUB\n\n"
                "[.]             [..]            B.TXT           C.TXT           D.TXT\n"
                "E.TXT           F.TXT\n"
                "        7 file(s)             10 bytes\n"
                "                       1,048,495 bytes free\n");
}

TEST(CommandInterpreter, CopyRenAndTypeWorkOnFiles) {
  Disk disk;
  fs::create_directory(disk.C / "SUB");
  disk.Write("A.TXT", "alpha\r\n");
  disk.Write("B.DAT", "beta");
  disk.Write("C.DAT", "gamma\x1ahidden");
  disk.Stamp("A.TXT", (14 << 9) | (3 << 5) | 15, (10 << 11) | (30 << 5));
  disk.Write("T.BAT",
             "@echo off\r\ncopy A.TXT COPY.TXT\r\ncopy *.DAT SUB\r\ncopy A.TXT A.TXT\r\nren B.DAT B.OLD\r\n"
             "ren *.DAT *.NEW\r\nren A.TXT SUB\\X.TXT\r\ntype C.NEW\r\n");
  const ProgramOutcome outcome = disk.Run({"/c", "T.BAT"});
  EXPECT_EQ(outcome.Output,
            "        1 file(s) copied\nB.DAT\nC.DAT\n        2 file(s) copied\nFile cannot be copied onto itself\n"
            "        0 file(s) copied\nInvalid parameter\ngamma\n");
  EXPECT_EQ(testing_support::ReadFileText(disk.C / "COPY.TXT"), "alpha\r\n");
  EXPECT_EQ(testing_support::DosStamp(disk.C / "COPY.TXT"), testing_support::DosStamp(disk.C / "A.TXT"));
  EXPECT_EQ(testing_support::ReadFileText(disk.C / "SUB/B.DAT"), "beta");
  EXPECT_EQ(testing_support::ReadFileText(disk.C / "B.OLD"), "beta");
  EXPECT_EQ(testing_support::ReadFileText(disk.C / "C.NEW"), "gamma\x1ahidden");
  EXPECT_FALSE(fs::exists(disk.C / "B.DAT") || fs::exists(disk.C / "C.DAT"));

  // At the prompt (not in a batch file) COPY asks before it overwrites.
  disk.Write("B.TXT", "old");
  EXPECT_EQ(disk.Run({"/c", "copy", "A.TXT", "B.TXT"}, "n\r").Output,
            "Overwrite B.TXT (Yes/No/All)?n\n        0 file(s) copied\n");
  EXPECT_EQ(testing_support::ReadFileText(disk.C / "B.TXT"), "old");
  EXPECT_EQ(disk.Run({"/c", "copy", "A.TXT", "B.TXT", "/y"}).Output, "        1 file(s) copied\n");
  EXPECT_EQ(testing_support::ReadFileText(disk.C / "B.TXT"), "alpha\r\n");
  // REN never replaces a file.
  EXPECT_EQ(disk.Run({"/c", "ren", "A.TXT", "B.TXT"}).Output, "Duplicate file name or file not found\n");
  EXPECT_EQ(testing_support::ReadFileText(disk.C / "A.TXT"), "alpha\r\n");
}

TEST(CommandInterpreter, OutputGoesWhereARedirectionSendsIt) {
  Disk disk;
  disk.Write("T.BAT", "@echo off\r\necho first> OUT.TXT\r\necho second >>OUT.TXT\r\necho gone > NUL\r\n"
                      "dir > C:\\NUL.TXT\r\ntype OUT.TXT\r\n");
  EXPECT_EQ(disk.Run({"/c", "T.BAT"}).Output, "first\nsecond\n");
  EXPECT_EQ(testing_support::ReadFileText(disk.C / "OUT.TXT"), "first\r\nsecond \r\n");
  EXPECT_FALSE(fs::exists(disk.C / "NUL.TXT") || fs::exists(disk.C / "NUL"));
}

TEST(CommandInterpreter, ExitCodeAndErrorlevelFollowThePrograms) {
  Machine m;
  std::ofstream(m.C / "T.BAT") << "@echo off\r\ntool\r\nif errorlevel 5 echo five\r\nif not errorlevel 6 echo below six\r\n";
  const ProgramOutcome outcome = m.Run({"/c", "T.BAT"}, "", "5");
  EXPECT_EQ(outcome.Output, "recorded\nfive\nbelow six\n");
  EXPECT_EQ(outcome.ExitCode, 5);
  // A program of the wanted name that cannot be started leaves ERRORLEVEL
  // as it was; "/c" ends with 1 then.
  std::ofstream(m.C / "T.BAT") << "@echo off\r\nnothere\r\nif errorlevel 1 echo one\r\n";
  EXPECT_EQ(m.Run({"/c", "T.BAT"}).Output, "Bad command or file name\n");
  // A program whose output is redirected runs, its exit code the ERRORLEVEL;
  // this one writes on the screen, not to its standard output.
  const ProgramOutcome redirected = m.Run({"/c", "tool", ">", "X.TXT"}, "", "4");
  EXPECT_EQ(redirected.Output, "recorded\n");
  EXPECT_EQ(redirected.ExitCode, 4);
  EXPECT_EQ(m.Record(), m.C / "TOOL");
  EXPECT_EQ(testing_support::HostText(m.C / "X.TXT"), "");
}

TEST(CommandInterpreter, HostProgramsGetTheRedirectedStandardHandles) {
  // The machine's own interpreter as a child program: its output goes where
  // the line's ">" sends it, its questions read what the pipe gives it.
  Disk disk;
  fs::create_directory(disk.C / "SUB");
  disk.Write("SUB/F.TXT", "f");
  disk.Write("T.BAT", "@echo off\r\ncommand /cecho nested > OUT.TXT\r\necho y| command /cdel SUB\\*.*\r\n"
                      "command /cecho appended>> OUT.TXT\r\n");
  const ProgramOutcome outcome = disk.Run({"/c", "T.BAT"});
  EXPECT_EQ(outcome.Output, "All files in directory will be deleted!\nAre you sure (Y/N)?y\n") << testing_support::Ending(outcome);
  EXPECT_EQ(testing_support::ReadFileText(disk.C / "OUT.TXT"), "nested\r\nappended\r\n");
  EXPECT_FALSE(fs::exists(disk.C / "SUB/F.TXT"));
  // The pipe's file is gone: the drive holds what the batch file made.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(disk.C.Path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OUT.TXT", "SUB", "T.BAT"}));
}

TEST(CommandInterpreter, NamesAreFoundAsDosFindsThem) {
  Machine m;
  // A data file without extension does not hide the batch file of its name.
  std::ofstream(m.C / "DATA") << "plain data\r\n";
  std::ofstream(m.C / "DATA.BAT") << "@echo batch ran\r\n";
  EXPECT_EQ(m.Run({"/c", "data"}).Output, "batch ran\n");
  // COMMAND, found nowhere, is the interpreter that COMSPEC names.
  EXPECT_EQ(m.Run({"/c", "command", "/cecho", "nested"}).Output, "nested\n");
  // PATH set in a batch file is the one its programs are looked up along.
  std::ofstream(m.C / "T.BAT") << "@echo off\r\npath E:\\UTIL\r\nonlye x\r\n";
  m.Run({"/c", "T.BAT"}, "D:\\BIN");
  EXPECT_EQ(m.Record(), m.E / "UTIL/ONLYE|x");
}

TEST(CommandInterpreter, TheInteractivePromptRunsTypedLines) {
  Disk disk;
  fs::create_directory(disk.C / "SUB");
  disk.Write("SUB/HI.BAT", "@echo hi from %0\r\n");
  // Enter alone gives a new prompt at once; Ctrl+C drops the line typed so far.
  const ProgramOutcome outcome = disk.Run({}, "cd SUB\rHI\r\rdir x\x03" "echo off\recho quiet\rexit\r");
  EXPECT_EQ(outcome.Output,
            "\nC:\\>cd SUB\n\nC:\\SUB>HI\nhi from HI\n\nC:\\SUB>\nC:\\SUB>dir x^C\nC:\\SUB>echo off\necho quiet\nquiet\nexit\n");
  EXPECT_EQ(outcome.ExitCode, 0);
}

TEST(CommandInterpreter, OnATerminalCtrlCStopsABatchFileThatLoops) {
  if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Disk disk;
  TempDir status;
  disk.Write("LOOP.BAT", "@echo off\r\n:again\r\ngoto again\r\n");
  const std::string run = "env -u DOS_SCREEN -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_PATH DOS_DRIVES=" +
                          testing_support::ShellQuote("C=" + disk.C.Path) + " " +
                          testing_support::ShellQuote(BuiltProgram("bin/command"));
  testing_support::TmuxPane pane(
      "command", "loop",
      "sh -c " + testing_support::ShellQuote(run + "; echo $? > " + testing_support::ShellQuote(status / "code") + "; sleep 60"));
  auto shows = [&](const std::string& text) {
    return testing_support::WaitFor([&] { return pane.Capture().find(text) != std::string::npos; }, 10);
  };
  ASSERT_TRUE(shows("C:\\>")) << pane.Capture();
  pane.SendKeys("LOOP Enter");
  pane.SendKeys("C-c");
  ASSERT_TRUE(shows("^C\nTerminate batch job (Y/N)?")) << pane.Capture();
  pane.SendKeys("n");  // the loop goes on, and stops at the next Ctrl+C
  pane.SendKeys("C-c");
  ASSERT_TRUE(shows("Terminate batch job (Y/N)?N\n^C\nTerminate batch job (Y/N)?")) << pane.Capture();
  pane.SendKeys("y");
  pane.SendKeys("exit Enter");
  ASSERT_TRUE(testing_support::WaitFor([&] { return !testing_support::ReadFileText(status / "code").empty(); }, 10))
      << pane.Capture();
  EXPECT_EQ(testing_support::ReadFileText(status / "code"), "0\n");
}

}  // namespace
