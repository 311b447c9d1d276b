// DOS programs started through the machine's command interpreter: tiny
// .COM programs written here as bytes run in DOSBox, headless (SDL's dummy
// video driver: their output is captured and shown on our screen), in the
// current directory with their arguments, and their exit code is the
// ERRORLEVEL. Without DOSBox, without a display, or on a drive DOSBox cannot
// mount, one line says so and the result is 1. Tests that need DOSBox skip
// without it. DOSBox runs in its sandbox where it can be made here
// (dosbox_sandbox_test.cpp tests the sandbox itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dosbox/sandbox.h"
#include "programs/disk_programs.h"
#include "tests/common/dosbox_run.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramOutcome;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Prints "Hello from DOS" (INT 21h, AH=09h) and ends with exit code 3.
const std::string kHelloCom =
    std::string("\xBA\x0C\x01"   // mov dx, 010Ch   the text after the code
                "\xB4\x09"       // mov ah, 09h
                "\xCD\x21"       // int 21h
                "\xB8\x03\x4C"   // mov ax, 4C03h   end with 3
                "\xCD\x21",      // int 21h
                12) +
    "Hello from DOS\r\n$";

// Writes its command tail (PSP 80h: length, 81h: text) to standard output,
// creates HERE.TXT in the current directory and ends with exit code 7.
const std::string kTailCom = std::string("\xB4\x40"          // mov ah, 40h     write
                                         "\xBB\x01\x00"      // mov bx, 1       standard output
                                         "\x32\xED"          // xor ch, ch
                                         "\x8A\x0E\x80\x00"  // mov cl, [0080h] the tail's length
                                         "\xBA\x81\x00"      // mov dx, 0081h   the tail
                                         "\xCD\x21"          // int 21h
                                         "\xB4\x3C"          // mov ah, 3Ch     create
                                         "\x33\xC9"          // xor cx, cx      no attributes
                                         "\xBA\x1E\x01"      // mov dx, 011Eh   the name after the code
                                         "\xCD\x21"          // int 21h
                                         "\xB8\x07\x4C"      // mov ax, 4C07h   end with 7
                                         "\xCD\x21",         // int 21h
                                         30) +
                             std::string("HERE.TXT\0", 9);

// Copies standard input to standard output a byte at a time and ends with
// exit code 5: a pipe's far end, as FIND or SORT would be.
const std::string kCatCom = std::string("\xB4\x3F"          // again: mov ah, 3Fh   read
                                        "\x31\xDB"          // xor bx, bx             standard input
                                        "\xB9\x01\x00"      // mov cx, 1
                                        "\xBA\x26\x01"      // mov dx, 0126h          the byte after the code
                                        "\xCD\x21"          // int 21h
                                        "\x72\x13"          // jc done
                                        "\x09\xC0"          // or ax, ax              nothing read: the end
                                        "\x74\x0F"          // jz done
                                        "\xB4\x40"          // mov ah, 40h            write
                                        "\xBB\x01\x00"      // mov bx, 1              standard output
                                        "\xB9\x01\x00"      // mov cx, 1
                                        "\xBA\x26\x01"      // mov dx, 0126h
                                        "\xCD\x21"          // int 21h
                                        "\xEB\xDF"          // jmp again
                                        "\xB8\x05\x4C"      // done: mov ax, 4C05h    end with 5
                                        "\xCD\x21",         // int 21h
                                        38) +
                            std::string(1, '\0');

// Writes its environment's strings to standard output, one a line.
const std::string kEnvCom = std::string("\x8E\x06\x2C\x00"  // mov es, [002Ch]         the environment's segment
                                        "\x31\xFF"          // xor di, di
                                        "\x26\x8A\x15"      // next: mov dl, es:[di]
                                        "\x08\xD2"          // or dl, dl
                                        "\x74\x07"          // jz line
                                        "\xB4\x02"          // mov ah, 02h            a character
                                        "\xCD\x21"          // int 21h
                                        "\x47"              // inc di
                                        "\xEB\xF2"          // jmp next
                                        "\xB2\x0D\xB4\x02\xCD\x21"  // line: CR
                                        "\xB2\x0A\xB4\x02\xCD\x21"  // LF
                                        "\x47"              // inc di
                                        "\x26\x80\x3D\x00"  // cmp byte es:[di], 0    two zeros: the end
                                        "\x75\xDF"          // jnz next
                                        "\xB8\x00\x4C"      // mov ax, 4C00h
                                        "\xCD\x21",         // int 21h
                                        44);

