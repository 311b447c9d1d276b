// The built-in commands on files and directories: DEL, TYPE, REN, MD and
// RD, with DOS 6.22's formats and messages, and what the commands on files
// share.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/command/commands.h"
#include "platform/command/command_line.h"
#include "platform/command/file_commands.h"
#include "platform/dos/dos_names.h"

namespace command {
namespace {

// Carries out the built-in commands that delete, show and rename files and make and remove
// directories, and supplies the searching, path and formatting helpers they share with DIR and
// VOL. A command first checks its words, then turns names into patterns or full paths, calls DOS
// and reports a failure as a line of text. FindAll is the common way to the disk: the helpers use
// it to test whether a name exists or is a directory, and DEL and REN to gather their files before
// they change one. No state is kept here between calls; the session passed in carries the output
// and the interrupt flag that ends long loops.
constexpr char kCtrlZ = 0x1A;
constexpr std::uint32_t kCopyBlock = 32768;
constexpr int kUniqueAttempts = 1000;
// Attributes of what DEL and COPY take: never hidden or system files.
constexpr std::uint8_t kPlainFiles = 0;

bool MatchesEveryFile(std::string_view pattern) {
  return dos_names::PatternForm(LastPart(pattern)).find_first_not_of('?') == std::string::npos;
}

}  // namespace

// Text longer than the width comes back whole, never cut. The comparison has to precede the
// subtraction, since the sizes are unsigned and would wrap to a huge count.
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
    WriteErrorLine(session, "Required parameter missing");
    return false;
  }
  if (words.size() > 1) {
    WriteErrorLine(session, "Too many parameters - " + words[1]);
    return false;
  }
  argument = words.front();
  return true;
}

// A directory named as such: its entries are "*.*" in it.
std::string AsPattern(std::string_view path) {
  // The wildcard test comes first, so a pattern is never searched as if it were a directory.
  if (!HasWildcards(path) && IsDirectory(path)) return JoinPath(path, "*.*");
  return std::string(path);
}

std::vector<std::string> VolumeLines(char letter) {
  std::vector<std::string> lines;
  int error = dos::kOk;
  // The label is an entry in the root directory, hence the search there whatever the drive's
  // current directory is.
  for (const dos::SearchRecord& entry : FindAll(std::string(1, letter) + ":\\*.*", dos::kVolumeLabel, error)) {
    if ((entry.Attribute & dos::kVolumeLabel) == 0) continue;
    std::string label = entry.Name;
    // The label is stored like a file name, with a dot after the eighth character: "MYDISKLA.BEL"
    // is shown as "MYDISKLABEL".
    if (const std::size_t dot = label.find('.'); dot != std::string::npos) label.erase(dot, 1);
    lines.push_back(std::string(" Volume in drive ") + letter + " is " + label);
    break;
  }
  if (lines.empty()) lines.push_back(std::string(" Volume in drive ") + letter + " has no label");
  bool has = false;
  std::uint32_t serial = 0;
  // DOS counts drives from 1 here, so 'C' becomes 3. If the call fails or the drive has no serial
  // number, the line is left out.
  if (dos::GetVolumeSerial(static_cast<std::uint8_t>(letter - 'A' + 1), has, serial) == dos::kOk && has) {
    char text[48];
    // The high half comes first: 0x1A2B3C4D prints as 1A2B-3C4D.
    std::snprintf(text, sizeof text, " Volume Serial Number is %04X-%04X", serial >> 16, serial & 0xFFFF);
    lines.emplace_back(text);
  }
  return lines;
}

int CreateUniqueFile(std::string_view directory, std::string& path, dos::File& file) {
  // Eight letters from the clock and a count, as DOS's own scratch names
  // look; a name that is there is passed over.
  const dos::TimeOfDay now = dos::GetTime();
  // Hundredths of a second since midnight; 01:00:00.00 gives 360000. The step in the loop may
  // overflow, which for an unsigned value just wraps and still yields a new seed.
  std::uint32_t seed = ((now.Hour * 60u + now.Minute) * 60u + now.Second) * 100u + now.Hundredths;
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt, seed = seed * 1103515245u + 12345u) {
    std::string name;
    // Takes base 26 digits, the lowest first, and fills up with 'A': a value of 27 gives
    // "BBAAAAAA".
    for (std::uint32_t value = seed, i = 0; i < 8; ++i, value /= 26) name += static_cast<char>('A' + value % 26);
    path = JoinPath(directory, name);
    int error = dos::kOk;
    // All these attributes are asked for so that a directory, a hidden file or a label of that
    // name also counts as taken. Only the error matters; the entries are dropped.
    FindAll(path, dos::kDirectory | dos::kHidden | dos::kSystem | dos::kVolumeLabel, error);
    if (error == dos::kOk) continue;
    // Another error, such as a missing path, would meet every further name as well, so it goes
    // back to the caller at once.
    if (error != dos::kNoMoreFiles && error != dos::kFileNotFound) return error;
    return dos::CreateFile(path, file);
  }
  // Reached when every attempt found its name taken.
  return dos::kAccessDenied;
}

