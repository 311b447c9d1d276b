/*
 * Holds the state that commands share while they run: the environment, standard input and output
 * with their redirections, the stack of batch files, and the questions put to the user. Command
 * output passes through WriteHandle, which goes silent once Interrupted is set, so a command ends
 * quietly after Ctrl+C until RunLine clears the flag. Input comes from the console or from a
 * redirected handle, and the helpers ask which at each call, because a redirection swaps the
 * handle beneath them. StartRedirection and EndRedirection must be paired, and PushBatch and
 * EndBatch keep the echo state balanced in the same way.
 */
#include "platform/command/session.h"

#include <algorithm>
#include <cstdio>

#include "platform/console/console.h"

namespace command {
namespace {

constexpr std::uint8_t kCtrlC = 3;
// Lies outside 0 to 255, so no byte read from input can be mistaken for it.
constexpr int kEndOfInput = -1;
constexpr std::string_view kDefaultPrompt = "$P$G";

// Asks about the handle as it stands now, so the answer changes while a redirection is in force. A
// handle that cannot be queried counts as not being the console.
bool IsConsole(int handle) {
  dos::Device device = dos::Device::None;
  return dos::HandleDevice(dos::File{handle}, device) == dos::kOk && device == dos::Device::Con;
}

// A key that ends a question: the scan code of an extended key is passed over.
std::uint8_t ReadPlainKey() {
  for (;;) {
    const std::uint8_t key = console::ReadKey();
    if (key != 0) return key;
    // An extended key arrives as 0 and then its scan code. Left unread, the scan code would pass
    // for a plain key at the next call.
    console::ReadKey();
  }
}

// A key from standard input: the console's, or the next byte of what it
// is redirected to; kEndOfInput at its end.
int ReadInputKey() {
  if (IsConsole(dos::kStandardInput)) return ReadPlainKey();
  char key = 0;
  std::uint32_t got = 0;
  if (dos::ReadFile(dos::File{dos::kStandardInput}, &key, 1, got) != dos::kOk || got == 0) return kEndOfInput;
  // Without the cast through an unsigned byte, 0xFF could turn into -1 where char is signed and
  // look like the end of input.
  return static_cast<std::uint8_t>(key);
}

// A line from standard input: typed with the console's editing, or up to
// the next line end of what it is redirected to (shown, as DOS shows what
// it reads there); false at its end, or after Ctrl+C at the console.
bool ReadInputLine(Session& session, std::string& line) {
  if (IsConsole(dos::kStandardInput)) {
    line = console::ReadLine();
    return !console::BreakPressed();
  }
  line.clear();
  // Reading one byte at a time leaves whatever follows the line in the handle for the next reader,
  // which may be a program started by the command.
  for (int key = ReadInputKey(); key != kEndOfInput; key = ReadInputKey()) {
    if (key == kCtrlC) return false;
    if (key == '\r' || key == '\n') {
      // For "Y", CR, LF the CR ends the line and the LF stays unread; the next call meets it with
      // an empty line and skips it here. Blank lines in redirected input are therefore never
      // returned.
      if (line.empty()) continue;  // the LF of a CR LF, or an empty line
      WriteLine(session, line);
      return true;
    }
    line += static_cast<char>(key);
  }
  // The last line may lack a line end; it still counts as a line, and only the call after it
  // reports the end.
  if (!line.empty()) WriteLine(session, line);
  return !line.empty();
}

// Writes to a standard handle; a failure stops the command's output there
// with DOS's words.
void WriteHandle(Session& session, int handle, std::string_view text) {
  if (session.Interrupted || text.empty()) return;
  if (handle == dos::kStandardOutput && session.OutputFailed) return;
  std::uint32_t written = 0;
  const int error = dos::WriteFile(dos::File{handle}, text.data(), static_cast<std::uint32_t>(text.size()), written);
  if (error != dos::kOk && handle == dos::kStandardOutput) {
    // Set before the message is written, so that later output is dropped and the error appears
    // once. The message goes to standard error, whose own failures are not reported, so this
    // cannot recurse.
    session.OutputFailed = true;
    dos::Device device = dos::Device::None;
    dos::HandleDevice(dos::File{handle}, device);
    const std::string where(dos::DeviceName(device));
    WriteErrorLine(session, ErrorText(error) + (where.empty() ? "" : " error writing device " + where));
  }
  // With BREAK off, Ctrl+C is looked for only after writing to the console; with BREAK on, after
  // writing to a file or another device too.
  if (session.BreakOn || IsConsole(handle)) CheckBreak(session);
}

// "C:\SHOW1": the current drive and directory; DOS's words when the drive
// is gone.
std::string CurrentPath() {
  const char letter = static_cast<char>('A' + dos::CurrentDrive());
  std::string directory;
  if (dos::GetCurrentDirectory(0, directory) != dos::kOk) return "Current drive is no longer valid";
  return std::string(1, letter) + ":\\" + directory;
}

}  // namespace

std::string DateText(const dos::Date& date) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  char text[32];
  std::snprintf(text, sizeof text, "%s %02d-%02d-%04d", kDays[date.DayOfWeek % 7], date.Month, date.Day, date.Year);
  return text;
}