// Writes the names of its two FCBs (PSP 5Dh and 6Dh, 11 bytes each) to
// standard output.
const std::string kFcbCom("\xB4\x40"      // mov ah, 40h   write
                          "\xBB\x01\x00"  // mov bx, 1     standard output
                          "\xB9\x0B\x00"  // mov cx, 11
                          "\xBA\x5D\x00"  // mov dx, 005Dh the first FCB's name
                          "\xCD\x21"      // int 21h
                          "\xB4\x40\xBB\x01\x00\xB9\x0B\x00"
                          "\xBA\x6D\x00"  // mov dx, 006Dh the second's
                          "\xCD\x21"
                          "\xB8\x00\x4C"  // mov ax, 4C00h
                          "\xCD\x21",     // int 21h
                          31);

// An .EXE that asks for more memory than DOS has (at least FFFFh
// paragraphs), so that DOS does not load it.
const std::string kGreedyExe = std::string("MZ\x25\x00\x01\x00\x00\x00\x02\x00"  // 37 bytes, 1 page, a 2-paragraph header
                                           "\xFF\xFF\xFF\xFF"                    // at least and at most FFFFh paragraphs
                                           "\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x1C\x00\x00\x00",
                                           28) +
                               std::string(4, '\0') + std::string("\xB8\x00\x4C\xCD\x21", 5);

