// The built-in commands on files and directories: DIR, DEL, TYPE, COPY,
// REN, MD and RD, with DOS 6.22's formats and messages.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/command/commands.h"
#include "platform/command/command_line.h"
#include "platform/command/file_commands.h"
#include "platform/console.h"
#include "platform/dos_names.h"

namespace command {
namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint32_t kCopyBlock = 32768;
constexpr int kWideColumns = 5;      // DIR /W: names in a row
constexpr std::size_t kWideWidth = 16;  // and the columns they stand in
// Attributes of what DIR lists, DEL and COPY take: directories (for DIR),
// never hidden or system files.
constexpr std::uint8_t kListed = dos::kDirectory;
constexpr std::uint8_t kPlainFiles = 0;

std::string PadLeft(std::string_view text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + std::string(text);
}

std::string PadRight(std::string_view text, std::size_t width) {
  return std::string(text) + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string CountLine(std::size_t count, std::string_view what) {
  return PadLeft(std::to_string(count), 9) + " file(s) " + std::string(what);
}

// One argument, or DOS's message: none, or more than one.
bool OneArgument(Session& session, const std::vector<std::string>& words, std::string& argument) {
  if (words.empty()) {
    WriteLine(session, "Required parameter missing");
    return false;
  }
  if (words.size() > 1) {
    WriteLine(session, "Too many parameters - " + words[1]);
    return false;
  }
  argument = words.front();
  return true;
}

// A directory named as such: its entries are "*.*" in it.
std::string AsPattern(std::string_view path) {
  if (!HasWildcards(path) && IsDirectory(path)) return JoinPath(path, "*.*");
  return std::string(path);
}

bool MatchesEveryFile(std::string_view pattern) {
  return dos_names::PatternForm(LastPart(pattern)).find_first_not_of('?') == std::string::npos;
}

// Copies a file's bytes, date and time; a copy that does not fit is removed.
int CopyFile(const std::string& from, const std::string& to) {
  dos::File source;
  if (const int error = dos::OpenFile(from, dos::Access::Read, source)) return error;
  dos::File target;
  if (const int error = dos::CreateFile(to, target)) {
    dos::CloseFile(source);
    return error;
  }
  std::vector<std::uint8_t> block(kCopyBlock);
  int error = dos::kOk;
  for (;;) {
    std::uint32_t got = 0;
    std::uint32_t written = 0;
    error = dos::ReadFile(source, block.data(), kCopyBlock, got);
    if (error != dos::kOk || got == 0) break;
    error = dos::WriteFile(target, block.data(), got, written);
    if (error == dos::kOk && written < got) error = dos::kWriteFault;  // the disk is full
    if (error != dos::kOk) break;
  }
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  if (error == dos::kOk && dos::GetFileDateTime(source, date, time) == dos::kOk) {
    dos::SetFileDateTime(target, date, time);
  }
  dos::CloseFile(source);
  const int closed = dos::CloseFile(target);
  if (error == dos::kOk) error = closed;
  if (error != dos::kOk) dos::DeleteFile(to);
  return error;
}

std::string CopyErrorText(int error) { return error == dos::kWriteFault ? "Insufficient disk space" : ErrorText(error); }

std::string VolumeLine(char letter) {
  int error = dos::kOk;
  for (const dos::SearchRecord& entry : FindAll(std::string(1, letter) + ":\\*.*", dos::kVolumeLabel, error)) {
    if ((entry.Attribute & dos::kVolumeLabel) == 0) continue;
    std::string label = entry.Name;
    if (const std::size_t dot = label.find('.'); dot != std::string::npos) label.erase(dot, 1);
    return std::string(" Volume in drive ") + letter + " is " + label;
  }
  return std::string(" Volume in drive ") + letter + " has no label";
}

void ListWide(Session& session, const std::vector<dos::SearchRecord>& entries) {
  int column = 0;
  for (const dos::SearchRecord& entry : entries) {
    const std::string name = WideName(entry);
    if (++column == kWideColumns) {
      WriteLine(session, name);
      column = 0;
    } else {
      Write(session, PadRight(name, kWideWidth));
    }
  }
  if (column != 0) WriteLine(session);
}

}  // namespace

std::vector<dos::SearchRecord> FindAll(std::string_view pattern, std::uint8_t attributes, int& error) {
  std::vector<dos::SearchRecord> entries;
  dos::SearchRecord record;
  error = dos::FindFirst(pattern, attributes, record);
  for (int next = error; next == dos::kOk; next = dos::FindNext(record)) entries.push_back(record);
  return entries;
}

bool IsDirectory(std::string_view path) {
  int error = dos::kOk;
  FindAll(JoinPath(path, "*.*"), dos::kDirectory | dos::kHidden | dos::kSystem, error);
  return error == dos::kOk || error == dos::kNoMoreFiles;
}

std::string FullPath(std::string_view path) {
  dos_names::CurrentDirectories current;
  current.Drive = dos::CurrentDrive();
  int drive = current.Drive;
  if (path.size() >= 2 && path[1] == ':') drive = Upper(path.substr(0, 1))[0] - 'A';
  std::string directory;
  if (drive < 0 || drive >= 26 || dos::GetCurrentDirectory(static_cast<std::uint8_t>(drive + 1), directory)) return "";
  std::string_view rest = directory;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\\');
    current.Directory[drive].emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  }
  dos_names::CanonicalPath canonical;
  if (dos_names::Canonicalise(path, current, true, canonical) != dos::kOk) return "";
  std::string full = std::string(1, static_cast<char>('A' + canonical.Drive)) + ":";
  for (const std::string& part : canonical.Parts) full += "\\" + Upper(part);
  return canonical.Parts.empty() ? full + "\\" : full;
}

