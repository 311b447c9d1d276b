// Parsing one command line as DOS's interpreter does: pure functions over
// the text, for the interpreter and its tests.
//
// DOS separates words by blanks and tabs and also by ",", ";" and "="
// (the delimiters). A built-in command's name ends at the first character
// that cannot be part of it ("ECHO.", "CD\", "DIR/W"); a program's name ends
// at a delimiter or a switch character ("SHOW1/r" runs SHOW1 with "/r").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace command {

bool IsBlank(char c);      // blank or tab
bool IsDelimiter(char c);  // blank, tab, ",", ";" or "="
std::string_view SkipBlanks(std::string_view text);
std::string_view SkipDelimiters(std::string_view text);
std::string_view TrimTrailingBlanks(std::string_view text);
std::string Upper(std::string_view text);  // a to z only (dos_names::UpperAscii)

// The next word: delimiters skipped, then up to the next delimiter;
// text is left after it.
std::string TakeWord(std::string_view& text);

// The words of a command's arguments (a batch file's %1 to %9), split at
// delimiters.
std::vector<std::string> SplitArguments(std::string_view tail);

// A command's arguments as words, a switch ("/W") always a word of its
// own even where it is joined ("*.TXT/W").
std::vector<std::string> SplitSwitches(std::string_view tail);

// A batch line with its parameters and variables put in: %0 to %9 from
// parameters (empty past their end), %% a single %, %NAME% the variable
// (case-insensitive; empty when unset); a % that starts neither is
// dropped. environment holds "NAME=value" entries.
std::string ExpandBatchLine(std::string_view line, const std::vector<std::string>& parameters,
                            const std::vector<std::string>& environment);

// A variable's value from "NAME=value" entries; false when unset.
bool FindVariable(const std::vector<std::string>& environment, std::string_view name, std::string& value);

// The commands of a pipeline: the line split at each "|" outside double
// quotes ("DIR | SORT | MORE" is three).
std::vector<std::string> SplitPipeline(std::string_view line);

// Redirections taken out of a line: "> FILE", ">> FILE", "< FILE" and "|"
// outside double quotes.
struct Redirections {
  std::string Output;        // file (or device) for the output; "" for none
  bool Append = false;       // ">>"
  std::string Input;         // "<" file; "" for none
  bool Pipe = false;         // a "|" (the rest of the line is dropped)
  bool MissingName = false;  // a ">" or "<" with no name after it
};
// The line without its redirections.
std::string TakeRedirections(std::string_view line, Redirections& redirections);

// "X:" or "X:\" alone (blanks around allowed): a change of drive to X.
bool IsDriveChange(std::string_view text, char& letter);

// A program's name and its command tail: the name ends at a delimiter, "/",
// "+" or a double quote; the tail is the rest as it stands.
struct ProgramCall {
  std::string Name;
  std::string Tail;
};
ProgramCall SplitProgram(std::string_view text);

// The letters that begin the text (a built-in command's name when it is
// one) and what follows them.
std::string LeadingWord(std::string_view text, std::string_view& rest);
// Whether a built-in command's name may end before this character.
bool EndsCommandName(char c);

// The last part of a DOS path (what follows its drive and last
// separator), and what comes before it ("C:\SUB\" for "C:\SUB\*.TXT").
std::string_view LastPart(std::string_view path);
std::string_view DirectoryPart(std::string_view path);
bool HasWildcards(std::string_view path);
// The device that a DOS name stands for in every directory and with any
// extension ("NUL" for "C:\SUB\nul.txt"), upper case; "" for none.
std::string DeviceName(std::string_view path);
// A directory and a name as one path ("C:" and "X" give "C:X").
std::string JoinPath(std::string_view directory, std::string_view name);

// FOR's parts, from what follows its name: "%V IN (set) DO command" (in a
// batch file the line's "%%V" has become "%V"). IN and DO in any case; the
// set's words split at delimiters. False for anything else (DOS's
// "Syntax error").
struct ForLoop {
  char Variable = 0;
  std::vector<std::string> Items;
  std::string Command;
};
bool ParseFor(std::string_view tail, ForLoop& loop);
// FOR's command for one item: every "%V" replaced by it (the variable's
// case counts).
std::string ForCommand(std::string_view command, char variable, std::string_view item);

// A label line (":NAME") and its name; labels match on their first eight
// characters without regard to case.
bool IsLabelLine(std::string_view line, std::string& name);
bool SameLabel(std::string_view a, std::string_view b);

}  // namespace command
