#include "platform/command/program_start.h"

#include "platform/command/file_commands.h"
#include "platform/command/command_line.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace command {
namespace {

// Tests by opening for reading, so a file that exists but cannot be opened counts as absent and
// the search moves on.
bool IsFile(const std::string& path) {
  dos::File file;
  if (dos::OpenFile(path, dos::Access::Read, file) != dos::kOk) return false;  // a directory does not open
  dos::CloseFile(file);
  return true;
}

// A host program: an ELF file or a "#!" script.
bool IsHostProgram(const std::string& path) {
  dos::File file;
  if (dos::OpenFile(path, dos::Access::Read, file) != dos::kOk) return false;
  char magic[4] = {};
  // The count decides, not the read's result: with 0 bytes neither test passes, and a "#!" file
  // needs only two.
  std::uint32_t got = 0;
  dos::ReadFile(file, magic, sizeof magic, got);
  dos::CloseFile(file);
  const bool elf = got == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
  return elf || (got >= 2 && magic[0] == '#' && magic[1] == '!');
}

std::string Extension(std::string_view path) {
  const std::string_view name = LastPart(path);
  // The first dot counts: "A.B.BAT" gives "B.BAT", which is not runnable, so FindIn has no
  // candidates for it.
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? "" : Upper(name.substr(dot + 1));
}

bool IsRunnableExtension(const std::string& extension) {
  return extension == "COM" || extension == "EXE" || extension == "BAT";
}

// The program in one place: the name as given when it is a host program
// or has a runnable extension, else with each runnable extension in turn.
bool FindIn(const std::string& stem, std::string& found) {
  const std::string extension = Extension(stem);
  std::vector<std::string> candidates;
  if (extension.empty()) {
    if (IsFile(stem) && IsHostProgram(stem)) candidates.push_back(stem);
    for (const char* added : {".COM", ".EXE", ".BAT"}) candidates.push_back(stem + added);
  } else if (IsRunnableExtension(extension)) {
    candidates.push_back(stem);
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
std::vector<std::string> PathEntries(const Session& session) {
  std::string path;
  if (!FindVariable(session.Environment, "PATH", path)) return {};
  std::vector<std::string> entries;
  std::size_t start = 0;
  // For "A;;B" the entries are "A" and "B": at start 2 the end is also 2, so nothing is added. The
  // last one ends at the text's size, and start then passes it.
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) entries.push_back(JoinPath(path.substr(start, end - start), ""));
    start = end + 1;
  }
  return entries;
}

bool IsInterpreterName(std::string_view name) {
  const std::string upper = Upper(LastPart(name));
  return upper == "COMMAND" || upper == "COMMAND.COM";
}

void StartBatch(Session& session, std::string_view name, const std::string& path, std::string_view tail, bool call) {
  BatchFile batch;
  batch.Path = FullPath(path);
  batch.Parameters.emplace_back(name);
  for (const std::string& word : SplitArguments(tail)) batch.Parameters.push_back(word);
  PushBatch(session, std::move(batch), call);  // started by name from a batch file: no return
}

std::string ExecuteErrorText(int error) {
  switch (error) {
    case dos::kFileNotFound: case dos::kPathNotFound: return "Bad command or file name";
    case dos::kAccessDenied: return "Access denied";
    case dos::kNotEnoughMemory: return "Program too big to fit in memory";
    default: return "EXEC failure";
  }
}

}  // namespace

bool FindProgram(const Session& session, std::string_view name, std::string& found) {
  const std::string given(name);
  if (given.empty()) return false;
  if (FindIn(given, found)) return true;
  if (!DirectoryPart(given).empty()) return false;  // a path is looked up there only
  for (const std::string& entry : PathEntries(session)) {
    if (FindIn(entry + given, found)) return true;
  }
  // COMSPEC's value is returned without a check that the file exists; a wrong one shows up as an
  // error from Execute.
  return IsInterpreterName(given) && FindVariable(session.Environment, "COMSPEC", found);
}

void StartProgram(Session& session, std::string_view name, std::string_view tail, bool call) {
  session.StartFailed = true;
  std::string found;
  if (!FindProgram(session, name, found)) {
    WriteErrorLine(session, "Bad command or file name");
    return;
  }
  if (Extension(found) == "BAT") {
    session.StartFailed = false;
    StartBatch(session, name, found, tail, call);  // DOS shows a batch file's output on the screen
    return;
  }
  dos::SetEnvironment(session.Environment);  // what SET, PATH and PROMPT made of it reaches the program
  int exitCode = 0;
  if (const int error = dos::Execute(found, tail, exitCode)) {
    WriteErrorLine(session, ExecuteErrorText(error));
    return;
  }
  session.StartFailed = false;
  session.ErrorLevel = exitCode;
  if (console::BreakPressed()) AskToTerminateBatch(session);
}

}  // namespace command