void WriteHost(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Drives A (a floppy) and C with the programs; DOSBox's settings kept in a
// HOME of their own.
struct Machine {
  TempDir A, C, Home, NoDosBox;  // NoDosBox: a PATH without dosbox (but with bwrap)
  std::string Drives = "A=" + A.Path + ";C=" + C.Path;
  Machine() {
    WriteHost(C / "HELLO.COM", kHelloCom);
    WriteHost(C / "SUB/TAIL.COM", kTailCom);
    WriteHost(A / "HELLO.COM", kHelloCom);
    WriteHost(C / "CAT.COM", kCatCom);
    WriteHost(C / "ENV.COM", kEnvCom);
    std::string bwrap;
    if (dosbox::FindOnPath("bwrap", bwrap)) fs::create_symlink(bwrap, NoDosBox / "bwrap");
  }
  ProgramOutcome Run(const std::vector<std::string>& arguments, const std::vector<std::string>& more = {}) const {
    testing_support::ProgramRun run;
    run.Program = BuiltProgram("bin/command");
    run.Arguments = arguments;
    run.Environment = {"DOS_DRIVES=" + Drives, "HOME=" + Home.Path, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    const std::vector<std::string> dosbox = testing_support::DosBoxSettings();
    run.Environment.insert(run.Environment.end(), dosbox.begin(), dosbox.end());
    run.Environment.insert(run.Environment.end(), more.begin(), more.end());
    run.TimeoutSeconds = 60;
    return testing_support::RunProgram(run);
  }
};

TEST(DosPrograms, RunInDosBoxAndTheirExitCodeIsTheErrorlevel) {
  if (testing_support::FindDosBox().empty()) GTEST_SKIP() << "dosbox is not installed";
  Machine m;
  WriteHost(m.C / "T.BAT", "@echo off\r\nHELLO\r\nif errorlevel 3 echo errorlevel 3\r\nif not errorlevel 4 echo below 4\r\n");
  ProgramOutcome outcome = m.Run({"/c", "T.BAT"});
  EXPECT_EQ(outcome.Output, "Hello from DOS\nerrorlevel 3\nbelow 4\n") << testing_support::Ending(outcome);
  EXPECT_EQ(outcome.ExitCode, 3);

  outcome = m.Run({"/c", "HELLO"});
  EXPECT_EQ(outcome.Output, "Hello from DOS\n");
  EXPECT_EQ(outcome.ExitCode, 3);
  // From the floppy, mounted as one.
  outcome = m.Run({"/c", "A:\\HELLO.COM"});
  EXPECT_EQ(outcome.Output, "Hello from DOS\n");
  EXPECT_EQ(outcome.ExitCode, 3);
}

TEST(DosPrograms, RunInTheCurrentDirectoryWithTheirArguments) {
  if (testing_support::FindDosBox().empty()) GTEST_SKIP() << "dosbox is not installed";
  Machine m;
  WriteHost(m.C / "T.BAT", "@echo off\r\ncd SUB\r\nTAIL one two\r\necho.\r\nif errorlevel 7 echo seven\r\n");
  const ProgramOutcome outcome = m.Run({"/c", "T.BAT"});
  EXPECT_EQ(outcome.Output, " one two\nseven\n") << testing_support::Ending(outcome);
  EXPECT_EQ(outcome.ExitCode, 7);
  EXPECT_TRUE(fs::exists(m.C / "SUB/HERE.TXT"));
  // DOS_DOSBOX names DOSBox where PATH has none.
  EXPECT_EQ(m.Run({"/c", "HELLO"}, {"PATH=" + m.NoDosBox.Path, "DOS_DOSBOX=" + testing_support::FindDosBox()}).ExitCode,
            3);
}

// The names on drive C, to tell that a pipe left no file behind.
std::vector<std::string> DriveFiles(const TempDir& drive) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(drive.Path)) {
    names.push_back(fs::relative(entry.path(), drive.Path).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DosPrograms, TheirStandardHandlesAreRedirectedInsideDosBox) {
  if (testing_support::FindDosBox().empty()) GTEST_SKIP() << "dosbox is not installed";
  Machine m;
  WriteHost(m.C / "IN.TXT", "line one\r\nline two\r\n");
  WriteHost(m.C / "T.BAT",
            "@echo off\r\nHELLO > NUL\r\nif errorlevel 3 echo HELLO ended with 3\r\n"
            "echo from a built-in | CAT\r\nif errorlevel 5 echo CAT ended with 5\r\n"
            "CAT < IN.TXT | CAT > OUT.TXT\r\necho and after it>> OUT.TXT\r\nHELLO >> OUT.TXT\r\n");
  const std::vector<std::string> before = DriveFiles(m.C);
  const ProgramOutcome outcome = m.Run({"/c", "T.BAT"});
  EXPECT_EQ(outcome.Output, "HELLO ended with 3\nfrom a built-in\nCAT ended with 5\n") << testing_support::Ending(outcome);
  EXPECT_EQ(testing_support::ReadFileText(m.C / "OUT.TXT"), "line one\r\nline two\r\nand after it\r\nHello from DOS\r\n");
  std::vector<std::string> expected = before;
  expected.push_back("OUT.TXT");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DriveFiles(m.C), expected);  // no NUL file, no pipe's file left
  EXPECT_EQ(outcome.ExitCode, 3);
  // A program whose output goes to a device DOSBox has not got is not run.
  WriteHost(m.C / "T.BAT", "@echo off\r\nHELLO > PRN\r\nif errorlevel 1 echo errorlevel 1\r\n");
  EXPECT_EQ(m.Run({"/c", "T.BAT"}).Output, "Cannot run HELLO.COM: PRN is not given to DOSBox\nerrorlevel 1\n");
}

TEST(DosPrograms, GetTheEnvironmentThatSetMade) {
  if (testing_support::FindDosBox().empty()) GTEST_SKIP() << "dosbox is not installed";
  Machine m;
  WriteHost(m.C / "T.BAT", "@echo off\r\nset GREETING=hi there\r\npath C:\\BIN;C:\\\r\nprompt $n$g\r\nENV > ENV.TXT\r\n");
  m.Run({"/c", "T.BAT"});
  const std::string environment = testing_support::ReadFileText(m.C / "ENV.TXT");
  for (const char* entry : {"GREETING=hi there\r\n", "PATH=C:\\BIN;C:\\\r\n", "PROMPT=$n$g\r\n"}) {
    EXPECT_NE(environment.find(entry), std::string::npos) << entry << " in\n" << environment;
  }
  // COMSPEC stays DOSBox's own, so that a program there can start its interpreter.
  EXPECT_EQ(environment.find("COMSPEC=C:\\COMMAND.COM"), std::string::npos) << environment;
}

// Every program of the machine runs a DOS program in DOSBox itself, with
// no interpreter beside it: the run time's probe (a program started as
// starter and deployr are) with its tail exactly as given, a redirection's
// and a pipe's characters in it reaching the program as text, as DOS's
// EXEC hands a tail on; and starter, whose COMSPEC here names a DOS
// program.
TEST(DosPrograms, EveryProgramOfTheMachineRunsThemItself) {
  if (testing_support::FindDosBox().empty()) GTEST_SKIP() << "dosbox is not installed";
  Machine m;
  TempDir programs;
  testing_support::InstallBuiltProgram("tests/runtime_probe", programs / "probe");
  for (const char* file : {"starter", disk_programs::kOverlayFile}) {
    testing_support::InstallBuiltProgram(std::string("disk/") + file, programs / file);
  }
  const auto run = [&](const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& more) {
    testing_support::ProgramRun ran;
    ran.Program = programs / program;
    ran.Arguments = arguments;
    ran.Environment = {"DOS_DRIVES=" + m.Drives, "HOME=" + m.Home.Path, "SDL_VIDEODRIVER=dummy",
                       "SDL_AUDIODRIVER=dummy"};
    const std::vector<std::string> dosbox = testing_support::DosBoxSettings();
    ran.Environment.insert(ran.Environment.end(), dosbox.begin(), dosbox.end());
    ran.Environment.insert(ran.Environment.end(), more.begin(), more.end());
    ran.TimeoutSeconds = 60;
    return testing_support::RunProgram(ran);
  };
  WriteHost(m.C / "IN.TXT", "from IN.TXT\r\n");
  const std::vector<std::string> before = DriveFiles(m.C);
  for (const std::string tail : {"one <IN.TXT >OUT.TXT | CAT", "  two blanks first"}) {
    SCOPED_TRACE(tail);
    const ProgramOutcome direct = run("probe", {"exec", "SUB\\TAIL.COM", tail}, {});
    EXPECT_EQ(direct.Output, tail + "error 0 exit 7 dir \\ drive 2\n") << testing_support::Ending(direct);
    EXPECT_TRUE(fs::exists(m.C / "HERE.TXT"));  // in the current directory
    fs::remove(m.C / "HERE.TXT");
    EXPECT_EQ(DriveFiles(m.C), before);  // no OUT.TXT, no file of a pipe
  }
  WriteHost(m.A / "zephyr_q.inc", "a demo disk\r\n");
  const ProgramOutcome started = run("starter", {}, {"DOS_COMSPEC=C:\\SUB\\TAIL.COM"});
  EXPECT_EQ(started.Output, "/c A:\\deployr A:\\\n") << testing_support::Ending(started);
  EXPECT_EQ(started.ExitCode, 0);
  EXPECT_TRUE(fs::exists(m.C / "HERE.TXT"));
}

// A DOS program's FCBs hold its tail's first two names, as DOS's
// interpreter fills them; a program that DOS cannot load is not run.
TEST(DosPrograms, GetTheirFcbsFilledAndOneDosCannotLoadIsNotRun) {
  if (testing_support::FindDosBox().empty()) GTEST_SKIP() << "dosbox is not installed";
  Machine m;
  WriteHost(m.C / "FCB.COM", kFcbCom);
  WriteHost(m.C / "GREEDY.EXE", kGreedyExe);
  EXPECT_EQ(m.Run({"/c", "FCB one two.txt"}).Output, "ONE        TWO     TXT\n");
  EXPECT_EQ(m.Run({"/c", "FCB *.bat"}).Output, "????????BAT\n");  // the second blank
  WriteHost(m.C / "T.BAT", "@echo off\r\nGREEDY\r\nif errorlevel 1 echo errorlevel 1\r\n");
  const ProgramOutcome greedy = m.Run({"/c", "T.BAT"});
  EXPECT_EQ(greedy.Output, "Cannot run GREEDY.EXE: DOS cannot load it\nerrorlevel 1\n") << testing_support::Ending(greedy);
}

TEST(DosPrograms, WhatIsMissingIsSaidInOneLine) {
  TempDir noDosBox;
  const std::string hidden = "PATH=" + noDosBox.Path;
  struct Case {
    std::vector<std::string> Environment;
    bool WriteProtected;
    std::string Line;
  } cases[] = {
      {{hidden}, false, "Cannot run HELLO.COM: DOSBox (Debian package dosbox) is not on PATH"},
      {{hidden, "DOS_DOSBOX=/nonexistent/dosbox"}, false,
       "Cannot run HELLO.COM: DOS_DOSBOX names no program (/nonexistent/dosbox)"},
      // (/bin/true stands for DOSBox where it is not run.)
      {{"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "DOS_DOSBOX=/bin/true"}, false,
       "Cannot run HELLO.COM: DOSBox needs a display (DISPLAY or WAYLAND_DISPLAY)"},
      // Without the sandbox, DOSBox itself would have to make the drive read-only.
      {{"DOS_DOSBOX=/bin/true", "DOS_DOSBOX_UNCONFINED=1"}, true,
       "Cannot run HELLO.COM: DOSBox cannot mount write-protected drive C"},
  };
  for (const Case& c : cases) {
    Machine m;
    WriteHost(m.C / "T.BAT", "@echo off\r\nHELLO\r\nif errorlevel 1 echo errorlevel 1\r\n");
    if (c.WriteProtected) m.Drives = "C=" + m.C.Path + ",ro";
    const ProgramOutcome direct = m.Run({"/c", "HELLO"}, c.Environment);
    EXPECT_EQ(direct.Output, c.Line + "\n") << c.Line;
    EXPECT_EQ(direct.ExitCode, 1) << c.Line;
    const ProgramOutcome batch = m.Run({"/c", "T.BAT"}, c.Environment);
    EXPECT_EQ(batch.Output, c.Line + "\nerrorlevel 1\n") << c.Line;
  }
}

}  // namespace
