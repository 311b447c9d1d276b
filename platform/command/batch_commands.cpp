// The commands of batch files: ECHO, REM, PAUSE, IF, GOTO, SHIFT, CALL
// and FOR.
#include "platform/command/command_line.h"
#include "platform/command/commands.h"
#include "platform/command/file_commands.h"

namespace command {
namespace {

// Whether text begins with the keyword (any case) and a delimiter.
bool TakeKeyword(std::string_view& text, std::string_view keyword) {
  if (text.size() <= keyword.size() || Upper(text.substr(0, keyword.size())) != keyword ||
      !IsDelimiter(text[keyword.size()])) {
    return false;
  }
  text = SkipBlanks(text.substr(keyword.size()));
  return true;
}

// IF EXIST's test: a file (wildcards allowed; not directories), or a
// device (NUL) in a directory that exists, as the directory search finds it.
bool Exists(std::string_view name) {
  if (name.empty()) return false;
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

// The values a FOR item stands for: the files that a name with wildcards
// matches (with the item's drive and directory before each), else the
// item itself.
std::vector<std::string> ForValues(const std::string& item) {
  if (!HasWildcards(item)) return {item};
  std::vector<std::string> values;
  int error = dos::kOk;
  for (const dos::SearchRecord& entry : FindAll(item, 0, error)) {
    values.push_back(std::string(DirectoryPart(item)) + entry.Name);
  }
  return values;
}

}  // namespace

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

// IF [NOT] EXIST name, IF [NOT] ERRORLEVEL n, IF [NOT] a==b, then the
// command. The strings are compared as written, quotes and case included;
// an empty one ("IF ==x", what "IF %1==x" becomes without a parameter) is
// DOS's syntax error.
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
    valid = !first.empty() && text.substr(0, 2) == "==";
    if (valid) {
      text = SkipBlanks(text.substr(2));
      const std::string second = TakeOperand(text);
      valid = !second.empty();
      holds = first == second;
    }
  }
  if (!valid || text.empty()) {
    WriteErrorLine(session, "Syntax error");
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
    WriteErrorLine(session, "Label not found");
    EndBatch(session);
  }
}

void Shift(Session& session, const Invocation&, Followup&) {
  if (session.Batches.empty()) return;
  std::vector<std::string>& parameters = session.Batches.back().Parameters;
  if (!parameters.empty()) parameters.erase(parameters.begin());
}

// FOR %V IN (set) DO command: the command once for each value of the set,
// each shown first while ECHO is on. A FOR inside FOR is refused.
void For(Session& session, const Invocation& invocation, Followup& followup) {
  ForLoop loop;
  if (!ParseFor(invocation.Tail, loop)) {
    WriteErrorLine(session, "Syntax error");
    return;
  }
  std::string_view inner = SkipDelimiters(loop.Command);
  if (!inner.empty() && inner.front() == '@') inner = SkipDelimiters(inner.substr(1));
  std::string_view innerTail;
  if (const BuiltinCommand* command = FindBuiltinIn(inner, innerTail); command != nullptr && command->Name == "FOR") {
    WriteErrorLine(session, "FOR cannot be nested");
    return;
  }
  for (const std::string& item : loop.Items) {
    for (const std::string& value : ForValues(item)) {
      followup.Commands.push_back(ForCommand(loop.Command, loop.Variable, value));
    }
  }
  followup.ShowEach = true;
}

}  // namespace command
