#include "platform/command/session.h"

#include "platform/console.h"

namespace command {
namespace {

constexpr int kTabWidth = 8;
constexpr std::uint8_t kCtrlC = 3;

// The device that a redirection names ("NUL", "C:\NUL.TXT"), or "".
std::string DeviceName(std::string_view path) {
  std::string name = Upper(LastPart(path));
  name = name.substr(0, name.find('.'));
  for (const char* device : {"NUL", "CON", "PRN", "AUX", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"}) {
    if (name == device) return name;
  }
  return "";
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

void WaitForKey(Session& session) {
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

char AskLine(Session& session, std::string_view question, std::string_view answers) {
  for (;;) {
    console::Write(question);
    const std::string answer = Upper(SkipBlanks(console::ReadLine()));
    if (console::BreakPressed()) {
      AskToTerminateBatch(session);
      return 0;
    }
    if (!answer.empty() && answers.find(answer.front()) != std::string_view::npos) return answer.front();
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
