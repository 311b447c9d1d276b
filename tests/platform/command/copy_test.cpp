// COPY's joining, its ASCII and binary modes with DOS's Ctrl-Z rules, its
// questions and COPYCMD, and DEL /P: each case a batch file, the screen it
// leaves and the files it makes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/platform/command/interpreter_run.h"

namespace {

using testing_support::DosDate;
using testing_support::DosTime;
using testing_support::InterpreterDisk;
using testing_support::ProgramOutcome;

// The length 14 is spelled out because the string holds a zero byte, where a plain literal would
// end. This half ends with Ctrl-Z and zero and the next begins with them, so a join that stopped
// at a Ctrl-Z, or added one, would not give kPart1 + kPart2.
const std::string kPart1 = std::string("PK\x03\x04part one\x1a\x00", 14);
const std::string kPart2 = std::string("\x1a\x00part two", 10);

// A.TXT and B.TXT (B with a Ctrl-Z inside), A.REF, and the two halves of a
// split archive; all dated 15 March 1994.
void Prepare(const InterpreterDisk& disk) {
  disk.Write("A.TXT", "alpha\r\n");
  // The hex escape ends at the h, which is no hex digit; a word starting with a to f would be
  // taken into the escape. "hidden" turns up in a target only where B.TXT was read in binary mode.
  disk.Write("B.TXT", "beta\x1ahidden");
  disk.Write("A.REF", "ref\r\n");
  disk.Write("DEMO.1", kPart1);
  disk.Write("DEMO.2", kPart2);
  // Stamped after the writing, since a write gives a file the present time. The old date is what
  // lets a kept date be told from a new one.
  for (const char* name : {"A.TXT", "B.TXT", "A.REF", "DEMO.1", "DEMO.2"}) {
    disk.Stamp(name, DosDate(1994, 3, 15), DosTime(10, 30));
  }
}

// Lines end in CR LF as a batch file's do, while Shown has the screen's bare LF. Shown must match
// the whole output, but Files is checked just for the names it lists.
struct CopyCase {
  const char* Name;
  const char* Lines;  // after "@echo off"
  const char* Shown;
  std::map<std::string, std::string> Files;  // "(missing)" for a file that must not be there
  const char* Keys = "";
};

// Each case gets a disk of its own, as many of them overwrite A.TXT or B.TXT. The checks are
// EXPECT, so that one failing case does not keep the later ones from running.
void ExpectCopies(const std::vector<CopyCase>& cases) {
  for (const CopyCase& c : cases) {
    InterpreterDisk disk;
    Prepare(disk);
    const ProgramOutcome outcome = disk.RunBatch(std::string("@echo off\r\n") + c.Lines, c.Keys);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Name << "\n" << testing_support::Ending(outcome);
    for (const auto& [name, bytes] : c.Files) EXPECT_EQ(disk.Read(name), bytes) << c.Name << ": " << name;
  }
}

// What a plain copy of one named file leaves: no file name, just the count, set right in nine
// columns. Joins and wildcards show their source names first.
const char* const kOneCopied = "        1 file(s) copied\n";

TEST(Copy, JoinsFilesAsDosDoes) {
  ExpectCopies({
      {"a split archive rejoined, byte for byte", "copy /b DEMO.1+DEMO.2 DEMO.ZIP\r\n",
       "DEMO.1\nDEMO.2\n        1 file(s) copied\n", {{"DEMO.ZIP", kPart1 + kPart2}}},
      {"text joined: each up to its Ctrl-Z, one Ctrl-Z at the end", "copy A.TXT+B.TXT J.TXT\r\n",
       "A.TXT\nB.TXT\n        1 file(s) copied\n", {{"J.TXT", "alpha\r\nbeta\x1a"}}},
      {"blanks around the plus", "copy A.TXT + B.TXT J.TXT\r\n", "A.TXT\nB.TXT\n        1 file(s) copied\n",
       {{"J.TXT", "alpha\r\nbeta\x1a"}}},
      {"wildcards into one file", "copy *.TXT ALL.TXT\r\n", "A.TXT\nB.TXT\n        1 file(s) copied\n",
       {{"ALL.TXT", "alpha\r\nbeta\x1a"}}},
      {"no target: appended to the first", "copy A.TXT+B.TXT\r\n", "A.TXT\nB.TXT\n        1 file(s) copied\n",
       {{"A.TXT", "alpha\r\nbeta\x1a"}, {"B.TXT", "beta\x1ahidden"}}},
      {"the target among the later sources", "copy A.TXT+B.TXT B.TXT\r\n",
       "A.TXT\nB.TXT\nContent of destination lost before copy\n        1 file(s) copied\n",
       {{"B.TXT", "alpha\r\n\x1a"}}},
      {"a switch holds for the name before it and those after",
       "copy A.TXT /b + B.TXT J.TXT\r\n", "A.TXT\nB.TXT\n        1 file(s) copied\n",
       {{"J.TXT", "alpha\r\nbeta\x1ahidden"}}},
      {"a source that is not there is passed over", "copy A.TXT+NOPE.TXT J.TXT\r\n",
       "A.TXT\nNOPE.TXT\n        1 file(s) copied\n", {{"J.TXT", "alpha\r\n\x1a"}}},
      {"none there", "copy NOPE.TXT+NADA.TXT J.TXT\r\n", "File not found - NOPE.TXT\n        0 file(s) copied\n",
       {{"J.TXT", "(missing)"}}},
      {"pairs of the same name", "copy *.TXT+*.REF *.DOC\r\n",
       "A.TXT\nA.REF\nB.TXT\n        2 file(s) copied\n", {{"A.DOC", "alpha\r\nref\r\n\x1a"}, {"B.DOC", "beta\x1a"}}},
      {"into a directory, under the first name", "md OUT\r\ncopy A.TXT+A.REF OUT\r\n",
       "A.TXT\nA.REF\n        1 file(s) copied\n", {{"OUT/A.TXT", "alpha\r\nref\r\n\x1a"}}},
  });
}

TEST(Copy, AsciiAndBinaryModes) {
  ExpectCopies({
      {"a single copy is binary", "copy B.TXT X.TXT\r\n", kOneCopied, {{"X.TXT", "beta\x1ahidden"}}},
      {"/A reads up to the Ctrl-Z and ends with one", "copy /a B.TXT X.TXT\r\n", kOneCopied, {{"X.TXT", "beta\x1a"}}},
      {"/A then /B for the target", "copy B.TXT /a X.TXT /b\r\n", kOneCopied, {{"X.TXT", "beta"}}},
      {"/A for the target alone", "copy A.TXT X.TXT /a\r\n", kOneCopied, {{"X.TXT", "alpha\r\n\x1a"}}},
      {"/V is taken", "copy /v A.TXT X.TXT\r\n", kOneCopied, {{"X.TXT", "alpha\r\n"}}},
  });
}

TEST(Copy, DatesOfCopiesAndJoins) {
  InterpreterDisk disk;
  Prepare(disk);
  // The third line needs /b: a join is ASCII by default and would cut B.TXT at its Ctrl-Z.
  disk.RunBatch("@echo off\r\ncopy A.TXT KEPT.TXT\r\ncopy A.TXT+B.TXT NEW.TXT\r\ncopy /b B.TXT+,,\r\n");
  // A.TXT is only read by the batch file, so it still has the date that Prepare gave to B.TXT as
  // well. One stamp therefore serves for all three comparisons.
  const auto stamp = testing_support::DosStamp(disk.C / "A.TXT");
  EXPECT_EQ(testing_support::DosStamp(disk.C / "KEPT.TXT"), stamp);  // a copy keeps its source's date
  EXPECT_NE(testing_support::DosStamp(disk.C / "NEW.TXT"), stamp);   // a joined file is new
  // "COPY /B name+,," is the old way to give a file today's date, its bytes unchanged.
  EXPECT_NE(testing_support::DosStamp(disk.C / "B.TXT"), stamp);
  EXPECT_EQ(disk.Read("B.TXT"), "beta\x1ahidden");
}

// COPY's answers are a letter and Enter, hence the "\r" in the keys, and the letter shows on the
// screen. In the All case the first COPY fills an empty OUT unasked; the second asks about A.TXT,
// and its "a" covers B.TXT too, so one answer is enough for two files.
TEST(Copy, QuestionsAndCopycmd) {
  ExpectCopies({
      {"a batch file's COPY does not ask", "copy A.TXT B.TXT\r\n", kOneCopied, {{"B.TXT", "alpha\r\n"}}},
      {"/-Y asks", "copy A.TXT B.TXT /-y\r\n", "Overwrite B.TXT (Yes/No/All)?n\n        0 file(s) copied\n",
       {{"B.TXT", "beta\x1ahidden"}}, "n\r"},
      {"COPYCMD=/-Y asks", "set COPYCMD=/-Y\r\ncopy A.TXT B.TXT\r\n",
       "Overwrite B.TXT (Yes/No/All)?y\n        1 file(s) copied\n", {{"B.TXT", "alpha\r\n"}}, "y\r"},
      {"the line's /Y counts over COPYCMD", "set COPYCMD=/-Y\r\ncopy A.TXT B.TXT /y\r\n", kOneCopied,
       {{"B.TXT", "alpha\r\n"}}},
      {"All answers for the rest", "md OUT\r\ncopy *.TXT OUT\r\ncopy *.TXT OUT /-y\r\n",
       "A.TXT\nB.TXT\n        2 file(s) copied\nA.TXT\nOverwrite OUT\\A.TXT (Yes/No/All)?a\nB.TXT\n"
       "        2 file(s) copied\n",
       {{"OUT/B.TXT", "beta\x1ahidden"}}, "a\r"},
      {"a joined target that is there", "copy A.TXT+A.REF B.TXT /-y\r\n",
       "Overwrite B.TXT (Yes/No/All)?n\n        0 file(s) copied\n", {{"B.TXT", "beta\x1ahidden"}}, "n\r"},
  });
}

// Errors in the line itself give just their message, while a copy that fails on its files also
// gets the count of 0. B.TXT in the three-name case shows that nothing was copied before the line
// was refused.
TEST(Copy, WhatItRefuses) {
  ExpectCopies({
      {"onto itself", "copy A.TXT A.TXT\r\n", "File cannot be copied onto itself\n        0 file(s) copied\n", {}},
      {"three names", "copy A.TXT B.TXT C.TXT\r\n", "Too many parameters - C.TXT\n", {{"B.TXT", "beta\x1ahidden"}}},
      {"no name", "copy /b\r\n", "Required parameter missing\n", {}},
      {"an unknown switch", "copy /x A.TXT J.TXT\r\n", "Invalid switch - /x\n", {{"J.TXT", "(missing)"}}},
      {"a source that is not there", "copy NOPE.TXT J.TXT\r\n", "File not found - NOPE.TXT\n        0 file(s) copied\n",
       {{"J.TXT", "(missing)"}}},
  });
}

// DEL takes single keys without Enter, unlike COPY. Keys "xNY" show that a key other than Y or N
// is passed over without an echo, and that capitals count. Ctrl-C at the question deletes nothing
// and brings up the batch file's own question, whose "y" stops it before "after" is echoed.
TEST(Del, PAsksForEachFile) {
  struct Case {
    const char* Lines;
    const char* Keys;
    const char* Shown;
    // True where the file must be gone after the run, so a file that is kept is checked as well.
    bool FGone;
    bool GGone;
  } cases[] = {
      {"@del SUB\\*.* /p\r\n", "yn", "C:\\SUB\\F.TXT,    Delete (Y/N)?y\nC:\\SUB\\G.TXT,    Delete (Y/N)?n\n", true, false},
      {"@del SUB /p\r\n", "xNY", "C:\\SUB\\F.TXT,    Delete (Y/N)?N\nC:\\SUB\\G.TXT,    Delete (Y/N)?Y\n", false, true},
      {"@del SUB\\F.TXT /P\r\n", "y", "C:\\SUB\\F.TXT,    Delete (Y/N)?y\n", true, false},
      {"@del SUB\\*.* /p\r\n@echo after\r\n", "\x03y",
       "C:\\SUB\\F.TXT,    Delete (Y/N)?^C\nTerminate batch job (Y/N)?Y\n", false, false},
      {"@del SUB\\*.* /q\r\n", "", "Invalid switch - /q\n", false, false},
  };
  for (const Case& c : cases) {
    // A new disk for each case, since F.TXT or G.TXT may have been deleted in the one before.
    InterpreterDisk disk;
    disk.Write("SUB/F.TXT", "f");
    disk.Write("SUB/G.TXT", "g");
    // These lines go in without "@echo off", so each starts with "@" to keep itself out of the
    // output.
    const ProgramOutcome outcome = disk.RunBatch(c.Lines, c.Keys);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Lines << c.Keys;
    EXPECT_EQ(!disk.Exists("SUB/F.TXT"), c.FGone) << c.Lines << c.Keys;
    EXPECT_EQ(!disk.Exists("SUB/G.TXT"), c.GGone) << c.Lines << c.Keys;
  }
}

}  // namespace