std::string GroupedNumber(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string DirLine(const dos::SearchRecord& entry) {
  const std::string_view name = entry.Name;
  const std::size_t dot = name == "." || name == ".." ? std::string_view::npos : name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  const std::string size = (entry.Attribute & dos::kDirectory) != 0 ? PadRight(" <DIR>", 14)
                                                                     : PadLeft(GroupedNumber(entry.Size), 14);
  const int hour = entry.Time >> 11;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, " %02d-%02d-%02d  %2d:%02d%c", (entry.Date >> 5) & 0x0F, entry.Date & 0x1F,
                (1980 + (entry.Date >> 9)) % 100, hour % 12 == 0 ? 12 : hour % 12, (entry.Time >> 5) & 0x3F,
                hour < 12 ? 'a' : 'p');
  return PadRight(base, 8) + " " + PadRight(extension, 3) + size + stamp;
}

std::string WideName(const dos::SearchRecord& entry) {
  return (entry.Attribute & dos::kDirectory) != 0 ? "[" + std::string(entry.Name) + "]" : std::string(entry.Name);
}

std::string ApplyWildcards(std::string_view source, std::string_view target) {
  const std::string from = dos_names::PatternForm(source);
  const std::string pattern = dos_names::PatternForm(target);
  std::string made;
  for (std::size_t i = 0; i < pattern.size(); ++i) made += pattern[i] == '?' ? from[i] : pattern[i];
  const std::string base(TrimTrailingBlanks(std::string_view(made).substr(0, 8)));
  const std::string extension(TrimTrailingBlanks(std::string_view(made).substr(8)));
  return extension.empty() ? base : base + "." + extension;
}

