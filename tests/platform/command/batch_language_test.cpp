// The batch language as DOS 6.22 has it, each case a batch file (or a line
// for /c) with the screen it leaves: FOR, DOS's words for what it refuses,
// the echo of batch lines, CALL's depth and the batch file that deletes
// itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/platform/command/interpreter_run.h"

namespace {

using testing_support::InterpreterDisk;
using testing_support::ProgramOutcome;

// Runs small batch files on a scratch DOS drive and compares the whole screen text with what DOS
// shows. Table rows go through ExpectBatches, which gives each row its own drive, fills it with
// Prepare, feeds the row's keys and reports a mismatch under the row's name. Tests that also look
// at files, exit codes or nesting depth hold one InterpreterDisk themselves, so files from an
// earlier run on it are still there for the next.
struct BatchCase {
  const char* Name;
  const char* Lines;  // T.BAT
  // Screen text has bare LF line ends, while files read back from the drive keep their CR LF.
  const char* Shown;
  const char* Keys = "";
};

// Drive C: A.TXT, B.TXT, SUB\C.TXT, ZEPHYR_Q.INC and S.BAT (which shows its
// first parameter).
void Prepare(const InterpreterDisk& disk) {
  // The cases rely on these names: *.TXT in the root must match exactly A.TXT and B.TXT, and MD
  // SUB must fail because SUB is already there. Another .TXT file here would change the output of
  // several rows.
  disk.Write("A.TXT", "alpha\r\n");
  disk.Write("B.TXT", "beta\r\n");
  disk.Write("SUB/C.TXT", "gamma\r\n");
  disk.Write("ZEPHYR_Q.INC", "SHOW.PAK\r\n3\r\n");
  disk.Write("S.BAT", "@echo in S %1\r\n");
}

void ExpectBatches(const std::vector<BatchCase>& cases) {
  for (const BatchCase& c : cases) {
    // A new drive per row keeps a row that writes or deletes files from changing what the next one
    // sees.
    InterpreterDisk disk;
    Prepare(disk);
    const ProgramOutcome outcome = disk.RunBatch(c.Lines, c.Keys);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Name << "\n" << testing_support::Ending(outcome);
  }
}

// In a batch file %%x is reduced to %x before FOR sees it, which is why the echoed FOR line shows
// one percent sign. Each item's command is then echoed like a line of its own unless it starts
// with @. A batch file started by name replaces the running one, so S runs for item 1 only and
// "never" is not reached; CALL comes back for item 2.
TEST(BatchLanguage, ForRunsTheCommandOncePerItem) {
  ExpectBatches({
      {"words, split at delimiters", "@echo off\r\nfor %%x in (a b,c;d) do echo [%%x]\r\n", "[a]\n[b]\n[c]\n[d]\n"},
      {"wildcards, with their directory",
       "@echo off\r\nfor %%f in (*.TXT SUB\\*.TXT) do echo %%f\r\n", "A.TXT\nB.TXT\nSUB\\C.TXT\n"},
      {"TYPE of each file", "@echo off\r\nfor %%f in (*.TXT) do type %%f\r\n", "alpha\nbeta\n"},
      {"drive letters with IF EXIST",
       "@echo off\r\nfor %%d in (A C Q) do if exist %%d:\\ZEPHYR_Q.INC echo on %%d\r\n", "on C\n"},
      {"nothing matches", "@echo off\r\nfor %%f in (*.XYZ) do echo %%f\r\necho done\r\n", "done\n"},
      {"IN and DO in any case", "@echo off\r\nFor %%x In (1) Do echo %%x\r\n", "1\n"},
      {"with ECHO ON each command is shown",
       "for %%x in (1 2) do echo %%x\r\n",
       "\nC:\\>for %x in (1 2) do echo %x\n\nC:\\>echo 1\n1\n\nC:\\>echo 2\n2\n"},
      {"but not one after @", "for %%x in (1 2) do @echo %%x\r\n", "\nC:\\>for %x in (1 2) do @echo %x\n1\n2\n"},
      {"CALL returns for the next item", "@echo off\r\nfor %%x in (1 2) do call S %%x\r\necho end\r\n",
       "in S 1\nin S 2\nend\n"},
      {"a batch file by name does not", "@echo off\r\nfor %%x in (1 2) do S %%x\r\necho never\r\n", "in S 1\n"},
      {"nested FOR", "@for %%x in (a) do for %%y in (b) do echo %%y\r\n", "FOR cannot be nested\n"},
      {"no IN", "@for %%x (a) do echo x\r\n", "Syntax error\n"},
      {"no parentheses", "@for %%x in a do echo x\r\n", "Syntax error\n"},
      {"no variable", "@for x in (a) do echo x\r\n", "Syntax error\n"},
      {"no command", "@for %%x in (a) do\r\n", "Syntax error\n"},
  });
}

TEST(BatchLanguage, ForAtThePromptTakesOnePercent) {
  InterpreterDisk disk;
  Prepare(disk);
  // No batch line is read here, so the FOR line itself is not echoed, but the command made for
  // each file is, since ECHO is on.
  EXPECT_EQ(disk.Run({"/c", "for %f in (*.TXT) do echo %f"}).Output, "\nC:\\>echo A.TXT\nA.TXT\n\nC:\\>echo B.TXT\nB.TXT\n");
}

// Without a parameter, %1==x expands to ==x, the same text as the row before it, so both are
// syntax errors. Quotes avoid this: "%1" becomes "", which still is a string to compare. After the
// refused A==B, SET lists COMSPEC alone, which shows that no A was stored.
TEST(BatchLanguage, DosWordsForWhatItRefuses) {
  ExpectBatches({
      {"SET with two equals", "@set A==B\r\n@set\r\n", "Syntax error\nCOMSPEC=C:\\COMMAND.COM\n"},
      {"IF with an empty first string", "@if ==x echo y\r\n", "Syntax error\n"},
      {"IF %1 without a parameter", "@if %1==x echo y\r\n", "Syntax error\n"},
      {"IF with nothing after ==", "@if x==\r\n", "Syntax error\n"},
      {"quoted strings are never empty", "@if \"%1\"==\"\" echo none\r\n", "none\n"},
      {"TYPE of a file that is not there", "@type nothere.txt\r\n", "File not found - nothere.txt\n"},
      {"TYPE with wildcards", "@type *.TXT\r\n", "Invalid filename or file not found\n"},
      {"TYPE of a directory", "@type SUB\r\n", "Access denied - SUB\n"},
      {"BREAK and VERIFY take ON or OFF", "@break maybe\r\n@verify 1\r\n", "Must specify ON or OFF\nMust specify ON or OFF\n"},
  });
}

TEST(BatchLanguage, BatchLinesAreShownAsTheyStand) {
  ExpectBatches({
      {"an indented line with its blanks", "   echo hi\r\n", "\nC:\\>   echo hi\nhi\n"},
      {"the prompt that PROMPT sets", "@prompt $n$g\r\necho x\r\n", "\nC>echo x\nx\n"},
      {"a label is not shown", ":top\r\necho x\r\n", "\nC:\\>echo x\nx\n"},
  });
}

TEST(BatchLanguage, MessagesGoToTheScreenPastARedirection) {
  InterpreterDisk disk;
  Prepare(disk);
  const ProgramOutcome outcome = disk.RunBatch(
      "@echo off\r\nmd SUB > NUL\r\ndel *.TMP > NUL\r\ntype NOPE.TXT > OUT.TXT\r\ndir *.XYZ > DIR.TXT\r\n"
      "copy A.TXT B.TXT > NUL\r\n");
  // One message each from MD, DEL, TYPE and DIR, in that order; COPY succeeds and adds nothing to
  // the screen.
  EXPECT_EQ(outcome.Output, "Unable to create directory\nFile not found\nFile not found - NOPE.TXT\nFile not found\n");
  EXPECT_EQ(disk.Read("OUT.TXT"), "");
  // DIR splits its output: the heading goes to the file, "File not found" to the screen.
  EXPECT_EQ(disk.Read("DIR.TXT"),
            "\r\n Volume in drive C has no label\r\n" + disk.SerialLine() + "\r\n Directory of C:\\\r\n\r\n");
  EXPECT_EQ(disk.Read("B.TXT"), "alpha\r\n");  // the count line went to NUL
}

TEST(BatchLanguage, CallNestsSixteenDeepAndNoFurther) {
  InterpreterDisk disk;
  // R.BAT calls itself: the seventeenth level is refused, and every batch
  // file ends there, the one that called R first included.
  disk.Write("R.BAT", "@call R.BAT\r\n@echo back\r\n");
  // Each call adds one x to %1. The first D.BAT has none and the fifteenth has fourteen, where the
  // IF stops the recursion; with T.BAT that makes sixteen levels. The ECHO after the label runs as
  // the calls return, so the longest parameter is shown first.
  disk.Write("D.BAT", "@echo off\r\nif \"%1\"==\"xxxxxxxxxxxxxx\" goto end\r\ncall D.BAT %1x\r\n:end\r\necho %1\r\n");
  const ProgramOutcome recursion = disk.RunBatch("@echo off\r\ncall R.BAT\r\necho after\r\n");
  EXPECT_EQ(recursion.Output, "Insufficient memory\n") << testing_support::Ending(recursion);
  EXPECT_EQ(recursion.ExitCode, 0);
  // Sixteen levels are there: T.BAT and D.BAT fifteen times.
  const ProgramOutcome deep = disk.RunBatch("@echo off\r\ncall D.BAT\r\necho after\r\n");
  std::string shown;
  for (std::string level = "xxxxxxxxxxxxxx"; ; level.pop_back()) {
    // The first D.BAT has an empty %1, so its ECHO has nothing to print and reports its state
    // instead.
    shown += (level.empty() ? "ECHO is off" : level) + "\n";
    // Leaving here skips the loop's pop_back, which is undefined on an empty string.
    if (level.empty()) break;
  }
  EXPECT_EQ(deep.Output, shown + "after\n") << testing_support::Ending(deep);
}

TEST(BatchLanguage, ProgramsNestAtMostThirtyTwoDeep) {
  // A batch file that runs COMMAND /C on itself: the interpreter of the
  // thirty-second level cannot start another, as DOS runs out of memory.
  InterpreterDisk disk;
  // Each interpreter appends its line before it starts the next, so the lines in LOG.TXT count the
  // levels that ran. There is no blank before >> because ECHO would write it to the file.
  const ProgramOutcome outcome = disk.RunBatch("@echo level>> C:\\LOG.TXT\r\n@command /c T.BAT\r\n");
  EXPECT_EQ(outcome.Output, "Program too big to fit in memory\n") << testing_support::Ending(outcome);
  std::string levels;
  for (int level = 0; level < 32; ++level) levels += "level\r\n";
  EXPECT_EQ(disk.Read("LOG.TXT"), levels);
}

TEST(BatchLanguage, ABatchFileThatDeletesItselfWithLinesLeft) {
  // The removal batch deletes itself on line 21 with seven lines after it:
  // DOS goes on to read them and finds the file gone.
  InterpreterDisk disk;
  disk.Write("SHOW1/SHOW.DFL", "marker");
  // With the six bytes of "marker" these ten make the 16 bytes that DIR reports; its count of four
  // files includes the [.] and [..] entries.
  disk.Write("SHOW1/DATA.DAT", std::string(10, 'd'));
  for (const char* name : {"SHOW1", "SHOW1/SHOW.DFL", "SHOW1/DATA.DAT"}) {
    disk.Stamp(name, testing_support::DosDate(1994, 3, 15), testing_support::DosTime(9, 5));
  }
  const std::string removal = testing_support::RemovalBatch("C", "C:\\SHOW1", "SHOW");
  disk.Write("SHOW1.BAT", removal);
  std::string free = std::to_string(1048576 - 16 - removal.size());
  // The commas go in from the right: 1047560 becomes 1047,560 and then 1,047,560. The fixed
  // offsets need a seven-digit number, so the removal batch may not be larger than 48,560 bytes.
  free.insert(free.size() - 3, ",");
  free.insert(free.size() - 7, ",");
  // The x answers "Press any key", and y with Enter answers the question DEL asks before it
  // empties the directory.
  const ProgramOutcome outcome = disk.Run({"/c", "SHOW1", "/r"}, "xy\r");
  EXPECT_EQ(outcome.Output,
            "About to delete files for SHOW demo\n"
            "Press the CTRL and C keys together to cancel\n"
            "For deletion:\n"
            "Press any key to continue . . .\n"
            "\n"
            " Volume in drive C has no label\n" +
            disk.SerialLine() + "\n"
            " Directory of C:\\SHOW1\n"
            "\n"
            "[.]             [..]            DATA.DAT        SHOW.DFL\n"
            "        4 file(s)             16 bytes\n"
            "                       " + free + " bytes free\n"
            "All files in directory will be deleted!\n"
            "Are you sure (Y/N)?y\n"
            "Demo: SHOW has been removed\n"
            "Batch file missing\n");
  EXPECT_FALSE(disk.Exists("SHOW1") || disk.Exists("SHOW1.BAT"));
}

}  // namespace
