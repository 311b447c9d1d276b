// The built-in commands of the interpreter, as DOS 6.22's behave: one
// table, a row per command (its name, the long name DOS also takes, its
// handler and the switches it takes), so that a new command is a row and a
// function.
//
// A handler gets what follows the command's name on the line (for ECHO that
// includes the character that ended the name: "ECHO." shows an empty line)
// and, for a command with a switch list, its words and switches; a switch
// that is not in the list is refused with DOS's "Invalid switch" before the
// handler runs. A handler never runs a command itself: IF, CALL and FOR hand
// the commands to run back to the dispatcher in their Followup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/command/session.h"

namespace command {

// One word of a command's arguments: a name, or a switch ("/W" as "W",
// "/-Y" as "-Y", "/ON" as "ON": upper case, without the "/").
struct Argument {
  std::string Text;
  bool IsSwitch = false;
};

struct Invocation {
  std::string_view Tail;            // what follows the name, as it stands
  std::vector<Argument> Arguments;  // the words and switches in their order (commands with a switch list)
};

// Commands that a built-in hands back to the dispatcher, run in order.
struct Followup {
  std::vector<std::string> Commands;
  bool Call = false;      // run as CALL runs its command: a batch file returns
  bool ShowEach = false;  // FOR: each is shown as ECHO ON shows batch lines, unless it begins with "@"
  bool ProgramOnly = false;  // LH: a program is run, never a built-in command
};

using Handler = void (*)(Session& session, const Invocation& invocation, Followup& followup);

struct BuiltinCommand {
  std::string_view Name;      // "CD"
  std::string_view LongName;  // "CHDIR", or ""
  Handler Run;
  // The switches it takes, separated by blanks ("W" or "-Y"; "O*" takes
  // any letters after the O); nullptr: the command reads its tail itself
  // and takes no switches apart from its words.
  const char* Switches;
};

// The built-in command of a name (either of its names, any case); nullptr
// for none.
const BuiltinCommand* FindBuiltin(std::string_view name);
// The built-in command that begins the text, and what follows its name;
// nullptr when the text begins with none.
const BuiltinCommand* FindBuiltinIn(std::string_view text, std::string_view& tail);

// Splits text into its words and switches and checks the switches against
// the row's list; false, after DOS's message, for one not in it.
bool ParseArguments(Session& session, const BuiltinCommand& command, std::string_view text,
                    std::vector<Argument>& arguments);
// The same for a command's tail.
bool ParseInvocation(Session& session, const BuiltinCommand& command, std::string_view tail, Invocation& invocation);

// The non-switch words of an invocation, and whether a switch was given.
std::vector<std::string> Words(const Invocation& invocation);
bool HasSwitch(const Invocation& invocation, std::string_view name);

}  // namespace command