// DIR [path] [/W]: the volume, the directory, its entries (not hidden or
// system ones) and the counts; "File not found" when nothing matches.
void Dir(Session& session, const Invocation& invocation, Followup&) {
  const std::vector<std::string> words = Words(invocation);
  if (words.size() > 1) {
    WriteLine(session, "Too many parameters - " + words[1]);
    return;
  }
  std::string pattern = words.empty() ? "*.*" : AsPattern(words.front());
  if (!HasWildcards(LastPart(pattern)) && LastPart(pattern).find('.') == std::string_view::npos) pattern += ".*";
  const std::string directory = FullPath(DirectoryPart(pattern));
  if (directory.empty() || dos::FreeSpace(static_cast<std::uint8_t>(directory[0] - 'A' + 1)) < 0) {
    WriteLine(session, "Invalid drive specification");
    return;
  }
  WriteLine(session);
  WriteLine(session, VolumeLine(directory[0]));
  WriteLine(session, " Directory of " + directory);
  WriteLine(session);
  int error = dos::kOk;
  const std::vector<dos::SearchRecord> entries = FindAll(pattern, kListed, error);
  if (entries.empty()) {
    WriteLine(session, "File not found");
    return;
  }
  std::uint64_t bytes = 0;
  for (const dos::SearchRecord& entry : entries) bytes += entry.Size;
  if (!HasSwitch(invocation, "W")) {
    for (const dos::SearchRecord& entry : entries) WriteLine(session, DirLine(entry));
  } else {
    ListWide(session, entries);
  }
  const std::int32_t free = dos::FreeSpace(static_cast<std::uint8_t>(directory[0] - 'A' + 1));
  WriteLine(session, CountLine(entries.size(), PadLeft(GroupedNumber(bytes), 14) + " bytes"));
  WriteLine(session, PadLeft(GroupedNumber(static_cast<std::uint64_t>(free)), 32) + " bytes free");
}

// DEL name: the files that match (a directory: every file in it); DOS asks
// before it deletes every file of a directory.
void Del(Session& session, const Invocation& invocation, Followup&) {
  std::string target;
  if (!OneArgument(session, Words(invocation), target)) return;
  const std::string pattern = AsPattern(target);
  if (MatchesEveryFile(pattern)) {
    WriteLine(session, "All files in directory will be deleted!");
    if (AskLine(session, "Are you sure (Y/N)?", "YN") != 'Y') return;
  }
  int error = dos::kOk;
  const std::vector<dos::SearchRecord> entries = FindAll(pattern, kPlainFiles, error);
  if (entries.empty()) {
    WriteLine(session, error == dos::kPathNotFound || error == dos::kInvalidDrive ? ErrorText(error) : "File not found");
    return;
  }
  for (const dos::SearchRecord& entry : entries) {
    if (const int failed = dos::DeleteFile(JoinPath(DirectoryPart(pattern), entry.Name))) {
      WriteLine(session, ErrorText(failed));
    }
  }
}