std::string TimeText(const dos::TimeOfDay& time, bool twelveHours) {
  // Hour 0 becomes 12 with "a", 12 stays 12 with "p", and 13 becomes 1 with "p".
  const int hour = twelveHours ? (time.Hour % 12 == 0 ? 12 : time.Hour % 12) : time.Hour;
  char text[32];
  std::snprintf(text, sizeof text, "%2d:%02d:%02d.%02d", hour, time.Minute, time.Second, time.Hundredths);
  return std::string(text) + (twelveHours ? (time.Hour < 12 ? "a" : "p") : "");
}

std::string VersionText() {
  const dos::Version version = dos::GetVersion();
  char text[32];
  std::snprintf(text, sizeof text, "MS-DOS Version %d.%02d", version.Major, version.Minor);
  return text;
}

void StartEnvironment(Session& session) { session.Environment = dos::Environment(); }

void SetVariable(Session& session, std::string_view name, std::string_view value) {
  // The "=" belongs to the comparison, so setting PATH leaves an entry such as "PATHS=..." alone.
  // Only the prefix is put in upper case, so an entry whose name has lower case letters is not
  // matched.
  const std::string prefix = Upper(name) + "=";
  std::vector<std::string>& environment = session.Environment;
  for (auto entry = environment.begin(); entry != environment.end(); ++entry) {
    if (entry->compare(0, prefix.size(), prefix) != 0) continue;
    if (value.empty()) {
      environment.erase(entry);
    } else {
      *entry = prefix + std::string(value);
    }
    // Erasing invalidates the iterator, so the loop must not go on after a match.
    return;
  }
  if (!value.empty()) environment.push_back(prefix + std::string(value));
}

std::string Variable(const Session& session, std::string_view name) {
  std::string value;
  FindVariable(session.Environment, name, value);
  return value;
}

// Once Interrupted is set this returns true without asking the console again, so "^C" is shown
// once for each interruption.
bool CheckBreak(Session& session) {
  if (session.Interrupted) return true;
  if (!console::BreakPressed()) return false;
  console::WriteLine("^C");
  session.Interrupted = true;
  return true;
}

void Interrupt(Session& session) { session.Interrupted = true; }

void Write(Session& session, std::string_view text) { WriteHandle(session, dos::kStandardOutput, text); }

void WriteLine(Session& session, std::string_view text) { Write(session, std::string(text) + "\r\n"); }

void WriteError(Session& session, std::string_view text) { WriteHandle(session, dos::kStandardError, text); }

void WriteErrorLine(Session& session, std::string_view text) { WriteError(session, std::string(text) + "\r\n"); }

void ShowCommand(Session& session, std::string_view text) {
  WriteLine(session);
  Write(session, PromptText(session));
  WriteLine(session, text);
}

