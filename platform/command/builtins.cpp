// The table of built-in commands, and the parsing of their switches.
#include "platform/command/builtins.h"

#include <algorithm>

#include "platform/command/command_line.h"
#include "platform/command/commands.h"

namespace command {
namespace {

constexpr BuiltinCommand kBuiltins[] = {
    {"BREAK", "", Break, nullptr},
    {"CALL", "", Call, nullptr},
    {"CD", "CHDIR", Cd, nullptr},
    {"CLS", "", Cls, nullptr},
    {"COPY", "", Copy, "A B V Y -Y"},
    {"CTTY", "", Ctty, nullptr},
    {"DATE", "", Date, nullptr},
    {"DEL", "ERASE", Del, "P"},
    {"DIR", "", Dir, "A* B C CH L O* P S W -A -B -C -L -O -P -S -W"},
    {"ECHO", "", Echo, nullptr},
    {"EXIT", "", Exit, nullptr},
    {"FOR", "", For, nullptr},
    {"GOTO", "", Goto, nullptr},
    {"IF", "", If, nullptr},
    {"LH", "LOADHIGH", LoadHigh, nullptr},
    {"MD", "MKDIR", Md, nullptr},
    {"PATH", "", Path, nullptr},
    {"PAUSE", "", Pause, nullptr},
    {"PROMPT", "", Prompt, nullptr},
    {"RD", "RMDIR", Rd, nullptr},
    {"REM", "", Rem, nullptr},
    {"REN", "RENAME", Ren, nullptr},
    {"SET", "", Set, nullptr},
    {"SHIFT", "", Shift, nullptr},
    {"TIME", "", Time, nullptr},
    {"TRUENAME", "", Truename, nullptr},
    {"TYPE", "", Type, nullptr},
    {"VER", "", Ver, nullptr},
    {"VERIFY", "", Verify, nullptr},
    {"VOL", "", Vol, nullptr},
};

// Whether a switch (upper case, without "/") is one of the list's.
bool Allowed(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(' '), list.size());
    const std::string_view entry = list.substr(0, end);
    list.remove_prefix(std::min(end + 1, list.size()));
    if (entry.empty()) continue;
    if (entry.back() == '*' ? name.substr(0, entry.size() - 1) == entry.substr(0, entry.size() - 1) : name == entry) {
      return true;
    }
  }
  return false;
}

}  // namespace

const BuiltinCommand* FindBuiltin(std::string_view name) {
  const std::string upper = Upper(name);
  for (const BuiltinCommand& command : kBuiltins) {
    if (upper == command.Name || (!command.LongName.empty() && upper == command.LongName)) return &command;
  }
  return nullptr;
}

const BuiltinCommand* FindBuiltinIn(std::string_view text, std::string_view& tail) {
  const std::string word = LeadingWord(text, tail);
  if (!tail.empty() && !EndsCommandName(tail.front())) return nullptr;
  return FindBuiltin(word);
}

bool ParseArguments(Session& session, const BuiltinCommand& command, std::string_view text,
                    std::vector<Argument>& arguments) {
  for (const std::string& word : SplitSwitches(text)) {
    if (word.front() != '/') {
      arguments.push_back({word, false});
      continue;
    }
    const std::string name = Upper(word.substr(1));
    if (!Allowed(command.Switches, name)) {
      WriteErrorLine(session, "Invalid switch - " + word);
      return false;
    }
    arguments.push_back({name, true});
  }
  return true;
}

bool ParseInvocation(Session& session, const BuiltinCommand& command, std::string_view tail, Invocation& invocation) {
  invocation = Invocation{};
  invocation.Tail = tail;
  return command.Switches == nullptr || ParseArguments(session, command, tail, invocation.Arguments);
}

std::vector<std::string> Words(const Invocation& invocation) {
  std::vector<std::string> words;
  for (const Argument& argument : invocation.Arguments) {
    if (!argument.IsSwitch) words.push_back(argument.Text);
  }
  return words;
}

bool HasSwitch(const Invocation& invocation, std::string_view name) {
  return std::any_of(invocation.Arguments.begin(), invocation.Arguments.end(),
                     [&](const Argument& argument) { return argument.IsSwitch && argument.Text == name; });
}

}  // namespace command