std::vector<dos::SearchRecord> FindAll(std::string_view pattern, std::uint8_t attributes, int& error) {
  std::vector<dos::SearchRecord> entries;
  dos::SearchRecord record;
  // The caller sees the result of this first search only; the error that ends the FindNext loop is
  // not passed on. The list is complete before it is returned, so callers may delete or rename its
  // files without disturbing the search.
  error = dos::FindFirst(pattern, attributes, record);
  for (int next = error; next == dos::kOk; next = dos::FindNext(record)) entries.push_back(record);
  return entries;
}

bool IsDirectory(std::string_view path) {
  int error = dos::kOk;
  FindAll(JoinPath(path, "*.*"), dos::kDirectory | dos::kHidden | dos::kSystem, error);
  // A search that runs but finds nothing still proves the directory exists, as with an empty root,
  // which has no "." entry.
  return error == dos::kOk || error == dos::kNoMoreFiles;
}

std::string FullPath(std::string_view path) {
  dos_names::CurrentDirectories current;
  current.Drive = dos::CurrentDrive();
  int drive = current.Drive;
  // A character that is no letter gives a number outside 0 to 25, which the next check turns into
  // an empty result before it can index the array.
  if (path.size() >= 2 && path[1] == ':') drive = Upper(path.substr(0, 1))[0] - 'A';
  std::string directory;
  if (drive < 0 || drive >= 26 || dos::GetCurrentDirectory(static_cast<std::uint8_t>(drive + 1), directory)) return "";
  std::string_view rest = directory;
  // Splits the drive's current directory at its backslashes, so "GAMES\SAVE" becomes two parts. In
  // the root the text is empty and no part is added.
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\\');
    current.Directory[drive].emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  }
  dos_names::CanonicalPath canonical;
  if (dos_names::Canonicalise(path, current, true, canonical) != dos::kOk) return "";
  std::string full = std::string(1, static_cast<char>('A' + canonical.Drive)) + ":";
  for (const std::string& part : canonical.Parts) full += "\\" + Upper(part);
  // Only a root ends in a backslash: "C:\" but "C:\GAMES". RD compares two of these results as
  // text, so the form must stay uniform.
  return canonical.Parts.empty() ? full + "\\" : full;
}

