// COPY, as DOS 6.22's:
//
//   COPY [/A|/B] source [/A|/B] [+ source [/A|/B] [+ ...]] [target [/A|/B]] [/V] [/Y|/-Y]
//
// - One source to one target (a name, a directory, or a name with
//   wildcards that take the source's characters): the bytes, date and time.
//   Wildcards in the source copy each file that matches, named as it goes.
// - Sources joined with "+", or wildcards into one file, are joined into
//   the target (without one: into the first source, which the others are
//   appended to); the joined file is new, dated now. A target with
//   wildcards and joined sources joins each file of the first with those of
//   the same name that the others give ("COPY *.TXT+*.REF *.DOC").
// - /A and /B hold for the name before them and every name after, until the
//   next; before the first name, for all. An ASCII source is read up to its
//   first Ctrl-Z, an ASCII target gets one Ctrl-Z at its end; joining is
//   ASCII unless said otherwise, a single copy binary.
// - A target that exists is overwritten after "Overwrite NAME (Yes/No/All)?"
//   at the prompt; a batch file's COPY does not ask. COPYCMD may hold /Y or
//   /-Y; the line's own switch counts over it. /V is taken (the disks need
//   no read-back).
#include <algorithm>
#include <vector>

#include "platform/command/command_line.h"
#include "platform/command/commands.h"
#include "platform/command/file_commands.h"