namespace {

// Puts a file or device in a standard handle's place, keeping what was there.
int Replace(int handle, dos::File file, dos::File& saved) {
  // On success the caller owns the saved duplicate and must hand it to PutBack; on failure nothing
  // is left open.
  if (const int error = dos::DuplicateHandle(dos::File{handle}, saved)) return error;
  const int error = dos::ForceDuplicate(file, dos::File{handle});
  if (error != dos::kOk) dos::CloseFile(saved);
  return error;
}

void PutBack(int handle, dos::File& saved) {
  dos::ForceDuplicate(saved, dos::File{handle});
  dos::CloseFile(saved);
}

// The file a redirection's output goes to: made anew, or for ">>" opened at its end.
int OpenOutput(const std::string& name, bool append, dos::File& file) {
  // This starting value sends a plain ">" straight to CreateFile. With ">>" only a missing file
  // gets there; any other error is returned, so an existing file that cannot be opened or
  // positioned is not made anew.
  int error = dos::kFileNotFound;
  if (append) {
    error = dos::OpenFile(name, dos::Access::ReadWrite, file);
    std::uint32_t size = 0;
    if (error == dos::kOk && (dos::FileSize(file, size) != dos::kOk || dos::SeekFile(file, size) != dos::kOk)) {
      dos::CloseFile(file);
      error = dos::kAccessDenied;
    }
  }
  if (error == dos::kFileNotFound) error = dos::CreateFile(name, file);
  return error;
}

}  // namespace

bool StartRedirection(Session& session, const std::string& input, const std::string& output, bool append,
                      Redirection& redirection) {
  redirection = Redirection{};
  // Input is opened before output, so a command whose input file is missing does not touch its
  // output file.
  if (!input.empty()) {
    dos::File file;
    if (dos::OpenFile(input, dos::Access::Read, file) != dos::kOk) {
      WriteErrorLine(session, "File not found");
      return false;
    }
    redirection.Input = Replace(dos::kStandardInput, file, redirection.SavedInput) == dos::kOk;
    // The standard handle now has its own duplicate, so this one is no longer needed.
    dos::CloseFile(file);
  }
  if (!output.empty()) {
    dos::File file;
    if (OpenOutput(output, append, file) != dos::kOk) {
      // The input may already be replaced and has to be put back, since the caller does not call
      // EndRedirection after a failure.
      EndRedirection(session, redirection);
      WriteErrorLine(session, "File creation error");
      return false;
    }
    redirection.Output = Replace(dos::kStandardOutput, file, redirection.SavedOutput) == dos::kOk;
    dos::CloseFile(file);
  }
  session.OutputFailed = false;
  // The list keeps the address, so the caller's Redirection must neither move nor be destroyed
  // before EndRedirection.
  session.Redirections.push_back(&redirection);
  return true;
}

// May be called twice for the same redirection: CALL ends it early through
// EndInnermostRedirection, and RunRedirected ends it again afterwards. The cleared flags keep the
// second call from putting back handles that are already closed.
void EndRedirection(Session& session, Redirection& redirection) {
  if (redirection.Output) PutBack(dos::kStandardOutput, redirection.SavedOutput);
  if (redirection.Input) PutBack(dos::kStandardInput, redirection.SavedInput);
  redirection.Input = false;
  redirection.Output = false;
  session.OutputFailed = false;
  auto& active = session.Redirections;
  active.erase(std::remove(active.begin(), active.end(), &redirection), active.end());
}

void EndInnermostRedirection(Session& session) {
  if (!session.Redirections.empty()) EndRedirection(session, *session.Redirections.back());
}

bool PushBatch(Session& session, BatchFile batch, bool onTop) {
  // A batch file that replaces another leaves the depth unchanged; the new serial number is how
  // RunFollowup notices it.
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
    // The replacement inherits the echo state from before the batch file it replaces. If the
    // prompt had echo on, and A turns it off and starts B by name, the end of B turns echo on
    // again.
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
  // The outermost batch file holds the echo state from before any of them ran; the inner ones hold
  // states set by their callers.
  session.Echo = session.Batches.front().EchoBefore;
  session.Batches.clear();
}

void AskToTerminateBatch(Session& session) {
  if (session.Batches.empty()) return;
  // Question and answer go directly to the console, because a redirection may still be in force
  // when a program was interrupted.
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
  // The end of redirected input is a key too, so that nothing waits for ever.
  if (ReadInputKey() == kCtrlC) {
    console::WriteLine("^C");
    Interrupt(session);
    return false;
  }
  return true;
}

void WaitForKey(Session& session) {
  if (PressAnyKey(session)) WriteLine(session);
}

// Only the first character that is not a blank counts, in upper case, so " yes" gives 'Y' and the
// answers must be given in upper case. Any other line repeats the question; 0 means interrupted.
char AskLine(Session& session, std::string_view question, std::string_view answers) {
  while (!session.Interrupted) {
    Write(session, question);
    std::string line;
    if (!ReadInputLine(session, line)) {
      // Ctrl+C at the console showed "^C"; the end of redirected input answers as it would.
      if (!IsConsole(dos::kStandardInput)) console::WriteLine("^C");
      Interrupt(session);
      return 0;
    }
    const std::string answer = Upper(SkipBlanks(line));
    if (!answer.empty() && answers.find(answer.front()) != std::string_view::npos) return answer.front();
  }
  return 0;
}

