// The command interpreter's parsing and formats as pure functions: batch
// line expansion, redirections, names of commands and programs, labels,
// wildcard names and DIR's lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/command/builtins.h"
#include "platform/command/command_line.h"
#include "platform/command/file_commands.h"

namespace {

using namespace command;

// Checks the interpreter's text handling by calling its functions directly, with no drive and no
// running interpreter. Each test walks a table of inputs and expected results, and a failing row
// prints its input while the rest still run. Several functions hand back a second result through a
// reference argument, so the tests check the return value and that variable together. The DIR
// cases build their search records by hand with the small helpers above them.
TEST(CommandLine, BatchLinesGetTheirParametersAndVariables) {
  // The index is the number after the percent sign: element 0 is %0, so "two" is %2, and %3 and %9
  // lie past the end.
  const std::vector<std::string> parameters{"C:\\SHOW1", "/r", "two"};
  const std::vector<std::string> environment{"PATH=C:\\DOS", "NAME=demo value"};
  struct Case {
    const char* Line;
    const char* Expected;
  } cases[] = {
      {"if \"%1\" == \"/r\" goto remove", "if \"/r\" == \"/r\" goto remove"},
      {"echo %0 %2 [%3] [%9]", "echo C:\\SHOW1 two [] []"},  // past the parameters: empty
      {"echo [%NAME%] [%name%] [%PATH%]", "echo [demo value] [demo value] [C:\\DOS]"},
      {"echo [%UNSET%]", "echo []"},
      {"echo 100%% sure", "echo 100% sure"},
      {"echo 100% sure", "echo 100 sure"},  // a lone % is dropped
      {"echo end%", "echo end"},
      {"echo %1%1", "echo /r/r"},
  };
  // A digit ends a parameter by itself, so %1%1 is two parameters and not a variable named 1. Any
  // other name needs a closing percent sign and is looked up without regard to case.
  for (const Case& c : cases) EXPECT_EQ(ExpandBatchLine(c.Line, parameters, environment), c.Expected) << c.Line;
}

TEST(CommandLine, RedirectionsAreTakenOutOfTheLine) {
  struct Case {
    const char* Line;
    const char* Command;
    const char* Output;
    bool Append;
    const char* Input;
    bool Pipe;
    bool MissingName;
  } cases[] = {
      {"echo demo ran> C:\\TRACE.TXT", "echo demo ran", "C:\\TRACE.TXT", false, "", false, false},
      {"echo more >>LOG.TXT", "echo more ", "LOG.TXT", true, "", false, false},
      {"sort < IN.TXT > OUT.TXT", "sort  ", "OUT.TXT", false, "IN.TXT", false, false},
      {"dir | more", "dir ", "", false, "", true, false},
      {"echo \"a>b\"", "echo \"a>b\"", "", false, "", false, false},  // quoted
      {"echo x >", "echo x ", "", false, "", false, true},
      {"echo plain", "echo plain", "", false, "", false, false},
  };
  for (const Case& c : cases) {
    // A fresh object for each row, so that a flag or name set by one line cannot show up in the
    // next.
    Redirections r;
    // The sign, the blanks after it and the name are cut out, and everything else stays. "sort <
    // IN.TXT > OUT.TXT" therefore keeps two blanks after sort, the one before < and the one before
    // >. ECHO makes such blanks visible, so they must not be trimmed.
    EXPECT_EQ(TakeRedirections(c.Line, r), c.Command) << c.Line;
    EXPECT_EQ(r.Output, c.Output) << c.Line;
    EXPECT_EQ(r.Append, c.Append) << c.Line;
    EXPECT_EQ(r.Input, c.Input) << c.Line;
    EXPECT_EQ(r.Pipe, c.Pipe) << c.Line;
    EXPECT_EQ(r.MissingName, c.MissingName) << c.Line;
  }
}

TEST(CommandLine, CommandsAndProgramsAreToldApart) {
  struct Case {
    const char* Text;
    const char* Command;  // the row's name; "" for none
    const char* Tail;     // after the built-in's name
  } builtins[] = {
      {"echo.", "ECHO", "."},        {"ECHO hi", "ECHO", " hi"}, {"cd\\", "CD", "\\"},
      {"cd..", "CD", ".."},          {"dir/w", "DIR", "/w"},     {"chdir C:\\SHOW1", "CD", " C:\\SHOW1"},
      {"Erase *.*", "DEL", " *.*"},  {"rmdir X", "RD", " X"},    {"rem", "REM", ""},
      {"directory", "", ""},         {"cd2", "", ""},            {"C:\\SHOW1 /r", "", ""},
  };
  for (const Case& c : builtins) {
    std::string_view tail;
    // Aliases lead to one row, so chdir gives CD and erase gives DEL. A name may end at a dot,
    // slash or backslash without a blank, but not at a further letter or digit: "cd.." is CD,
    // "cd2" is not.
    const BuiltinCommand* found = FindBuiltinIn(c.Text, tail);
    EXPECT_EQ(found == nullptr ? "" : found->Name, c.Command) << c.Text;
    if (found != nullptr) {
      EXPECT_EQ(tail, c.Tail) << c.Text;
    }
  }
  struct ProgramCase {
    const char* Text;
    const char* Name;
    const char* Tail;
  } programs[] = {
      {"C:\\SHOW1 /r", "C:\\SHOW1", " /r"}, {"SHOW1/r", "SHOW1", "/r"},   {"  deployr A:\\ D:\\DOS\\", "deployr", " A:\\ D:\\DOS\\"},
      {"prog,x", "prog", ",x"},             {"HELLO.COM", "HELLO.COM", ""},
  };
  for (const ProgramCase& c : programs) {
    // Leading blanks are dropped and the name ends at a blank, comma or slash. That character
    // stays at the front of the tail, so "SHOW1/r" gives "SHOW1" and "/r".
    const ProgramCall call = SplitProgram(c.Text);
    EXPECT_EQ(call.Name, c.Name) << c.Text;
    EXPECT_EQ(call.Tail, c.Tail) << c.Text;
  }
}

TEST(CommandLine, DriveChangesWordsAndLabels) {
  struct Case {
    const char* Text;
    bool IsChange;
    char Letter;
  } drives[] = {
      {"C:", true, 'C'}, {"d:\\", true, 'D'}, {"  a:  ", true, 'A'}, {"C:\\SHOW1", false, 0}, {"C", false, 0},
      {"1:", false, 0},
  };
  for (const Case& c : drives) {
    char letter = 0;
    EXPECT_EQ(IsDriveChange(c.Text, letter), c.IsChange) << c.Text;
    // The letter is checked only for a real drive change; it comes back in upper case, so "d:\"
    // gives D.
    if (c.IsChange) {
      EXPECT_EQ(letter, c.Letter) << c.Text;
    }
  }
  // Delimiters in a row, or at either end, produce no empty words.
  EXPECT_EQ(SplitArguments(" a,b;c=d\te  "), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // A slash starts a new word even without a blank before it, and the switch keeps its case.
  EXPECT_EQ(SplitSwitches("*.TXT/W /p"), (std::vector<std::string>{"*.TXT", "/W", "/p"}));
  std::string name;
  EXPECT_TRUE(IsLabelLine(":remove", name));
  EXPECT_EQ(name, "remove");
  EXPECT_TRUE(IsLabelLine("  :end here", name));
  // The label's name stops at the first blank, so "here" is not part of it.
  EXPECT_EQ(name, "end");
  EXPECT_FALSE(IsLabelLine("echo :x", name));
  EXPECT_TRUE(SameLabel("NUKEM", "nukem"));
  EXPECT_TRUE(SameLabel("LONGLABEL1", "longlabel2"));  // eight characters count
  // These differ in the sixth character, within the eight that are compared.
  EXPECT_FALSE(SameLabel("remove", "removal"));
}

TEST(CommandLine, WildcardNamesAsRenAndCopyMakeThem) {
  struct Case {
    const char* Source;
    const char* Target;
    const char* Expected;
  } cases[] = {
      {"README.TXT", "*.BAK", "README.BAK"}, {"README.TXT", "NEW.DOC", "NEW.DOC"}, {"README.TXT", "??X*.*", "REXDME.TXT"},
      {"A.TXT", "*.", "A"},                  {"DATA", "*.OLD", "DATA.OLD"},       {"SHOW.DAT", "X?????.*", "XHOW.DAT"},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyWildcards(c.Source, c.Target), c.Expected) << c.Source << " " << c.Target;
}

dos::SearchRecord Entry(const char* name, std::uint8_t attribute, std::uint32_t size, std::uint16_t date,
                        std::uint16_t time) {
  dos::SearchRecord entry;
  // strncpy fills what is left of the copied range with NULs, so a shorter name ends up
  // terminated.
  std::strncpy(entry.Name, name, sizeof entry.Name - 1);
  entry.Attribute = attribute;
  entry.Size = size;
  entry.Date = date;
  entry.Time = time;
  return entry;
}

constexpr std::uint16_t DosDate(int year, int month, int day) {
  // Packs a DOS date: years since 1980 from bit 9, the month from bit 5, the day below. 31 May
  // 1994 is 14 * 512 + 5 * 32 + 31 = 7359. Seven bits hold the year, so 2107 is the last one that
  // fits.
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Hours start at bit 11 and minutes at bit 5; the low five bits, for the seconds, stay zero. 6:22
// is 6 * 2048 + 22 * 32 = 12992.
constexpr std::uint16_t DosTime(int hour, int minute) { return static_cast<std::uint16_t>((hour << 11) | (minute << 5)); }

TEST(CommandLine, DirLinesHaveDosColumns) {
  struct Case {
    // This member has the helper function's name, but the initializers below lie outside the
    // struct, so Entry(...) there still calls the function.
    dos::SearchRecord Entry;
    const char* Line;
    const char* Wide;
  } cases[] = {
      {Entry("COMMAND.COM", dos::kArchive, 54645, DosDate(1994, 5, 31), DosTime(6, 22)),
       "COMMAND  COM        54,645 05-31-94   6:22a", "COMMAND.COM"},
      {Entry("DOS", dos::kDirectory, 0, DosDate(2019, 3, 27), DosTime(21, 49)),
       "DOS          <DIR>         03-27-19   9:49p", "[DOS]"},
      {Entry("..", dos::kDirectory, 0, DosDate(1980, 1, 1), DosTime(0, 3)),
       "..           <DIR>         01-01-80  12:03a", "[..]"},
      {Entry("SHOW.DFL", dos::kArchive, 64, DosDate(2000, 12, 9), DosTime(12, 0)),
       "SHOW     DFL            64 12-09-00  12:00p", "SHOW.DFL"},
      {Entry("BIG", dos::kArchive, 2147483647u, DosDate(2107, 12, 31), DosTime(23, 59)),
       "BIG          2,147,483,647 12-31-07  11:59p", "BIG"},
  };
  for (const Case& c : cases) {
    // The rows cover the edges of the format: ".." is not split at its dots, three minutes past
    // midnight is 12:03a and noon is 12:00p, and the two-digit year shows 2107 as 07.
    EXPECT_EQ(DirLine(c.Entry), c.Line) << c.Entry.Name;
    EXPECT_EQ(WideName(c.Entry), c.Wide) << c.Entry.Name;
  }
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(999), "999");
  // The first number that needs a comma, next to 999, the last that does not.
  EXPECT_EQ(GroupedNumber(1000), "1,000");
  EXPECT_EQ(GroupedNumber(12345678), "12,345,678");
}

}  // namespace