namespace command {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::uint32_t kCopyBlock = 32768;
constexpr std::uint8_t kPlainFiles = 0;  // COPY takes no hidden or system files

enum class CopyMode : std::uint8_t { Unset, Ascii, Binary };

struct NamedFile {
  std::string Name;
  CopyMode Mode = CopyMode::Unset;
};

struct CopyLine {
  std::vector<NamedFile> Sources;
  bool Joined = false;     // a "+" joined sources
  bool HasTarget = false;
  NamedFile Target;
  int Ask = -1;            // /Y: 0, /-Y: 1, -1: neither
};

// The line's names, "+" and switches in order ("A+B" is three tokens).
std::vector<Argument> Tokens(const std::vector<Argument>& arguments) {
  std::vector<Argument> tokens;
  for (const Argument& argument : arguments) {
    if (argument.IsSwitch) {
      tokens.push_back(argument);
      continue;
    }
    std::string_view text = argument.Text;
    while (!text.empty()) {
      const std::size_t plus = text.find('+');
      if (plus != 0) tokens.push_back({std::string(text.substr(0, plus)), false});
      if (plus == std::string_view::npos) break;
      tokens.push_back({"+", false});
      text.remove_prefix(plus + 1);
    }
  }
  return tokens;
}

// False after DOS's message for a line that names too much or nothing.
bool ReadCopyLine(Session& session, const std::vector<Argument>& arguments, CopyLine& line) {
  CopyMode current = CopyMode::Unset;
  bool plus = false;
  NamedFile* last = nullptr;  // the name a switch after it belongs to
  const std::vector<Argument> tokens = Tokens(arguments);
  line.Sources.reserve(tokens.size());  // so that `last` stays valid
  for (const Argument& token : tokens) {
    if (token.IsSwitch) {
      if (token.Text == "A" || token.Text == "B") {
        current = token.Text == "A" ? CopyMode::Ascii : CopyMode::Binary;
        if (last != nullptr) last->Mode = current;
      } else if (token.Text == "Y" || token.Text == "-Y") {
        line.Ask = token.Text == "-Y" ? 1 : 0;
      }
      continue;
    }
    if (token.Text == "+") {
      plus = true;
      line.Joined = true;
      continue;
    }
    if (line.Sources.empty() || (plus && !line.HasTarget)) {
      line.Sources.push_back({token.Text, current});
      last = &line.Sources.back();
    } else if (!line.HasTarget) {
      line.HasTarget = true;
      line.Target = {token.Text, current};
      last = &line.Target;
    } else {
      WriteErrorLine(session, "Too many parameters - " + token.Text);
      return false;
    }
    plus = false;
  }
  if (line.Sources.empty()) {
    WriteErrorLine(session, "Required parameter missing");
    return false;
  }
  if (!line.HasTarget) line.Target.Mode = current;  // the target that is not named takes the mode at the end
  return true;
}

bool Ascii(CopyMode mode, bool joining) { return mode == CopyMode::Ascii || (mode == CopyMode::Unset && joining); }

// Whether COPY asks before it overwrites: at the prompt, not in a batch
// file; COPYCMD's /Y or /-Y over that, the line's switch over both.
bool AsksFirst(const Session& session, const CopyLine& line) {
  if (line.Ask >= 0) return line.Ask == 1;
  const std::string preset = Upper(TrimTrailingBlanks(SkipBlanks(Variable(session, "COPYCMD"))));
  if (preset == "/Y") return false;
  if (preset == "/-Y") return true;
  return session.Batches.empty();
}

// How a copy went.
struct Copied {
  int Error = dos::kOk;
  bool DiskFull = false;  // a write stored less than it was given
};

std::string CopyErrorText(const Copied& copied) {
  return copied.DiskFull ? "Insufficient disk space" : ErrorText(copied.Error);
}

void WriteAll(dos::File target, const char* bytes, std::uint32_t count, Copied& copied) {
  std::uint32_t written = 0;
  copied.Error = dos::WriteFile(target, bytes, count, written);
  if (copied.Error == dos::kOk && written < count) copied.DiskFull = true;
}

bool Failed(const Copied& copied) { return copied.Error != dos::kOk || copied.DiskFull; }

// Appends an open source's bytes (in ASCII mode those before its first
// Ctrl-Z) to the target.
void AppendBytes(Session& session, dos::File source, bool ascii, dos::File target, Copied& copied) {
  std::vector<char> block(kCopyBlock);
  while (!Failed(copied) && !CheckBreak(session)) {
    std::uint32_t got = 0;
    copied.Error = dos::ReadFile(source, block.data(), kCopyBlock, got);
    if (copied.Error != dos::kOk || got == 0) return;
    const char* end = ascii ? std::find(block.data(), block.data() + got, kCtrlZ) : block.data() + got;
    WriteAll(target, block.data(), static_cast<std::uint32_t>(end - block.data()), copied);
    if (end != block.data() + got) return;
  }
}

void AppendFile(Session& session, const std::string& from, bool ascii, dos::File target, Copied& copied) {
  dos::File source;
  copied.Error = dos::OpenFile(from, dos::Access::Read, source);
  if (copied.Error != dos::kOk) return;
  AppendBytes(session, source, ascii, target, copied);
  dos::CloseFile(source);
}

void EndAscii(bool ascii, dos::File target, Copied& copied) {
  if (ascii && !Failed(copied)) WriteAll(target, &kCtrlZ, 1, copied);
}

// One file into another, its date and time kept; a copy that fails is removed.
Copied CopyFile(Session& session, const std::string& from, bool fromAscii, const std::string& to, bool toAscii) {
  Copied copied;
  dos::File source;
  copied.Error = dos::OpenFile(from, dos::Access::Read, source);
  if (copied.Error != dos::kOk) return copied;
  dos::File target;
  copied.Error = dos::CreateFile(to, target);
  if (copied.Error != dos::kOk) {
    dos::CloseFile(source);
    return copied;
  }
  AppendBytes(session, source, fromAscii, target, copied);
  EndAscii(toAscii, target, copied);
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  if (!Failed(copied) && dos::GetFileDateTime(source, date, time) == dos::kOk) dos::SetFileDateTime(target, date, time);
  dos::CloseFile(source);
  const int closed = dos::CloseFile(target);
  if (copied.Error == dos::kOk) copied.Error = closed;
  if ((Failed(copied) || session.Interrupted) && DeviceName(to).empty()) dos::DeleteFile(to);
  return copied;
}

bool Exists(const std::string& path) {
  int error = dos::kOk;
  return !FindAll(path, kPlainFiles, error).empty();
}

// The files a source name stands for: those its wildcards match (with its
// drive and directory), or itself.
std::vector<std::string> Matches(const std::string& name) {
  if (!HasWildcards(name)) return {name};
  std::vector<std::string> files;
  int error = dos::kOk;
  for (const dos::SearchRecord& entry : FindAll(name, kPlainFiles, error)) {
    files.push_back(JoinPath(DirectoryPart(name), entry.Name));
  }
  return files;
}

// Asks before a target is overwritten: false to leave it (or after Ctrl+C).
bool MayOverwrite(Session& session, const std::string& target, bool& ask) {
  if (!ask || !Exists(target)) return true;
  const char answer = AskLine(session, "Overwrite " + Upper(target) + " (Yes/No/All)?", "YNA");
  if (answer == 'A') ask = false;
  return answer == 'Y' || answer == 'A';
}

// A source file to join, with how it is read.
struct Part {
  std::string Path;
  bool Ascii = true;
};

// Joins the parts into the target; the target may be the first part (then
// the others are appended to what it holds). Whether it was written.
bool Join(Session& session, const std::vector<Part>& parts, const std::string& target, bool targetAscii, bool& ask) {
  const std::string full = FullPath(target);
  const bool append = FullPath(parts.front().Path) == full;
  if (!append && !MayOverwrite(session, target, ask)) return false;
  // Appending: the joined bytes go to a new file beside the target, which
  // then takes its place, so that a failure leaves the target as it was.
  std::string written = target;
  dos::File out;
  int error = append ? CreateUniqueFile(DirectoryPart(full), written, out) : dos::CreateFile(target, out);
  if (error != dos::kOk) {
    WriteErrorLine(session, append ? ErrorText(error) : "File creation error");
    return false;
  }
  Copied copied;
  bool any = false;
  for (std::size_t i = 0; i < parts.size() && !Failed(copied) && !session.Interrupted; ++i) {
    const Part& part = parts[i];
    WriteLine(session, Upper(part.Path));
    if (i > 0 && FullPath(part.Path) == full) {
      WriteErrorLine(session, "Content of destination lost before copy");
      continue;
    }
    Copied read;
    AppendFile(session, part.Path, part.Ascii, out, read);
    if (read.Error == dos::kFileNotFound || read.Error == dos::kPathNotFound) continue;  // passed over
    copied = read;
    any = true;
  }
  EndAscii(targetAscii, out, copied);
  const int closed = dos::CloseFile(out);
  if (copied.Error == dos::kOk) copied.Error = closed;
  if (Failed(copied) || session.Interrupted || !any) {
    dos::DeleteFile(written);
    if (Failed(copied)) WriteErrorLine(session, CopyErrorText(copied));
    return false;
  }
  if (append && (error = dos::ReplaceFile(written, target)) != dos::kOk) {
    dos::DeleteFile(written);
    WriteErrorLine(session, ErrorText(error));
    return false;
  }
  return true;
}

// The parts of a joining line, each source's matches in order.
std::vector<Part> JoinedParts(const CopyLine& line) {
  std::vector<Part> parts;
  for (const NamedFile& source : line.Sources) {
    for (const std::string& file : Matches(source.Name)) parts.push_back({file, Ascii(source.Mode, true)});
  }
  return parts;
}

// Joining: into one target, or (a target with wildcards) one per file of
// the first source.
std::size_t JoinFiles(Session& session, const CopyLine& line, bool& ask) {
  const bool targetAscii = Ascii(line.Target.Mode, true);
  const std::string& targetName = line.Target.Name;
  if (line.HasTarget && HasWildcards(LastPart(targetName))) {
    std::size_t made = 0;
    for (const std::string& first : Matches(line.Sources.front().Name)) {
      const std::string name(LastPart(first));
      std::vector<Part> parts{{first, Ascii(line.Sources.front().Mode, true)}};
      for (std::size_t i = 1; i < line.Sources.size(); ++i) {
        const std::string& other = line.Sources[i].Name;
        const std::string file = JoinPath(DirectoryPart(other), ApplyWildcards(name, LastPart(other)));
        if (Exists(file)) parts.push_back({file, Ascii(line.Sources[i].Mode, true)});
      }
      const std::string target = JoinPath(DirectoryPart(targetName), ApplyWildcards(name, LastPart(targetName)));
      if (Join(session, parts, target, targetAscii, ask)) ++made;
      if (session.Interrupted) break;
    }
    return made;
  }
  const std::vector<Part> parts = JoinedParts(line);
  if (std::none_of(parts.begin(), parts.end(), [](const Part& part) { return Exists(part.Path); })) {
    WriteErrorLine(session, "File not found - " + line.Sources.front().Name);
    return 0;
  }
  std::string target = line.HasTarget ? targetName : std::string(LastPart(parts.front().Path));
  if (line.HasTarget && IsDirectory(targetName)) target = JoinPath(targetName, LastPart(parts.front().Path));
  return Join(session, parts, target, targetAscii, ask) ? 1 : 0;
}

// One source (its matches, each to its own target).
std::size_t CopyFiles(Session& session, const CopyLine& line, bool& ask) {
  const NamedFile& source = line.Sources.front();
  const std::string pattern = AsPattern(source.Name);
  const bool several = pattern != source.Name || HasWildcards(pattern);
  const std::string target = line.HasTarget ? line.Target.Name : "";
  const bool intoDirectory = target.empty() || IsDirectory(target);
  int error = dos::kOk;
  const std::vector<dos::SearchRecord> entries = FindAll(pattern, kPlainFiles, error);
  if (entries.empty()) WriteErrorLine(session, "File not found - " + source.Name);
  std::size_t copied = 0;
  for (const dos::SearchRecord& entry : entries) {
    if (session.Interrupted) break;
    const std::string from = JoinPath(DirectoryPart(pattern), entry.Name);
    const std::string to = intoDirectory ? JoinPath(target, entry.Name)
                                         : JoinPath(DirectoryPart(target), ApplyWildcards(entry.Name, LastPart(target)));
    if (several) WriteLine(session, Upper(from));
    if (FullPath(from) == FullPath(to)) {
      WriteErrorLine(session, "File cannot be copied onto itself");
      continue;
    }
    if (!MayOverwrite(session, to, ask)) {
      if (session.Interrupted) break;
      continue;
    }
    // A device is read as text (COPY CON ends at the Ctrl-Z typed).
    const bool fromAscii = Ascii(source.Mode, false) || (source.Mode == CopyMode::Unset && !DeviceName(from).empty());
    const Copied result = CopyFile(session, from, fromAscii, to, Ascii(line.Target.Mode, false));
    if (Failed(result)) {
      const std::string device = DeviceName(to);
      WriteErrorLine(session, CopyErrorText(result) + (device.empty() ? "" : " error writing device " + device));
      if (result.DiskFull) break;
      continue;
    }
    if (!session.Interrupted) ++copied;
  }
  return copied;
}

}  // namespace

void Copy(Session& session, const Invocation& invocation, Followup&) {
  CopyLine line;
  if (!ReadCopyLine(session, invocation.Arguments, line)) return;
  bool ask = AsksFirst(session, line);
  const bool intoOneFile = line.HasTarget && !HasWildcards(LastPart(line.Target.Name)) &&
                           !IsDirectory(line.Target.Name) && HasWildcards(line.Sources.front().Name);
  const std::size_t copied = line.Joined || intoOneFile ? JoinFiles(session, line, ask) : CopyFiles(session, line, ask);
  WriteLine(session, CountLine(copied, "copied"));
}

}  // namespace command
