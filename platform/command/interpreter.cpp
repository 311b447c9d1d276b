#include "platform/command/interpreter.h"

#include "platform/command/builtins.h"
#include "platform/command/command_line.h"
#include "platform/command/program_start.h"
#include "platform/console/console.h"

namespace command {
namespace {

constexpr int kTabWidth = 8;

// The device that a redirection names ("NUL", "C:\NUL.TXT"), or "".
std::string DeviceName(std::string_view path) {
  std::string name = Upper(LastPart(path));
  name = name.substr(0, name.find('.'));
  for (const char* device : {"NUL", "CON", "PRN", "AUX", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"}) {
    if (name == device) return name;
  }
  return "";
}

// Sends the output to the redirection's file or device; false (with DOS's
// message) when the file cannot be made.
bool StartRedirection(Session& session, const Redirections& redirections) {
  Output& output = session.Redirected;
  const std::string& name = redirections.Output;
  if (const std::string device = DeviceName(name); !device.empty()) {
    output.Discard = device != "CON";  // the console stays; we have no printer or serial port
    return true;
  }
  int error = dos::kFileNotFound;
  if (redirections.Append) {
    error = dos::OpenFile(name, dos::Access::ReadWrite, output.File);
    std::uint32_t size = 0;
    if (error == dos::kOk && (dos::FileSize(output.File, size) != dos::kOk || dos::SeekFile(output.File, size))) {
      dos::CloseFile(output.File);
      error = dos::kAccessDenied;
    }
  }
  if (error == dos::kFileNotFound) error = dos::CreateFile(name, output.File);
  if (error != dos::kOk) {
    WriteLine(session, "File creation error");
    return false;
  }
  output.ToFile = true;
  return true;
}

void EndRedirection(Session& session) {
  if (session.Redirected.ToFile) dos::CloseFile(session.Redirected.File);
  session.Redirected = Output{};
}

void WriteToScreen(std::string_view text) {
  for (std::size_t tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t')) {
    console::Write(text.substr(0, tab));
    console::Write(std::string(static_cast<std::size_t>(kTabWidth - (console::WhereX() - 1) % kTabWidth), ' '));
    text.remove_prefix(tab + 1);
  }
  console::Write(text);
}

}  // namespace

void StartEnvironment(Session& session) {
  for (const char* name : {"COMSPEC", "PATH"}) {
    std::string value;
    if (dos::GetEnvironment(name, value)) SetVariable(session, name, value);
  }
}

void SetVariable(Session& session, std::string_view name, std::string_view value) {
  const std::string prefix = Upper(name) + "=";
  std::vector<std::string>& environment = session.Environment;
  for (auto entry = environment.begin(); entry != environment.end(); ++entry) {
    if (entry->compare(0, prefix.size(), prefix) != 0) continue;
    if (value.empty()) {
      environment.erase(entry);
    } else {
      *entry = prefix + std::string(value);
    }
    return;
  }
  if (!value.empty()) environment.push_back(prefix + std::string(value));
}

void Write(Session& session, std::string_view text) {
  const Output& output = session.Redirected;
  if (output.Discard) return;
  if (!output.ToFile) {
    WriteToScreen(text);
    return;
  }
  std::uint32_t written = 0;
  dos::WriteFile(output.File, text.data(), static_cast<std::uint32_t>(text.size()), written);
}

void WriteLine(Session& session, std::string_view text) {
  Write(session, text);
  Write(session, "\r\n");
}

void RunLine(Session& session, std::string_view line, bool fromBatch) {
  line = SkipDelimiters(line);
  bool quiet = false;
  if (!line.empty() && line.front() == '@') {
    quiet = true;
    line = SkipDelimiters(line.substr(1));
  }
  std::string label;
  if (fromBatch && IsLabelLine(line, label)) return;
  if (fromBatch && session.Echo && !quiet) {
    console::Write("\r\n" + Prompt());
    console::Write(line);
    console::WriteLine();
  }
  std::string_view tail;
  if (line.empty() || FindBuiltinIn(line, tail) == Builtin::Rem) return;  // REM's line is not parsed
  Redirections redirections;
  const std::string command = TakeRedirections(line, redirections);
  if (redirections.MissingName) {
    WriteLine(session, "Syntax error");
    return;
  }
  if (redirections.Pipe || !redirections.Input.empty()) {
    WriteLine(session, "Pipes and input redirection are not supported here");
    return;
  }
  if (!redirections.Output.empty() && !StartRedirection(session, redirections)) return;
  RunCommand(session, command);
  EndRedirection(session);
}

void RunCommand(Session& session, std::string_view text, bool call) {
  text = SkipDelimiters(text);
  if (text.empty()) return;
  char letter = 0;
  if (IsDriveChange(text, letter)) {
    const std::uint8_t drive = static_cast<std::uint8_t>(letter - 'A');
    dos::SelectDrive(drive);
    if (dos::CurrentDrive() != drive) WriteLine(session, "Invalid drive specification");
    return;
  }
  std::string_view tail;
  const Builtin builtin = FindBuiltinIn(text, tail);
  if (builtin != Builtin::None) {
    RunBuiltin(session, builtin, tail);
    return;
  }
  const ProgramCall program = SplitProgram(text);
  StartProgram(session, program.Name, program.Tail, call);
}

void RunBatches(Session& session) {
  while (!session.Batches.empty() && !session.ExitRequested) {
    // DOS looks for Ctrl+C between the lines of a batch file.
    if (console::BreakPressed()) {
      console::WriteLine("^C");
      AskToTerminateBatch(session);
      continue;
    }
    BatchFile& batch = session.Batches.back();
    std::string line;
    const LineRead read = ReadBatchLine(batch, line);
    if (read == LineRead::Missing) WriteLine(session, "Batch file missing");
    if (read != LineRead::Line) {
      EndBatch(session);
      continue;
    }
    const std::string expanded = ExpandBatchLine(line, batch.Parameters, session.Environment);
    RunLine(session, expanded, true);
  }
}

void EndBatch(Session& session) {
  if (session.Batches.empty()) return;
  session.Echo = session.Batches.back().EchoBefore;
  session.Batches.pop_back();
}

void AskToTerminateBatch(Session& session) {
  if (session.Batches.empty()) return;
  console::Write("Terminate batch job (Y/N)?");
  for (;;) {
    const std::uint8_t key = console::ReadKey();
    if (key == 0) {
      console::ReadKey();  // the scan code of an extended key
      continue;
    }
    const char answer = Upper(std::string(1, static_cast<char>(key)))[0];
    if (answer != 'Y' && answer != 'N') continue;
    console::WriteLine(std::string(1, answer));
    if (answer == 'N') return;
    session.Echo = session.Batches.front().EchoBefore;
    session.Batches.clear();
    return;
  }
}

std::string Prompt() {
  const char letter = static_cast<char>('A' + dos::CurrentDrive());
  std::string directory;
  if (dos::GetCurrentDirectory(0, directory) != dos::kOk) return "Current drive is no longer valid>";
  return std::string(1, letter) + ":\\" + directory + ">";
}

std::string ErrorText(int dosError) {
  switch (dosError) {
    case dos::kFileNotFound: return "File not found";
    case dos::kPathNotFound: return "Path not found";
    case dos::kTooManyOpenFiles: return "Too many open files";
    case dos::kAccessDenied: return "Access denied";
    case dos::kNotEnoughMemory: return "Insufficient memory";
    case dos::kInvalidDrive: return "Invalid drive specification";
    case dos::kRemoveCurrentDirectory: return "Attempt to remove current directory";
    case dos::kWriteProtected: return "Write protect error";
    case dos::kNotReady: return "Not ready";
    case dos::kWriteFault: return "Write fault";
    case dos::kReadFault: return "Read fault";
    case dos::kSharingViolation: return "Sharing violation";
    case dos::kFileExists: return "File exists";
    default: return "General failure";
  }
}

}  // namespace command
