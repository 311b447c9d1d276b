// The commands on the machine's settings: CD, CLS, SET, PATH, PROMPT,
// EXIT, VER, BREAK, VERIFY, LH, TRUENAME and CTTY.
#include "platform/command/command_line.h"
#include "platform/command/commands.h"
#include "platform/command/file_commands.h"
#include "platform/console/console.h"
#include "platform/dos/dos_names.h"

namespace command {
namespace {

// The current directory of a drive as a full path ("C:\SHOW1").
bool DrivePath(std::uint8_t drive, std::string& path) {
  std::string directory;
  if (dos::GetCurrentDirectory(static_cast<std::uint8_t>(drive + 1), directory) != dos::kOk) return false;
  path = std::string(1, static_cast<char>('A' + drive)) + ":\\" + directory;
  return true;
}

// BREAK and VERIFY: the state, or ON or OFF.
void OnOff(Session& session, std::string_view tail, std::string_view name, bool& state) {
  const std::string word = Upper(TrimTrailingBlanks(SkipDelimiters(tail)));
  if (word.empty()) {
    WriteLine(session, std::string(name) + (state ? " is on" : " is off"));
  } else if (word == "ON" || word == "OFF") {
    state = word == "ON";
  } else {
    WriteErrorLine(session, "Must specify ON or OFF");
  }
}

}  // namespace

void Cls(Session&, const Invocation&, Followup&) { console::ClearScreen(); }

void Exit(Session& session, const Invocation&, Followup&) { session.ExitRequested = true; }

void Cd(Session& session, const Invocation& invocation, Followup&) {
  std::string_view rest = SkipDelimiters(invocation.Tail);
  const std::string target(TrimTrailingBlanks(rest.substr(0, rest.find_first_of(" \t"))));
  char letter = 0;
  if (target.empty() || (target.size() == 2 && IsDriveChange(target, letter))) {
    const std::uint8_t drive = target.empty() ? dos::CurrentDrive() : static_cast<std::uint8_t>(letter - 'A');
    std::string path;
    if (DrivePath(drive, path)) {
      WriteLine(session, path);
    } else {
      WriteErrorLine(session, "Invalid drive specification");
    }
    return;
  }
  const int error = dos::ChangeDirectory(target);
  if (error == dos::kInvalidDrive) {
    WriteErrorLine(session, "Invalid drive specification");
  } else if (error != dos::kOk) {
    WriteErrorLine(session, "Invalid directory");
  }
}

// SET alone lists the variables; SET NAME=value sets one (an empty value
// removes it). "SET A" and "SET A==B" are DOS's syntax errors.
void Set(Session& session, const Invocation& invocation, Followup&) {
  const std::string_view text = SkipBlanks(invocation.Tail);
  if (text.empty()) {
    for (const std::string& entry : session.Environment) WriteLine(session, entry);
    return;
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0 || text.substr(equals + 1, 1) == "=") {
    WriteErrorLine(session, "Syntax error");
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

// PROMPT text sets the prompt ($ codes are read as it is shown); PROMPT
// alone goes back to the default.
void Prompt(Session& session, const Invocation& invocation, Followup&) {
  SetVariable(session, "PROMPT", TrimTrailingBlanks(SkipDelimiters(invocation.Tail)));
}

void Ver(Session& session, const Invocation&, Followup&) {
  WriteLine(session);
  WriteLine(session, VersionText());
}

void Break(Session& session, const Invocation& invocation, Followup&) {
  OnOff(session, invocation.Tail, "BREAK", session.BreakOn);
}

void Verify(Session& session, const Invocation& invocation, Followup&) {
  OnOff(session, invocation.Tail, "VERIFY", session.VerifyOn);
}

// LH [/L:regions] [/S] program: the program, as DOS runs it where upper
// memory is not to be had.
void LoadHigh(Session& session, const Invocation& invocation, Followup& followup) {
  std::string_view text = SkipDelimiters(invocation.Tail);
  while (!text.empty() && text.front() == '/') {
    const std::size_t end = text.find_first_of(" \t");
    text = SkipDelimiters(end == std::string_view::npos ? std::string_view() : text.substr(end));
  }
  if (text.empty()) {
    WriteErrorLine(session, "Required parameter missing");
    return;
  }
  followup.Commands.emplace_back(text);
  followup.ProgramOnly = true;
}

// TRUENAME [path]: the path in full as DOS resolves it ("C:\SUB\F.TXT"; a
// device "C:/NUL"); alone, the current directory.
void Truename(Session& session, const Invocation& invocation, Followup&) {
  std::string_view text = invocation.Tail;
  const std::string name = TakeWord(text);
  const std::string full = FullPath(name.empty() ? "." : name);
  if (full.empty()) {
    const std::string drive = name.size() >= 2 && name[1] == ':' ? name.substr(0, 2) : "";
    WriteErrorLine(session, !drive.empty() && FullPath(drive).empty() ? "Invalid drive specification" : "Path not found");
    return;
  }
  const std::string device = DeviceName(LastPart(name));
  if (!device.empty()) {
    WriteLine(session, full.substr(0, 2) + "/" + device);
    return;
  }
  const std::string_view last = LastPart(full);
  if (!HasWildcards(last)) {
    WriteLine(session, full);
    return;
  }
  // Wildcards as the directory search sees them: "*" is "?" to the end of its part.
  const std::string form = dos_names::PatternForm(last);
  const std::string base(TrimTrailingBlanks(std::string_view(form).substr(0, 8)));
  const std::string extension(TrimTrailingBlanks(std::string_view(form).substr(8)));
  WriteLine(session, std::string(DirectoryPart(full)) + base + (extension.empty() ? "" : "." + extension));
}

// CTTY: the console stays where it is; only CON is taken.
void Ctty(Session& session, const Invocation& invocation, Followup&) {
  std::string_view text = invocation.Tail;
  const std::string device = Upper(TakeWord(text));
  if (device.empty()) {
    WriteErrorLine(session, "Required parameter missing");
  } else if (device != "CON") {
    WriteErrorLine(session, "Invalid device");
  }
}

}  // namespace command
