// The table of built-in commands, and the commands that do not work on
// files: ECHO, REM, PAUSE, CD, CLS, SET, PATH, IF, GOTO, SHIFT, CALL and
// EXIT.
#include "platform/command/builtins.h"

#include <algorithm>

#include "platform/command/command_line.h"
#include "platform/command/commands.h"
#include "platform/command/file_commands.h"
#include "platform/console.h"

namespace command {
namespace {

constexpr BuiltinCommand kBuiltins[] = {
    {"CALL", "", Call, nullptr},
    {"CD", "CHDIR", Cd, nullptr},
    {"CLS", "", Cls, nullptr},
    {"COPY", "", Copy, "Y -Y V B"},
    {"DEL", "ERASE", Del, ""},
    {"DIR", "", Dir, "W"},
    {"ECHO", "", Echo, nullptr},
    {"EXIT", "", Exit, nullptr},
    {"GOTO", "", Goto, nullptr},
    {"IF", "", If, nullptr},
    {"MD", "MKDIR", Md, nullptr},
    {"PATH", "", Path, nullptr},
    {"PAUSE", "", Pause, nullptr},
    {"RD", "RMDIR", Rd, nullptr},
    {"REM", "", Rem, nullptr},
    {"REN", "RENAME", Ren, nullptr},
    {"SET", "", Set, nullptr},
    {"SHIFT", "", Shift, nullptr},
    {"TYPE", "", Type, nullptr},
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

// The current directory of a drive as a full path ("C:\SHOW1").
bool DrivePath(std::uint8_t drive, std::string& path) {
  std::string directory;
  if (dos::GetCurrentDirectory(static_cast<std::uint8_t>(drive + 1), directory) != dos::kOk) return false;
  path = std::string(1, static_cast<char>('A' + drive)) + ":\\" + directory;
  return true;
}

// Whether text begins with the keyword (any case) and a delimiter.
bool TakeKeyword(std::string_view& text, std::string_view keyword) {
  if (text.size() <= keyword.size() || Upper(text.substr(0, keyword.size())) != keyword ||
      !IsDelimiter(text[keyword.size()])) {
    return false;
  }
  text = SkipBlanks(text.substr(keyword.size()));
  return true;
}

// IF EXIST's test: a file (wildcards allowed; not directories), or the NUL
// device in a directory that exists.
bool Exists(std::string_view name) {
  if (name.empty()) return false;
  if (Upper(LastPart(name)) == "NUL") return IsDirectory(DirectoryPart(name));
  int error = dos::kOk;
  return !FindAll(name, 0, error).empty();
}

// One string of IF's comparison: up to a delimiter or "=".
std::string TakeOperand(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && !IsDelimiter(text[length])) ++length;
  std::string operand(text.substr(0, length));
  text = SkipBlanks(text.substr(length));
  return operand;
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

bool ParseInvocation(Session& session, const BuiltinCommand& command, std::string_view tail, Invocation& invocation) {
  invocation = Invocation{};
  invocation.Tail = tail;
  if (command.Switches == nullptr) return true;
  for (const std::string& word : SplitSwitches(tail)) {
    if (word.front() != '/') {
      invocation.Arguments.push_back({word, false});
      continue;
    }
    const std::string name = Upper(word.substr(1));
    if (!Allowed(command.Switches, name)) {
      WriteLine(session, "Invalid switch - " + word);
      return false;
    }
    invocation.Arguments.push_back({name, true});
  }
  return true;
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

// ECHO: "ECHO" alone tells the state, ON and OFF set it, anything else is
// shown; the character that ended the name is not part of the text.
void Echo(Session& session, const Invocation& invocation, Followup&) {
  const std::string_view tail = invocation.Tail;
  if (TrimTrailingBlanks(tail).empty()) {
    WriteLine(session, session.Echo ? "ECHO is on" : "ECHO is off");
    return;
  }
  const std::string word = Upper(TrimTrailingBlanks(SkipBlanks(tail)));
  if (IsBlank(tail.front()) && (word == "ON" || word == "OFF")) {
    session.Echo = word == "ON";
    return;
  }
  WriteLine(session, tail.substr(1));
}

void Rem(Session&, const Invocation&, Followup&) {}

void Pause(Session& session, const Invocation&, Followup&) { WaitForKey(session); }

void Cls(Session&, const Invocation&, Followup&) { console::ClearScreen(); }

void Exit(Session& session, const Invocation&, Followup&) { session.ExitRequested = true; }

void Cd(Session& session, const Invocation& invocation, Followup&) {
  std::string_view rest = SkipDelimiters(invocation.Tail);
  const std::string target(TrimTrailingBlanks(rest.substr(0, rest.find_first_of(" \t"))));
  char letter = 0;
  if (target.empty() || (target.size() == 2 && IsDriveChange(target, letter))) {
    const std::uint8_t drive = target.empty() ? dos::CurrentDrive() : static_cast<std::uint8_t>(letter - 'A');
    std::string path;
    WriteLine(session, DrivePath(drive, path) ? path : "Invalid drive specification");
    return;
  }
  const int error = dos::ChangeDirectory(target);
  if (error == dos::kInvalidDrive) {
    WriteLine(session, "Invalid drive specification");
  } else if (error != dos::kOk) {
    WriteLine(session, "Invalid directory");
  }
}

void Set(Session& session, const Invocation& invocation, Followup&) {
  const std::string_view text = SkipBlanks(invocation.Tail);
  if (text.empty()) {
    for (const std::string& entry : session.Environment) WriteLine(session, entry);
    return;
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    WriteLine(session, "Syntax error");
    return;
  }
  SetVariable(session, text.substr(0, equals), text.substr(equals + 1));
}

void Path(Session& session, const Invocation& invocation, Followup&) {
  std::string_view text = SkipBlanks(invocation.Tail);
  if (!text.empty() && text.front() == '=') text = SkipBlanks(text.substr(1));  // PATH=C:\DOS
  text = TrimTrailingBlanks(text);
  if (text.empty()) {
    std::string path;
    WriteLine(session, FindVariable(session.Environment, "PATH", path) ? "PATH=" + path : "No Path");
  } else if (text == ";") {
    SetVariable(session, "PATH", "");
  } else {
    SetVariable(session, "PATH", Upper(text));
  }
}

// IF [NOT] EXIST name, IF [NOT] ERRORLEVEL n, IF [NOT] a==b, then the
// command. The strings are compared as written, quotes and case included.
void If(Session& session, const Invocation& invocation, Followup& followup) {
  std::string_view text = SkipBlanks(invocation.Tail);
  const bool negate = TakeKeyword(text, "NOT");
  bool valid = true;
  bool holds = false;
  if (TakeKeyword(text, "EXIST")) {
    holds = Exists(TakeOperand(text));
  } else if (TakeKeyword(text, "ERRORLEVEL")) {
    const std::string number = TakeOperand(text);
    valid = !number.empty() && number.size() <= 5 && number.find_first_not_of("0123456789") == std::string::npos;
    holds = valid && session.ErrorLevel >= std::stoi(number);
  } else {
    const std::string first = TakeOperand(text);
    valid = text.substr(0, 2) == "==";
    if (valid) {
      text = SkipBlanks(text.substr(2));
      holds = first == TakeOperand(text);
    }
  }
  if (!valid || text.empty()) {
    WriteLine(session, "Syntax error");
    return;
  }
  if (holds != negate) followup.Commands.emplace_back(text);
}

void Call(Session&, const Invocation& invocation, Followup& followup) {
  followup.Commands.emplace_back(invocation.Tail);
  followup.Call = true;
}

void Goto(Session& session, const Invocation& invocation, Followup&) {
  if (session.Batches.empty()) return;  // at the prompt GOTO does nothing
  std::string_view text = SkipDelimiters(invocation.Tail);
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  const std::string label = TakeWord(text);
  if (label.empty() || !GoToLabel(session.Reader, session.Batches.back(), label)) {
    WriteLine(session, "Label not found");
    EndBatch(session);
  }
}

void Shift(Session& session, const Invocation&, Followup&) {
  if (session.Batches.empty()) return;
  std::vector<std::string>& parameters = session.Batches.back().Parameters;
  if (!parameters.empty()) parameters.erase(parameters.begin());
}

}  // namespace command