// TYPE name: the file's text, up to a Ctrl-Z.
void Type(Session& session, const Invocation& invocation, Followup&) {
  std::string name;
  if (!OneArgument(session, SplitArguments(invocation.Tail), name)) return;
  dos::File file;
  if (const int error = dos::OpenFile(name, dos::Access::Read, file)) {
    WriteLine(session, ErrorText(error));
    return;
  }
  std::vector<char> block(kCopyBlock);
  for (;;) {
    std::uint32_t got = 0;
    if (dos::ReadFile(file, block.data(), kCopyBlock, got) != dos::kOk || got == 0) break;
    const std::string_view text(block.data(), got);
    const std::size_t end = text.find(static_cast<char>(kCtrlZ));
    Write(session, text.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  dos::CloseFile(file);
}

// COPY source [target]: files (wildcards, or every file of a directory)
// into a directory or under a name (wildcards in it take the source's
// characters). At the prompt DOS asks before it overwrites a file, in a
// batch file it does not; /Y never asks, /-Y always.
void Copy(Session& session, const Invocation& invocation, Followup&) {
  const std::vector<std::string> words = Words(invocation);
  if (words.empty()) {
    WriteLine(session, "Required parameter missing");
    return;
  }
  if (words.size() > 2) {
    WriteLine(session, "Too many parameters - " + words[2]);
    return;
  }
  bool ask = HasSwitch(invocation, "-Y") || (session.Batches.empty() && !HasSwitch(invocation, "Y"));
  const std::string pattern = AsPattern(words[0]);
  const std::string target = words.size() > 1 ? words[1] : "";
  const bool intoDirectory = target.empty() || IsDirectory(target);
  const bool several = pattern != words[0] || HasWildcards(pattern);
  if (several && !intoDirectory && !HasWildcards(LastPart(target))) {
    WriteLine(session, "Files are not joined into one here: name a directory as the target");
    WriteLine(session, CountLine(0, "copied"));
    return;
  }
  int error = dos::kOk;
  const std::vector<dos::SearchRecord> entries = FindAll(pattern, kPlainFiles, error);
  if (entries.empty()) WriteLine(session, "File not found - " + words[0]);
  std::size_t copied = 0;
  for (const dos::SearchRecord& entry : entries) {
    const std::string from = JoinPath(DirectoryPart(pattern), entry.Name);
    const std::string to = intoDirectory ? JoinPath(target, entry.Name)
                                         : JoinPath(DirectoryPart(target), ApplyWildcards(entry.Name, LastPart(target)));
    if (several) WriteLine(session, Upper(from));
    if (FullPath(from) == FullPath(to)) {
      WriteLine(session, "File cannot be copied onto itself");
      continue;
    }
    int found = dos::kOk;
    if (ask && !FindAll(to, kPlainFiles, found).empty()) {
      const char answer = AskLine(session, "Overwrite " + Upper(to) + " (Yes/No/All)?", "YNA");
      if (answer == 0) break;
      if (answer == 'N') continue;
      ask = answer != 'A';
    }
    if (const int failed = CopyFile(from, to)) {
      WriteLine(session, CopyErrorText(failed));
      if (failed == dos::kWriteFault) break;
      continue;
    }
    ++copied;
  }
  WriteLine(session, CountLine(copied, "copied"));
}

// REN name newname: files in their own directory; wildcards in both.
void Ren(Session& session, const Invocation& invocation, Followup&) {
  const std::vector<std::string> words = SplitArguments(invocation.Tail);
  if (words.size() < 2) {
    WriteLine(session, "Required parameter missing");
    return;
  }
  if (words.size() > 2) {
    WriteLine(session, "Too many parameters - " + words[2]);
    return;
  }
  if (!DirectoryPart(words[1]).empty()) {
    WriteLine(session, "Invalid parameter");
    return;
  }
  int error = dos::kOk;
  const std::vector<dos::SearchRecord> entries = FindAll(words[0], kPlainFiles, error);
  if (entries.empty()) WriteLine(session, "Duplicate file name or file not found");
  for (const dos::SearchRecord& entry : entries) {
    const std::string from = JoinPath(DirectoryPart(words[0]), entry.Name);
    const std::string to = JoinPath(DirectoryPart(words[0]), ApplyWildcards(entry.Name, words[1]));
    // DOS says the same for every failure; a name that is taken is never replaced.
    if (dos::RenameFile(from, to) != dos::kOk) WriteLine(session, "Duplicate file name or file not found");
  }
}

void Md(Session& session, const Invocation& invocation, Followup&) {
  std::string name;
  if (!OneArgument(session, SplitArguments(invocation.Tail), name)) return;
  if (dos::MakeDirectory(name) != dos::kOk) WriteLine(session, "Unable to create directory");
}

void Rd(Session& session, const Invocation& invocation, Followup&) {
  std::string name;
  if (!OneArgument(session, SplitArguments(invocation.Tail), name)) return;
  const std::string full = FullPath(name);
  if (!full.empty() && full == FullPath(full.substr(0, 2))) {
    WriteLine(session, "Attempt to remove current directory - " + name);
    return;
  }
  if (dos::RemoveDirectory(name) != dos::kOk) {
    WriteLine(session, "Invalid path, not directory,");
    WriteLine(session, "or directory not empty");
  }
}

}  // namespace command
