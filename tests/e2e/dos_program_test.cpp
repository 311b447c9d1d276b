// DOS programs started through the machine's command interpreter: tiny
// .COM programs written here as bytes run in DOSBox, headless (SDL's dummy
// video driver: their output is captured and shown on our screen), in the
// current directory with their arguments, and their exit code is the
// ERRORLEVEL. Without DOSBox, without a display, or on a drive DOSBox cannot
// mount, one line says so and the result is 1. Tests that need DOSBox skip
// without it. DOSBox runs in its sandbox where it can be made here
// (dosbox_sandbox_test.cpp tests the sandbox itself).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dosbox/sandbox.h"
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
