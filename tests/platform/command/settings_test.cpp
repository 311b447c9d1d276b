// The commands on the machine's settings: VER, BREAK, VERIFY, PROMPT and
// its $ codes, LH, TRUENAME and CTTY, each case a batch file and the
// screen it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/command/interpreter_run.h"

namespace {

using testing_support::InterpreterDisk;
using testing_support::ProgramOutcome;

struct SettingCase {
  const char* Lines;
  const char* Shown;
};

// Each case gets a new disk and a new interpreter, so a setting such as BREAK does not carry over
// to the next. Lines are written as they stand, with no "@echo off" before them: a line without @
// shows the prompt and itself, which the prompt cases rely on.
void ExpectSettings(const std::vector<SettingCase>& cases, const std::vector<std::string>& more = {}) {
  for (const SettingCase& c : cases) {
    InterpreterDisk disk;
    disk.Write("SUB/F.TXT", "f");
    // Showing %1 lets the LH cases check that the argument arrives too.
    disk.Write("S.BAT", "@echo in S %1\r\n");
    disk.Write("T.BAT", c.Lines);
    // Run is called directly because RunBatch has no way to pass on more settings.
    const ProgramOutcome outcome = disk.Run({"/c", "T.BAT"}, "", more);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Lines << "\n" << testing_support::Ending(outcome);
  }
}

TEST(Settings, VerShowsTheVersionThatDosGives) {
  ExpectSettings({{"@ver\r\n", "\nMS-DOS Version 6.22\n"}});
  ExpectSettings({{"@ver\r\n", "\nMS-DOS Version 5.00\n"}}, {"DOS_VERSION=5.0"});
}

TEST(Settings, BreakAndVerifyAreOnOrOff) {
  ExpectSettings({
      {"@break\r\n@break on\r\n@break\r\n@break OFF\r\n@break\r\n", "BREAK is off\nBREAK is on\nBREAK is off\n"},
      {"@verify\r\n@verify ON\r\n@verify\r\n", "VERIFY is off\nVERIFY is on\n"},
  });
}

// The unmarked "echo x" makes the prompt visible, on a new line and followed by the command. In
// "ab$hc$z$g", $h removes the b, c follows, $z adds nothing and $g gives >, hence "ac>".
TEST(Settings, PromptCodes) {
  ExpectSettings({
      {"@prompt $q$$$g$l$b$n\r\necho x\r\n", "\n=$><|Cecho x\nx\n"},
      {"@prompt $p$_$v$g\r\necho x\r\n", "\nC:\\\nMS-DOS Version 6.22>echo x\nx\n"},
      {"@prompt ab$hc$z$g\r\necho x\r\n", "\nac>echo x\nx\n"},  // $H takes back a character; $Z is nothing
      {"@prompt x\r\n@prompt\r\necho x\r\n", "\nC:\\>echo x\nx\n"},  // PROMPT alone: $P$G again
      {"@cd SUB\r\n@prompt $p$g\r\necho x\r\n", "\nC:\\SUB>echo x\nx\n"},
      {"@prompt $p$g\r\n@set\r\n", "COMSPEC=C:\\COMMAND.COM\nPROMPT=$p$g\n"},
  });
}

// Switches before the program's name are not passed on: after "/L:1,1000;2 /S", S still gets "two"
// as its first argument.
TEST(Settings, LoadHighRunsTheProgram) {
  ExpectSettings({
      {"@lh S one\r\n", "in S one\n"},
      {"@loadhigh /L:1,1000;2 /S S two\r\n", "in S two\n"},
      {"@lh\r\n", "Required parameter missing\n"},
      {"@lh dir\r\n", "Bad command or file name\n"},  // a program, never a built-in command
  });
}

// A star fills the rest of its part with question marks, up to 8 and 3 characters: "a*.t?t"
// becomes A and seven of them, then T?T. A device loses its directory and extension and comes back
// with a forward slash. The path need not exist, as C:\X shows.
TEST(Settings, TruenameGivesThePathInFull) {
  ExpectSettings({
      {"@truename sub\\..\\sub\\f.txt\r\n", "C:\\SUB\\F.TXT\n"},
      {"@cd sub\r\n@truename\r\n@truename ..\\x\r\n", "C:\\SUB\nC:\\X\n"},
      {"@truename nul\r\n@truename sub\\con.txt\r\n", "C:/NUL\nC:/CON\n"},
      {"@truename *.*\r\n@truename sub\\a*.t?t\r\n", "C:\\????????.???\nC:\\SUB\\A???????.T?T\n"},
      {"@truename q:\\x\r\n", "Invalid drive specification\n"},
      {"@truename a[b\r\n", "Path not found\n"},
  });
}

// Output after a refused device still reaches the screen, so the failed CTTY changes nothing.
TEST(Settings, CttyKeepsTheConsole) {
  ExpectSettings({
      {"@ctty con\r\n@echo still here\r\n", "still here\n"},
      {"@ctty nul\r\n@echo still here\r\n", "Invalid device\nstill here\n"},
      {"@ctty\r\n", "Required parameter missing\n"},
  });
}

}  // namespace
