// The built-in commands that do not work on files: ECHO, REM, PAUSE, CD,
// CLS, SET, PATH, IF, GOTO, SHIFT, CALL and EXIT.
#include "platform/command/builtins.h"


#include "platform/command/command_line.h"
#include "platform/console/console.h"

namespace command {
namespace {

constexpr std::uint8_t kCtrlC = 3;

struct BuiltinName {
  const char* Name;
  Builtin Command;
};
constexpr BuiltinName kBuiltinNames[] = {
    {"CALL", Builtin::Call}, {"CD", Builtin::Cd},       {"CHDIR", Builtin::Cd},   {"CLS", Builtin::Cls},
    {"COPY", Builtin::Copy}, {"DEL", Builtin::Del},     {"ERASE", Builtin::Del},  {"DIR", Builtin::Dir},
    {"ECHO", Builtin::Echo}, {"EXIT", Builtin::Exit},   {"GOTO", Builtin::Goto},  {"IF", Builtin::If},
    {"MD", Builtin::Md},     {"MKDIR", Builtin::Md},    {"PATH", Builtin::Path},  {"PAUSE", Builtin::Pause},
    {"RD", Builtin::Rd},     {"RMDIR", Builtin::Rd},    {"REM", Builtin::Rem},    {"REN", Builtin::Ren},
    {"RENAME", Builtin::Ren}, {"SET", Builtin::Set},    {"SHIFT", Builtin::Shift}, {"TYPE", Builtin::Type},
};

// ECHO: "ECHO" alone tells the state, ON and OFF set it, anything else is
// shown; the character that ended the name is not part of the text.
void Echo(Session& session, std::string_view tail) {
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

void Pause(Session& session) {
  Write(session, "Press any key to continue . . .");
  const std::uint8_t key = console::ReadKey();
  if (key == 0) console::ReadKey();  // the scan code of an extended key
  if (key == kCtrlC) {
    WriteLine(session, "^C");
    AskToTerminateBatch(session);
    return;
  }
  WriteLine(session);
}

// The current directory of a drive as a full path ("C:\SHOW1").
bool DrivePath(std::uint8_t drive, std::string& path) {
  std::string directory;
  if (dos::GetCurrentDirectory(static_cast<std::uint8_t>(drive + 1), directory) != dos::kOk) return false;
  path = std::string(1, static_cast<char>('A' + drive)) + ":\\" + directory;
  return true;
}

void Cd(Session& session, std::string_view tail) {
  std::string_view rest = SkipDelimiters(tail);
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

void Set(Session& session, std::string_view tail) {
  const std::string_view text = SkipBlanks(tail);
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

void Path(Session& session, std::string_view tail) {
  std::string_view text = SkipBlanks(tail);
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

// IF [NOT] EXIST name, IF [NOT] ERRORLEVEL n, IF [NOT] a==b, then the
// command. The strings are compared as written, quotes and case included.
void If(Session& session, std::string_view tail) {
  std::string_view text = SkipBlanks(tail);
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
  if (holds != negate) RunCommand(session, text);
}

void Goto(Session& session, std::string_view tail) {
  if (session.Batches.empty()) return;  // at the prompt GOTO does nothing
  std::string_view text = SkipDelimiters(tail);
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  const std::string label = TakeWord(text);
  if (label.empty() || !GoToLabel(session.Batches.back(), label)) {
    WriteLine(session, "Label not found");
    EndBatch(session);
  }
}

void Shift(Session& session) {
  if (session.Batches.empty()) return;
  std::vector<std::string>& parameters = session.Batches.back().Parameters;
  if (!parameters.empty()) parameters.erase(parameters.begin());
}

}  // namespace

Builtin FindBuiltin(std::string_view name) {
  const std::string upper = Upper(name);
  for (const BuiltinName& entry : kBuiltinNames) {
    if (upper == entry.Name) return entry.Command;
  }
  return Builtin::None;
}

Builtin FindBuiltinIn(std::string_view text, std::string_view& tail) {
  const std::string word = LeadingWord(text, tail);
  if (!tail.empty() && !EndsCommandName(tail.front())) return Builtin::None;
  return FindBuiltin(word);
}

void RunBuiltin(Session& session, Builtin builtin, std::string_view tail) {
  switch (builtin) {
    case Builtin::None: break;
    case Builtin::Rem: break;
    case Builtin::Call: RunCommand(session, tail, true); break;
    case Builtin::Cd: Cd(session, tail); break;
    case Builtin::Cls: console::ClearScreen(); break;
    case Builtin::Copy: Copy(session, tail); break;
    case Builtin::Del: Del(session, tail); break;
    case Builtin::Dir: Dir(session, tail); break;
    case Builtin::Echo: Echo(session, tail); break;
    case Builtin::Exit: session.ExitRequested = true; break;
    case Builtin::Goto: Goto(session, tail); break;
    case Builtin::If: If(session, tail); break;
    case Builtin::Md: Md(session, tail); break;
    case Builtin::Path: Path(session, tail); break;
    case Builtin::Pause: Pause(session); break;
    case Builtin::Rd: Rd(session, tail); break;
    case Builtin::Ren: Ren(session, tail); break;
    case Builtin::Set: Set(session, tail); break;
    case Builtin::Shift: Shift(session); break;
    case Builtin::Type: Type(session, tail); break;
  }
}

}  // namespace command