std::string GroupedNumber(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // Works from the right, so an inserted comma never shifts a place still to come: 1234567 becomes
  // "1234,567", then "1,234,567".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string DirLine(const dos::SearchRecord& entry) {
  const std::string_view name = entry.Name;
  // "." and ".." are kept whole as the base; splitting them at the dot would leave an empty name.
  const std::size_t dot = name == "." || name == ".." ? std::string_view::npos : name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  // Both forms are 14 columns wide, which keeps the date in line for files and directories.
  const std::string size = (entry.Attribute & dos::kDirectory) != 0 ? PadRight(" <DIR>", 14)
                                                                     : PadLeft(GroupedNumber(entry.Size), 14);
  const int hour = entry.Time >> 11;
  char stamp[32];
  // The date packs years since 1980, month and day into 7, 4 and 5 bits: 0x1CBF prints as
  // 05-31-94. Hours turn to a 12-hour clock, so 0 shows as 12 with 'a', 12 as 12 with 'p' and 13
  // as 1 with 'p'.
  std::snprintf(stamp, sizeof stamp, " %02d-%02d-%02d  %2d:%02d%c", (entry.Date >> 5) & 0x0F, entry.Date & 0x1F,
                (1980 + (entry.Date >> 9)) % 100, hour % 12 == 0 ? 12 : hour % 12, (entry.Time >> 5) & 0x3F,
                hour < 12 ? 'a' : 'p');
  // The name fills exactly 12 columns (8, a blank, 3). DIR /L lowers just those 12, so a change of
  // width here must be made there too.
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

// DEL name [/P]: the files that match (a directory: every file in it).
// DOS asks before it deletes every file of a directory; with /P it asks
// for each file instead.
void Del(Session& session, const Invocation& invocation, Followup&) {
  std::string target;
  if (!OneArgument(session, Words(invocation), target)) return;
  const bool eachFile = HasSwitch(invocation, "P");
  const std::string pattern = AsPattern(target);
  // The question comes before the search, so it is asked even if the directory turns out to hold
  // no files.
  if (!eachFile && MatchesEveryFile(pattern)) {
    WriteLine(session, "All files in directory will be deleted!");
    if (AskLine(session, "Are you sure (Y/N)?", "YN") != 'Y') return;
  }
  int error = dos::kOk;
  const std::vector<dos::SearchRecord> entries = FindAll(pattern, kPlainFiles, error);
  if (entries.empty()) {
    WriteErrorLine(session,
                   error == dos::kPathNotFound || error == dos::kInvalidDrive ? ErrorText(error) : "File not found");
    return;
  }
  for (const dos::SearchRecord& entry : entries) {
    // A search record holds just the name, so the directory typed by the user has to be put back
    // in front.
    const std::string path = JoinPath(DirectoryPart(pattern), entry.Name);
    if (eachFile && AskKey(session, FullPath(path) + ",    Delete (Y/N)?", "YN") != 'Y') {
      // An interrupt abandons the files that remain, while a plain N skips this one.
      if (session.Interrupted) return;
      continue;
    }
    // A file that cannot be deleted is reported and the loop goes on with the next.
    if (const int failed = dos::DeleteFile(path)) WriteErrorLine(session, ErrorText(failed));
  }
}

// TYPE name: the file's text, up to a Ctrl-Z, a line at a time (so that
// Ctrl+C stops it at once).
void Type(Session& session, const Invocation& invocation, Followup&) {
  std::string name;
  if (!OneArgument(session, SplitArguments(invocation.Tail), name)) return;
  if (HasWildcards(name)) {
    WriteErrorLine(session, "Invalid filename or file not found");
    return;
  }
  dos::File file;
  if (const int error = dos::OpenFile(name, dos::Access::Read, file)) {
    const bool missing = error == dos::kFileNotFound || error == dos::kPathNotFound;
    WriteErrorLine(session, (missing ? "File not found" : ErrorText(error)) + " - " + name);
    return;
  }
  std::vector<char> block(kCopyBlock);
  bool ended = false;
  while (!ended && !session.Interrupted) {
    std::uint32_t got = 0;
    if (dos::ReadFile(file, block.data(), kCopyBlock, got) != dos::kOk || got == 0) break;
    std::string_view text(block.data(), got);
    const std::size_t end = text.find(kCtrlZ);
    ended = end != std::string_view::npos;
    // Without a Ctrl-Z the position is npos, and the whole block is kept.
    text = text.substr(0, end);
    while (!text.empty() && !session.Interrupted) {
      // The length includes the newline. When there is none, the minimum picks the last character,
      // so the rest of the block is written: "ab\ncd" goes out as 3 and then 2 characters. A line
      // cut by a block's end is written in two pieces that join up on the screen.
      const std::size_t line = std::min(text.find('\n'), text.size() - 1) + 1;
      Write(session, text.substr(0, line));
      text.remove_prefix(line);
    }
  }
  dos::CloseFile(file);
}

// REN name newname: files in their own directory; wildcards in both.
void Ren(Session& session, const Invocation& invocation, Followup&) {
  const std::vector<std::string> words = SplitArguments(invocation.Tail);
  if (words.size() < 2) {
    WriteErrorLine(session, "Required parameter missing");
    return;
  }
  if (words.size() > 2) {
    WriteErrorLine(session, "Too many parameters - " + words[2]);
    return;
  }
  // The new name may not carry a drive or directory, since files are renamed in place.
  if (!DirectoryPart(words[1]).empty()) {
    WriteErrorLine(session, "Invalid parameter");
    return;
  }
  int error = dos::kOk;
  // The list is taken before the first rename, so a file whose new name also matches the pattern
  // is not renamed twice.
  const std::vector<dos::SearchRecord> entries = FindAll(words[0], kPlainFiles, error);
  if (entries.empty()) WriteErrorLine(session, "Duplicate file name or file not found");
  for (const dos::SearchRecord& entry : entries) {
    const std::string from = JoinPath(DirectoryPart(words[0]), entry.Name);
    const std::string to = JoinPath(DirectoryPart(words[0]), ApplyWildcards(entry.Name, words[1]));
    // DOS says the same for every failure; a name that is taken is never replaced.
    if (dos::RenameFile(from, to) != dos::kOk) WriteErrorLine(session, "Duplicate file name or file not found");
  }
}

void Md(Session& session, const Invocation& invocation, Followup&) {
  std::string name;
  if (!OneArgument(session, SplitArguments(invocation.Tail), name)) return;
  if (dos::MakeDirectory(name) != dos::kOk) WriteErrorLine(session, "Unable to create directory");
}

void Rd(Session& session, const Invocation& invocation, Followup&) {
  std::string name;
  if (!OneArgument(session, SplitArguments(invocation.Tail), name)) return;
  const std::string full = FullPath(name);
  // The first two characters are the drive, as in "C:", and the full path of that alone is the
  // drive's current directory. Comparing full paths also catches other spellings, such as a
  // relative or lower case one. An empty result, for a bad path, is left to RemoveDirectory.
  if (!full.empty() && full == FullPath(full.substr(0, 2))) {
    WriteErrorLine(session, "Attempt to remove current directory - " + name);
    return;
  }
  if (dos::RemoveDirectory(name) != dos::kOk) {
    WriteErrorLine(session, "Invalid path, not directory,");
    WriteErrorLine(session, "or directory not empty");
  }
}

}  // namespace command