bool ReadCommandLine(Session& session, std::size_t maxLength, std::string& line) {
  if (IsConsole(dos::kStandardInput)) {
    line = console::ReadLine(maxLength);
    // Ctrl+C is not an end of input here: at the console this returns true whatever was typed,
    // while redirected input gives false when it runs out.
    return true;
  }
  const bool read = ReadInputLine(session, line);
  // The excess is dropped, not kept for the next command line.
  if (line.size() > maxLength) line.resize(maxLength);
  return read;
}

bool AskText(Session& session, std::string_view question, std::string& answer) {
  if (session.Interrupted) return false;
  Write(session, question);
  if (ReadInputLine(session, answer)) return true;
  if (!IsConsole(dos::kStandardInput)) console::WriteLine("^C");
  Interrupt(session);
  return false;
}

char AskKey(Session& session, std::string_view question, std::string_view answers) {
  // Unlike AskLine, the question is shown once, and keys that are not among the answers are passed
  // over silently.
  Write(session, question);
  while (!session.Interrupted) {
    const int key = ReadInputKey();
    if (key == kCtrlC || key == kEndOfInput) {
      console::WriteLine("^C");
      Interrupt(session);
      return 0;
    }
    const char answer = Upper(std::string(1, static_cast<char>(key)))[0];
    if (answers.find(answer) == std::string_view::npos) continue;
    // The key is shown as typed, though the caller gets it in upper case.
    WriteLine(session, std::string(1, static_cast<char>(key)));
    return answer;
  }
  return 0;
}

std::string PromptText(const Session& session) {
  std::string text;
  // With the default prompt and the current directory C:\SHOW1 this gives "C:\SHOW1>".
  return ExpandPrompt(FindVariable(session.Environment, "PROMPT", text) ? text : kDefaultPrompt);
}

std::string ExpandPrompt(std::string_view text) {
  std::string prompt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      prompt += text[i];
      continue;
    }
    // Steps onto the code letter; a "$" at the very end has none and is dropped.
    if (++i == text.size()) break;
    switch (Upper(text.substr(i, 1))[0]) {
      case 'Q': prompt += '='; break;
      case '$': prompt += '$'; break;
      case 'T': prompt += TimeText(dos::GetTime(), false); break;
      case 'D': prompt += DateText(dos::GetDate()); break;
      case 'P': prompt += CurrentPath(); break;
      case 'V': prompt += VersionText(); break;
      case 'N': prompt += static_cast<char>('A' + dos::CurrentDrive()); break;
      case 'G': prompt += '>'; break;
      case 'L': prompt += '<'; break;
      case 'B': prompt += '|'; break;
      // Steps back, blanks the character and steps back again: the erasing happens on the screen,
      // while the string keeps the earlier character.
      case 'H': prompt += "\b \b"; break;
      case 'E': prompt += '\x1b'; break;
      case '_': prompt += "\r\n"; break;
      default: break;  // DOS passes over a code it does not know
    }
  }
  return prompt;
}

std::string ErrorText(int dosError) {
  struct Message {
    int Error;
    const char* Text;
  };
  static constexpr Message kMessages[] = {
      {dos::kFileNotFound, "File not found"},
      {dos::kPathNotFound, "Path not found"},
      {dos::kTooManyOpenFiles, "Too many open files"},
      {dos::kAccessDenied, "Access denied"},
      {dos::kNotEnoughMemory, "Insufficient memory"},
      {dos::kInvalidDrive, "Invalid drive specification"},
      {dos::kRemoveCurrentDirectory, "Attempt to remove current directory"},
      {dos::kWriteProtected, "Write protect error"},
      {dos::kNotReady, "Not ready"},
      {dos::kWriteFault, "Write fault"},
      {dos::kReadFault, "Read fault"},
      {dos::kSharingViolation, "Sharing violation"},
      {dos::kFileExists, "File exists"},
  };
  for (const Message& message : kMessages) {
    if (message.Error == dosError) return message.Text;
  }
  return "General failure";
}

}  // namespace command
