#include "platform/command/session.h"

#include <cstdio>

#include "platform/console/console.h"

namespace command {
namespace {

constexpr int kTabWidth = 8;
constexpr std::uint8_t kCtrlC = 3;
constexpr std::string_view kDefaultPrompt = "$P$G";

void WriteToScreen(std::string_view text) {
  for (std::size_t tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t')) {
    console::Write(text.substr(0, tab));
    console::Write(std::string(static_cast<std::size_t>(kTabWidth - (console::WhereX() - 1) % kTabWidth), ' '));
    text.remove_prefix(tab + 1);
  }
  console::Write(text);
}

// A key that ends a question: the scan code of an extended key is passed over.
std::uint8_t ReadPlainKey() {
  for (;;) {
    const std::uint8_t key = console::ReadKey();
    if (key != 0) return key;
    console::ReadKey();
  }
}

// "C:\SHOW1": the current drive and directory; DOS's words when the drive
// is gone.
std::string CurrentPath() {
  const char letter = static_cast<char>('A' + dos::CurrentDrive());
  std::string directory;
  if (dos::GetCurrentDirectory(0, directory) != dos::kOk) return "Current drive is no longer valid";
  return std::string(1, letter) + ":\\" + directory;
}

std::string TimeText() {
  const dos::TimeOfDay time = dos::GetTime();
  char text[16];
  std::snprintf(text, sizeof text, "%2d:%02d:%02d.%02d", time.Hour, time.Minute, time.Second, time.Hundredths);
  return text;
}

}  // namespace

std::string VersionText() {
  const dos::Version version = dos::GetVersion();
  char text[32];
  std::snprintf(text, sizeof text, "MS-DOS Version %d.%02d", version.Major, version.Minor);
  return text;
}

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

std::string Variable(const Session& session, std::string_view name) {
  std::string value;
  FindVariable(session.Environment, name, value);
  return value;
}

bool CheckBreak(Session& session) {
  if (session.Interrupted) return true;
  if (!console::BreakPressed()) return false;
  console::WriteLine("^C");
  session.Interrupted = true;
  return true;
}

void Interrupt(Session& session) { session.Interrupted = true; }

void Write(Session& session, std::string_view text) {
  if (session.Interrupted) return;
  const Output& output = session.Redirected;
  if (output.Discard) return;
  if (!output.ToFile) {
    WriteToScreen(text);
    CheckBreak(session);
    return;
  }
  std::uint32_t written = 0;
  dos::WriteFile(output.File, text.data(), static_cast<std::uint32_t>(text.size()), written);
  if (session.BreakOn) CheckBreak(session);
}

void WriteLine(Session& session, std::string_view text) {
  Write(session, std::string(text) + "\r\n");
}

void WriteError(Session& session, std::string_view text) {
  if (session.Interrupted) return;
  WriteToScreen(text);
  CheckBreak(session);
}

void WriteErrorLine(Session& session, std::string_view text) { WriteError(session, std::string(text) + "\r\n"); }

void ShowCommand(Session& session, std::string_view text) {
  WriteLine(session);
  Write(session, PromptText(session));
  WriteLine(session, text);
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
    WriteErrorLine(session, "File creation error");
    return false;
  }
  output.ToFile = true;
  return true;
}

void EndRedirection(Session& session) {
  if (session.Redirected.ToFile) dos::CloseFile(session.Redirected.File);
  session.Redirected = Output{};
}

bool PushBatch(Session& session, BatchFile batch, bool onTop) {
  batch.Serial = ++session.BatchesStarted;
  if (onTop || session.Batches.empty()) {
    if (session.Batches.size() >= kMaxBatchDepth) {
      WriteErrorLine(session, "Insufficient memory");
      EndAllBatches(session);
      return false;
    }
    batch.EchoBefore = session.Echo;
    session.Batches.push_back(std::move(batch));
  } else {
    batch.EchoBefore = session.Batches.back().EchoBefore;
    session.Batches.back() = std::move(batch);
  }
  return true;
}

void EndBatch(Session& session) {
  if (session.Batches.empty()) return;
  session.Echo = session.Batches.back().EchoBefore;
  session.Batches.pop_back();
}

void EndAllBatches(Session& session) {
  if (session.Batches.empty()) return;
  session.Echo = session.Batches.front().EchoBefore;
  session.Batches.clear();
}

void AskToTerminateBatch(Session& session) {
  if (session.Batches.empty()) return;
  console::Write("Terminate batch job (Y/N)?");
  for (;;) {
    const char answer = Upper(std::string(1, static_cast<char>(ReadPlainKey())))[0];
    if (answer != 'Y' && answer != 'N') continue;
    console::WriteLine(std::string(1, answer));
    if (answer == 'Y') EndAllBatches(session);
    return;
  }
}

bool PressAnyKey(Session& session) {
  Write(session, "Press any key to continue . . .");
  if (session.Interrupted) return false;
  if (ReadPlainKey() == kCtrlC) {
    console::WriteLine("^C");
    Interrupt(session);
    return false;
  }
  return true;
}

void WaitForKey(Session& session) {
  if (PressAnyKey(session)) WriteLine(session);
}

char AskLine(Session& session, std::string_view question, std::string_view answers) {
  while (!session.Interrupted) {
    Write(session, question);
    const std::string answer = Upper(SkipBlanks(console::ReadLine()));
    if (console::BreakPressed()) {
      Interrupt(session);  // the line showed "^C"
      return 0;
    }
    if (!answer.empty() && answers.find(answer.front()) != std::string_view::npos) return answer.front();
  }
  return 0;
}

char AskKey(Session& session, std::string_view question, std::string_view answers) {
  Write(session, question);
  while (!session.Interrupted) {
    const std::uint8_t key = ReadPlainKey();
    if (key == kCtrlC) {
      console::WriteLine("^C");
      Interrupt(session);
      return 0;
    }
    const char answer = Upper(std::string(1, static_cast<char>(key)))[0];
    if (answers.find(answer) == std::string_view::npos) continue;
    WriteLine(session, std::string(1, static_cast<char>(key)));
    return answer;
  }
  return 0;
}

std::string PromptText(const Session& session) {
  std::string text;
  return ExpandPrompt(FindVariable(session.Environment, "PROMPT", text) ? text : kDefaultPrompt);
}

std::string ExpandPrompt(std::string_view text) {
  std::string prompt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      prompt += text[i];
      continue;
    }
    if (++i == text.size()) break;
    switch (Upper(text.substr(i, 1))[0]) {
      case 'Q': prompt += '='; break;
      case '$': prompt += '$'; break;
      case 'T': prompt += TimeText(); break;
      case 'P': prompt += CurrentPath(); break;
      case 'V': prompt += VersionText(); break;
      case 'N': prompt += static_cast<char>('A' + dos::CurrentDrive()); break;
      case 'G': prompt += '>'; break;
      case 'L': prompt += '<'; break;
      case 'B': prompt += '|'; break;
      case 'H': prompt += "\b \b"; break;
      case 'E': prompt += '\x1b'; break;
      case '_': prompt += "\r\n"; break;
      default: break;  // DOS passes over a code it does not know
    }
  }
  return prompt;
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
