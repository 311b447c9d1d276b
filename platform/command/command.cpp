// The command interpreter of the emulated machine, as far as the programs
// need one: "command /c PROGRAM ARGS" runs one program and ends with its
// exit code. The switch may be joined to the name ("/cSHOW"), as DOS's own
// interpreter accepts it, and other switches before it are passed over.
//
// The program is looked up as DOS does: the name as given, then with .COM,
// .EXE and .BAT when it has no extension of its own, matched without regard
// to case; a bare name (no drive, no directory) in the current directory
// and then in each PATH entry in turn. A host executable is a program.
// Batch files are found but not run: that says so in one line and ends with
// a non-zero code, as does a name that is nowhere to be found.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace {

constexpr int kNotRun = 1;  // exit code when nothing could be run

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool IsRunSwitch(std::string_view word) { return word.size() >= 2 && word[0] == '/' && (word[1] == 'c' || word[1] == 'C'); }

// The program and its arguments from the command line; false without "/c".
bool ParseCommandLine(std::string& program, std::string& arguments) {
  int index = 1;
  while (index <= runtime::ParamCount() && !IsRunSwitch(runtime::ParamStr(index))) ++index;
  if (index > runtime::ParamCount()) return false;
  const std::string_view switchWord = runtime::ParamStr(index++);
  if (switchWord.size() > 2) {
    program = switchWord.substr(2);
  } else if (index <= runtime::ParamCount()) {
    program = runtime::ParamStr(index++);
  }
  for (; index <= runtime::ParamCount(); ++index) {
    if (!arguments.empty()) arguments += ' ';
    arguments += runtime::ParamStr(index);
  }
  return true;
}

// The last part of a path: what follows the drive and the last separator.
std::string_view LastPart(std::string_view path) {
  const std::size_t cut = path.find_last_of(":\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool IsBareName(std::string_view name) { return name.find_first_of(":\\/") == std::string_view::npos; }

bool IsFile(const std::string& path) {
  dos::File file;
  if (dos::OpenFile(path, dos::Access::Read, file) != dos::kOk) return false;  // a directory does not open
  dos::CloseFile(file);
  return true;
}

// The program in one place: as given, then with each extension DOS runs.
bool FindIn(const std::string& stem, std::string& found) {
  std::vector<std::string> candidates{stem};
  if (LastPart(stem).find('.') == std::string_view::npos) {
    for (const char* extension : {".COM", ".EXE", ".BAT"}) candidates.push_back(stem + extension);
  }
  for (const std::string& candidate : candidates) {
    if (IsFile(candidate)) {
      found = candidate;
      return true;
    }
  }
  return false;
}

// The search path's entries in their order; empty entries are passed over.
// A PATH of any length is walked to its end (the last entry needs no ";").
std::vector<std::string> PathEntries() {
  std::string path;
  if (!dos::GetEnvironment("PATH", path)) return {};
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string entry = path.substr(start, end - start);
    if (!entry.empty()) {
      if (entry.back() != '\\' && entry.back() != '/' && entry.back() != ':') entry += '\\';
      entries.push_back(entry);
    }
    start = end + 1;
  }
  return entries;
}

bool FindProgram(const std::string& name, std::string& found) {
  if (FindIn(name, found)) return true;
  if (!IsBareName(name)) return false;
  for (const std::string& entry : PathEntries()) {
    if (FindIn(entry + name, found)) return true;
  }
  return false;
}

bool IsBatchFile(std::string_view path) {
  const std::string_view name = LastPart(path);
  return name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".BAT";
}

void Interpret() {
  std::string program;
  std::string arguments;
  if (!ParseCommandLine(program, arguments)) {
    console::WriteLine("This command interpreter runs one program: command /c PROGRAM [ARGUMENTS]");
    runtime::EndProgram(kNotRun);
  }
  if (program.empty()) runtime::EndProgram(0);  // "/c" alone: nothing to do
  std::string found;
  if (!FindProgram(program, found)) {
    console::WriteLine("Bad command or file name");
    runtime::EndProgram(kNotRun);
  }
  if (IsBatchFile(found)) {
    console::WriteLine("Batch files cannot be run here yet: " + Upper(found));
    runtime::EndProgram(kNotRun);
  }
  int exitCode = 0;
  if (dos::Execute(found, arguments, exitCode) != dos::kOk) {
    console::WriteLine("Cannot run " + Upper(found));
    runtime::EndProgram(kNotRun);
  }
  runtime::EndProgram(exitCode);
}

}  // namespace

int main(int argc, char** argv) { return runtime::Run(argc, argv, Interpret); }
