// DIR, with DOS 6.22's switches and formats, and VOL.
//
// DIR [path] [/P] [/W] [/B] [/S] [/L] [/A[:]attributes] [/O[:]order] [/C]:
// the switches in DIRCMD come first, those typed after them (so "/-W"
// undoes a DIRCMD's "/W"). Entries come in the order of the directory
// search unless /O sorts them; hidden and system entries only with /A.
// Drives are never compressed, so /C and /CH list as DIR does.
#include <algorithm>

#include "platform/command/command_line.h"
#include "platform/command/commands.h"
#include "platform/command/file_commands.h"
#include "platform/console/console.h"

namespace command {
namespace {

constexpr int kWideColumns = 5;         // DIR /W: names in a row
constexpr std::size_t kWideWidth = 16;  // and the columns they stand in
constexpr int kPageLines = console::kRows - 2;  // DIR /P: lines shown before it waits
constexpr std::string_view kAttributeLetters = "DHSRA";
constexpr std::string_view kOrderLetters = "NESDG";
constexpr std::string_view kDefaultOrder = "GN";  // /O alone: directories first, then by name

struct DirOptions {
  bool Pause = false;           // /P
  bool Wide = false;            // /W
  bool Bare = false;            // /B
  bool Subdirectories = false;  // /S
  bool Lower = false;           // /L
  bool AnyAttributes = false;   // /A: hidden and system entries too
  std::string Attributes;       // /A's letters; "-" before one that must be clear
  std::string Order;            // /O's letters; "-" before one that reverses; "" unsorted
};

// Letters of /A or /O: each one of `allowed`, a "-" only before one.
bool ValidLetters(std::string_view letters, std::string_view allowed) {
  for (std::size_t i = 0; i < letters.size(); ++i) {
    if (letters[i] == '-' && i + 1 < letters.size() && letters[i + 1] != '-') continue;
    if (allowed.find(letters[i]) == std::string_view::npos) return false;
  }
  return true;
}

std::string_view SwitchLetters(std::string_view name) {
  name.remove_prefix(1);
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  return name;
}

// One switch (upper case, without "/"); false for letters /A or /O does not take.
bool ApplySwitch(DirOptions& options, const std::string& name) {
  struct Flag {
    const char* Name;
    bool DirOptions::*Field;
  };
  static constexpr Flag kFlags[] = {
      {"P", &DirOptions::Pause}, {"W", &DirOptions::Wide},  {"B", &DirOptions::Bare},
      {"S", &DirOptions::Subdirectories}, {"L", &DirOptions::Lower},
  };
  for (const Flag& flag : kFlags) {
    if (name == flag.Name) options.*flag.Field = true;
    if (name == std::string("-") + flag.Name) options.*flag.Field = false;
  }
  if (name == "-A") {
    options.AnyAttributes = false;
    options.Attributes.clear();
  } else if (name == "-O") {
    options.Order.clear();
  } else if (name.front() == 'A') {
    const std::string_view letters = SwitchLetters(name);
    if (!ValidLetters(letters, kAttributeLetters)) return false;
    options.AnyAttributes = true;
    options.Attributes = letters;
  } else if (name.front() == 'O') {
    const std::string_view letters = SwitchLetters(name);
    if (!ValidLetters(letters, kOrderLetters)) return false;
    options.Order = letters.empty() ? kDefaultOrder : letters;
  }
  return true;
}

std::uint8_t AttributeBit(char letter) {
  switch (letter) {
    case 'D': return dos::kDirectory;
    case 'H': return dos::kHidden;
    case 'S': return dos::kSystem;
    case 'R': return dos::kReadOnly;
    default: return dos::kArchive;
  }
}

bool Admitted(const dos::SearchRecord& entry, const DirOptions& options) {
  if (!options.AnyAttributes) return (entry.Attribute & (dos::kHidden | dos::kSystem)) == 0;
  bool clear = false;
  for (const char letter : options.Attributes) {
    if (letter == '-') {
      clear = true;
      continue;
    }
    if (((entry.Attribute & AttributeBit(letter)) != 0) == clear) return false;
    clear = false;
  }
  return true;
}

bool IsDirectoryEntry(const dos::SearchRecord& entry) { return (entry.Attribute & dos::kDirectory) != 0; }

bool IsDotEntry(const dos::SearchRecord& entry) {
  return std::string_view(entry.Name) == "." || std::string_view(entry.Name) == "..";
}

// A name's base and extension ("." and ".." are all base).
std::string_view BaseName(const dos::SearchRecord& entry) {
  const std::string_view name = entry.Name;
  return IsDotEntry(entry) ? name : name.substr(0, name.find('.'));
}

std::string_view ExtensionName(const dos::SearchRecord& entry) {
  const std::string_view name = entry.Name;
  const std::size_t dot = name.find('.');
  return IsDotEntry(entry) || dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

template <typename T>
int Compared(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBy(const dos::SearchRecord& a, const dos::SearchRecord& b, char key) {
  switch (key) {
    case 'N': return Compared(BaseName(a), BaseName(b));
    case 'E': return Compared(ExtensionName(a), ExtensionName(b));
    case 'S': return Compared(a.Size, b.Size);
    case 'D': return Compared((std::uint32_t{a.Date} << 16) | a.Time, (std::uint32_t{b.Date} << 16) | b.Time);
    default: return Compared(!IsDirectoryEntry(a), !IsDirectoryEntry(b));  // G: directories first
  }
}

void Sort(std::vector<dos::SearchRecord>& entries, std::string_view order) {
  if (order.empty()) return;
  std::stable_sort(entries.begin(), entries.end(), [order](const dos::SearchRecord& a, const dos::SearchRecord& b) {
    bool reversed = false;
    for (const char key : order) {
      if (key == '-') {
        reversed = true;
        continue;
      }
      const int result = CompareBy(a, b, key);
      if (result != 0) return reversed ? result > 0 : result < 0;
      reversed = false;
    }
    return false;
  });
}

std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// DIR's output, with /P's wait after each screenful.
struct Pager {
  bool On = false;
  int Lines = 0;
  std::string Directory;  // the directory being listed, named after the wait
};

void PageLine(Session& session, Pager& pager, std::string_view text) {
  if (session.Interrupted) return;
  if (pager.On && pager.Lines >= kPageLines) {
    if (!PressAnyKey(session)) return;
    WriteLine(session);
    WriteLine(session, "(continuing " + pager.Directory + ")");
    pager.Lines = 1;
  }
  WriteLine(session, text);
  ++pager.Lines;
}

struct Totals {
  std::size_t Files = 0;
  std::uint64_t Bytes = 0;
};

std::string BytesLine(const Totals& totals) {
  return CountLine(totals.Files, PadLeft(GroupedNumber(totals.Bytes), 14) + " bytes");
}

// The entries of one directory that DIR lists, in their order.
std::vector<dos::SearchRecord> Entries(const std::string& directory, std::string_view name, const DirOptions& options) {
  const std::uint8_t mask = options.AnyAttributes ? dos::kDirectory | dos::kHidden | dos::kSystem : dos::kDirectory;
  int error = dos::kOk;
  std::vector<dos::SearchRecord> entries;
  for (const dos::SearchRecord& entry : FindAll(JoinPath(directory, name), mask, error)) {
    if (Admitted(entry, options) && !(options.Bare && IsDotEntry(entry))) entries.push_back(entry);
  }
  Sort(entries, options.Order);
  return entries;
}

// The subdirectories that /S goes into, in the search's order: those DOS
// can reach, whose path from the root's backslash on has at most 64
// characters (a link that leads back up ends there too).
std::vector<std::string> Subdirectories(const std::string& directory, const DirOptions& options) {
  constexpr std::size_t kLongestPath = 64;
  const std::uint8_t mask = options.AnyAttributes ? dos::kDirectory | dos::kHidden | dos::kSystem : dos::kDirectory;
  int error = dos::kOk;
  std::vector<std::string> directories;
  for (const dos::SearchRecord& entry : FindAll(JoinPath(directory, "*.*"), mask, error)) {
    const std::string path = JoinPath(directory, entry.Name);
    if (IsDirectoryEntry(entry) && !IsDotEntry(entry) && path.size() - 2 <= kLongestPath) directories.push_back(path);
  }
  return directories;
}

void ListWide(Session& session, Pager& pager, const std::vector<dos::SearchRecord>& entries, bool lower) {
  std::string row;
  int column = 0;
  for (const dos::SearchRecord& entry : entries) {
    const std::string name = lower ? Lowered(WideName(entry)) : WideName(entry);
    if (++column == kWideColumns) {
      PageLine(session, pager, row + name);
      row.clear();
      column = 0;
    } else {
      row += PadRight(name, kWideWidth);
    }
  }
  if (column != 0) PageLine(session, pager, row);
}

// Lists one directory's entries that match the name; with showEmpty its
// heading stands even when it has none. Whether it had any.
bool ListDirectory(Session& session, const DirOptions& options, const std::string& directory, std::string_view name,
                   bool showEmpty, Pager& pager, Totals& totals) {
  const std::vector<dos::SearchRecord> entries = Entries(directory, name, options);
  if (entries.empty() && !showEmpty) return false;
  pager.Directory = directory;
  if (!options.Bare) {
    PageLine(session, pager, " Directory of " + directory);
    PageLine(session, pager, "");
  }
  if (entries.empty()) return false;
  Totals here;
  for (const dos::SearchRecord& entry : entries) {
    ++here.Files;
    here.Bytes += entry.Size;
  }
  if (options.Bare) {
    for (const dos::SearchRecord& entry : entries) {
      const std::string text = options.Subdirectories ? JoinPath(directory, entry.Name) : std::string(entry.Name);
      PageLine(session, pager, options.Lower ? Lowered(text) : text);
    }
  } else if (options.Wide) {
    ListWide(session, pager, entries, options.Lower);
  } else {
    for (const dos::SearchRecord& entry : entries) {
      const std::string line = DirLine(entry);
      PageLine(session, pager, options.Lower ? Lowered(line.substr(0, 12)) + line.substr(12) : line);
    }
  }
  if (!options.Bare) {
    PageLine(session, pager, BytesLine(here));
    if (options.Subdirectories) PageLine(session, pager, "");
  }
  totals.Files += here.Files;
  totals.Bytes += here.Bytes;
  return true;
}

// The options from DIRCMD and the line, and the line's words; false after
// DOS's message.
bool ReadOptions(Session& session, const Invocation& invocation, DirOptions& options, std::vector<std::string>& words) {
  std::vector<Argument> preset;
  const std::string fromEnvironment = Variable(session, "DIRCMD");
  const bool presetValid = ParseArguments(session, *FindBuiltin("DIR"), fromEnvironment, preset);
  for (const Argument& argument : preset) {
    if (argument.IsSwitch && !ApplySwitch(options, argument.Text)) {
      WriteErrorLine(session, "Parameter format not correct - /" + argument.Text);
      return false;
    }
  }
  if (!presetValid) {
    WriteErrorLine(session, "(Error occurred in environment variable)");
    return false;
  }
  for (const Argument& argument : invocation.Arguments) {
    if (!argument.IsSwitch) {
      words.push_back(argument.Text);
    } else if (!ApplySwitch(options, argument.Text)) {
      WriteErrorLine(session, "Parameter format not correct - /" + argument.Text);
      return false;
    }
  }
  return true;
}

// What DIR lists of a word: a directory's entries, a name without an
// extension as NAME.*, ".TXT" as *.TXT.
std::string ListedPattern(const std::vector<std::string>& words) {
  std::string pattern = words.empty() ? "*.*" : AsPattern(words.front());
  const std::string last(LastPart(pattern));
  if (last.size() > 1 && last.front() == '.' && last != "..") {
    pattern = std::string(DirectoryPart(pattern)) + "*" + last;
  } else if (!HasWildcards(last) && last.find('.') == std::string::npos) {
    pattern += ".*";
  }
  return pattern;
}

}  // namespace

void Dir(Session& session, const Invocation& invocation, Followup&) {
  DirOptions options;
  std::vector<std::string> words;
  if (!ReadOptions(session, invocation, options, words)) return;
  if (words.size() > 1) {
    WriteErrorLine(session, "Too many parameters - " + words[1]);
    return;
  }
  const std::string pattern = ListedPattern(words);
  const std::string directory = FullPath(DirectoryPart(pattern));
  const auto drive = static_cast<std::uint8_t>(directory.empty() ? 0 : directory[0] - 'A' + 1);
  if (directory.empty() || dos::FreeSpace(drive) < 0) {
    WriteErrorLine(session, "Invalid drive specification");
    return;
  }
  const std::string name(LastPart(pattern));
  Pager pager;
  pager.On = options.Pause;
  if (!options.Bare) {
    PageLine(session, pager, "");
    for (const std::string& line : VolumeLines(directory[0])) PageLine(session, pager, line);
  }
  Totals totals;
  if (!options.Subdirectories) {
    ListDirectory(session, options, directory, name, true, pager, totals);
  } else {
    std::vector<std::string> pending{directory};  // depth first, each directory before those below it
    while (!pending.empty() && !session.Interrupted) {
      const std::string next = pending.back();
      pending.pop_back();
      ListDirectory(session, options, next, name, false, pager, totals);
      const std::vector<std::string> below = Subdirectories(next, options);
      pending.insert(pending.end(), below.rbegin(), below.rend());
    }
  }
  if (session.Interrupted) return;
  if (totals.Files == 0) {
    WriteErrorLine(session, "File not found");
    return;
  }
  if (options.Bare) return;
  if (options.Subdirectories) {
    PageLine(session, pager, "Total files listed:");
    PageLine(session, pager, BytesLine(totals));
  }
  const std::int32_t free = dos::FreeSpace(drive);
  PageLine(session, pager, PadLeft(GroupedNumber(static_cast<std::uint64_t>(std::max(free, 0))), 32) + " bytes free");
}

// VOL [drive:]: the drive's label (and serial number).
void Vol(Session& session, const Invocation& invocation, Followup&) {
  const std::vector<std::string> words = SplitArguments(invocation.Tail);
  if (words.size() > 1) {
    WriteErrorLine(session, "Too many parameters - " + words[1]);
    return;
  }
  char letter = static_cast<char>('A' + dos::CurrentDrive());
  if (!words.empty() && !IsDriveChange(words.front(), letter)) letter = 0;
  if (letter == 0 || dos::FreeSpace(static_cast<std::uint8_t>(letter - 'A' + 1)) < 0) {
    WriteErrorLine(session, "Invalid drive specification");
    return;
  }
  WriteLine(session);
  for (const std::string& line : VolumeLines(letter)) WriteLine(session, line);
}

}  // namespace command
