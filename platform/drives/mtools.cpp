/*
 * Starts mtools programs under a controlled environment and turns the text they print into
 * structures. PrepareHome has to succeed before the first RunTool on the same home, because
 * RunTool's environment points at the settings file that it writes. RunTool hands back raw output;
 * a caller then gives minfo's to ParseGeometry, mdir's to ParseListing, or a line of mattrib's to
 * ParseAttributeLine, none of which starts a process. Nothing is remembered between calls: the
 * state is in the arguments and in the home directory.
 */
#include "platform/drives/mtools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "platform/dos/dos_codes.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/host_drive.h"
#include "platform/host_process.h"

namespace mtools {
namespace {

using host_drive::UniqueFd;

// What the parsers below rely on. Short names in code page 437 (the
// machine's own), shown and given in UTF-8 by the locale of the run.
constexpr const char kSettings[] =
    "# Settings of the emulated machine's own runs of mtools.\n"
    "MTOOLS_SKIP_CHECK=1\n"
    "MTOOLS_NO_VFAT=1\n"
    "MTOOLS_LOWER_CASE=0\n"
    "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\n"
    "MTOOLS_DATE_STRING=\"yyyy-mm-dd\"\n"
    "default_codepage=437\n";

// PrepareHome writes to this path and ToolEnvironment names it in MTOOLSRC; both must use the same
// one, or the tools run without the settings.
std::string SettingsFile(const std::string& home) { return home + "/.mtoolsrc"; }

// Builds the tool's environment from nothing rather than copying the process's own, so only PATH
// and TZ come from outside.
std::vector<std::string> ToolEnvironment(const std::string& home) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> environment = {
      std::string("PATH=") + (path != nullptr && path[0] != '\0' ? path : "/usr/bin:/bin"),
      "HOME=" + home,
      "MTOOLSRC=" + SettingsFile(home),
      "LC_ALL=C.UTF-8",
  };
  // An unset TZ is left out altogether: an empty TZ would mean UTC, not the system's local zone.
  if (const char* zone = std::getenv("TZ")) environment.push_back(std::string("TZ=") + zone);
  return environment;
}

// Cuts blanks only, not tabs or line ends. Text of nothing but blanks gives an empty string, so
// the second search below always finds a character.
std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

using dos_names::UpperAscii;

// The byte offset after `characters` UTF-8 characters of `text` from
// `from`, or npos when the text ends first.
std::size_t AfterCharacters(const std::string& text, std::size_t from, std::size_t characters) {
  // Each step passes one lead byte and then its continuation bytes (binary 10xxxxxx). "CAFÉ    "
  // is 8 characters but 9 bytes, so from 0 the result is 9.
  std::size_t offset = from;
  for (std::size_t counted = 0; counted < characters; ++counted) {
    if (offset >= text.size()) return std::string::npos;
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

bool ParseWhole(const std::string& text, std::uint64_t& value) {
  // At most 19 digits: the largest such number, 9999999999999999999, still fits in 64 bits, so
  // strtoull cannot overflow. Signs and blanks, which strtoull would accept, are refused here.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Whether `text` at `at` holds exactly `expected`; moves past it.
bool Take(const std::string& text, std::size_t& at, std::string_view expected) {
  // `at` must not lie beyond the end of `text`, or compare throws; at the very end it merely fails
  // to match. On false `at` stays put, so a caller can try another form from the same column.
  if (text.compare(at, expected.size(), expected) != 0) return false;
  at += expected.size();
  return true;
}

// `count` digits at `at`, the first of them maybe a blank (a number
// right-aligned in its columns); moves past them.
bool TakeNumber(const std::string& text, std::size_t& at, std::size_t count, bool leadingBlank, int& value) {
  if (at + count > text.size()) return false;
  std::string digits = text.substr(at, count);
  // Only one blank is dropped: " 9" becomes "9", while two blanks leave " ", which ParseWhole
  // refuses.
  if (leadingBlank && digits[0] == ' ') digits.erase(0, 1);
  std::uint64_t number = 0;
  if (!ParseWhole(digits, number)) return false;
  value = static_cast<int>(number);
  at += count;
  return true;
}

// An entry line, by its columns (see ListedEntry).
bool ParseEntryLine(const std::string& line, ListedEntry& entry) {
  // Fields are set as the columns are read, so on false `entry` may be half filled; ParseListing
  // passes a fresh one for each line. Totals and free-space lines begin with a blank and are
  // turned away here, which lets ParseListing try them as something else.
  if (line.empty() || line[0] == ' ') return false;
  // Columns are counted in characters, not bytes, since a name may hold letters that take several
  // bytes in UTF-8. The blank required after each column also shows that the count has not
  // slipped.
  const std::size_t baseEnd = AfterCharacters(line, 0, 8);
  if (baseEnd == std::string::npos || baseEnd >= line.size() || line[baseEnd] != ' ') return false;
  const std::size_t extensionEnd = AfterCharacters(line, baseEnd + 1, 3);
  if (extensionEnd == std::string::npos || extensionEnd >= line.size() || line[extensionEnd] != ' ') return false;
  const std::string base = Trim(line.substr(0, baseEnd));
  const std::string extensionColumns = line.substr(baseEnd + 1, extensionEnd - baseEnd - 1);
  const std::string extension = Trim(extensionColumns);
  if (base.empty()) return false;
  // A short name holds no "." (but for a directory's own "." and "..") and
  // its extension begins in the extension's first column: mdir shows
  // nothing else of a sound directory, and a name read otherwise would
  // stand for another ("A.B" and "C" in the columns would be the name A.B.C,
  // as would "A" and "B.C"; " TX" would be TX).
  const bool dots = (base == "." || base == "..") && extension.empty();
  if (!dots && (base.find('.') != std::string::npos || extension.find('.') != std::string::npos ||
                (!extension.empty() && extensionColumns[0] == ' '))) {
    return false;
  }
  // Either form fills nine columns from here. A failed Take leaves `at` unmoved, so the size is
  // read from the same place.
  std::size_t at = extensionEnd + 1;
  if (Take(line, at, "<DIR>    ")) {
    entry.Directory = true;
  } else {
    // A blank, then the digits right-aligned in 8 columns, or as many as
    // there are when they are more.
    const std::size_t first = line.find_first_not_of(' ', at);
    const std::size_t end = first == std::string::npos ? first : line.find(' ', first);
    // The end column is checked as well as the digits. Size 54645 must end 9 columns on, max(9, 5
    // + 1); the ten digits of 1234567890 must end 11 on, max(9, 10 + 1). A short number out of its
    // column, or one without a blank before it, is refused.
    if (end == std::string::npos || !ParseWhole(line.substr(first, end - first), entry.Size) ||
        end - at != std::max<std::size_t>(9, end - first + 1)) {
      return false;
    }
    at = end;
  }
  // " yyyy-mm-dd  hh:mm", the hour right-aligned in two columns.
  if (!Take(line, at, " ") || !TakeNumber(line, at, 4, false, entry.Year) || !Take(line, at, "-") ||
      !TakeNumber(line, at, 2, false, entry.Month) || !Take(line, at, "-") ||
      !TakeNumber(line, at, 2, false, entry.Day) || !Take(line, at, "  ") ||
      !TakeNumber(line, at, 2, true, entry.Hour) || !Take(line, at, ":") ||
      !TakeNumber(line, at, 2, false, entry.Minute) || !Take(line, at, " ")) {
    return false;
  }
  // The blank after the time is already taken, so a line without a long name ends here. Otherwise
  // a second blank and at least one more character must follow.
  if (at < line.size()) {
    if (!Take(line, at, " ") || at == line.size()) return false;
    entry.LongName = line.substr(at);
  }
  // The dot is added only when there is an extension: "README" stays as it is, and the directory
  // entries "." and ".." keep their names.
  entry.Name = UpperAscii(extension.empty() ? base : base + "." + extension);
  return !dots || entry.Directory;  // "." and ".." are directories
}

// A number as the totals print bytes: groups of three digits set apart by
// single blanks ("1 455 616"), after the blanks that align it.
bool ParseGroupedNumber(const std::string& text, std::uint64_t& value) {
  // Splits at each blank, checks the groups and joins their digits: "1 455 616" gives "1", "455",
  // "616" and then 1455616. Two blanks in a row make an empty group, which is refused.
  const std::string number = Trim(text);
  std::vector<std::string> groups;
  for (std::size_t start = 0;;) {
    const std::size_t blank = number.find(' ', start);
    groups.push_back(number.substr(start, blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  std::string digits;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string& group = groups[i];
    if (group.empty() || group.find_first_not_of("0123456789") != std::string::npos) return false;
    // Groups after the first need exactly three digits, and the first at most three if others
    // follow. A number printed as one group may have any length that ParseWhole takes.
    if ((i > 0 && group.size() != 3) || (i == 0 && groups.size() > 1 && group.size() > 3)) return false;
    digits += group;
  }
  return ParseWhole(digits, value);
}

// "        3 files                   8 bytes" (or "1 file").
bool ParseTotalsLine(const std::string& line, std::uint64_t& files, std::uint64_t& bytes) {
  constexpr std::string_view kSuffix = " bytes";
  // The ending is tested first, which keeps out the free-space line: that one ends in " bytes
  // free".
  if (line.size() < kSuffix.size() || line.compare(line.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  const std::size_t start = line.find_first_not_of(' ');
  const std::size_t countEnd = line.find(' ', start);
  if (start == 0 || start == std::string::npos || countEnd == std::string::npos ||
      !ParseWhole(line.substr(start, countEnd - start), files)) {
    return false;
  }
  std::size_t at = countEnd;
  // The word has to agree with the number, so "1 files" and "3 file" are both refused.
  if (!Take(line, at, files == 1 ? " file " : " files ")) return false;
  return ParseGroupedNumber(line.substr(at, line.size() - kSuffix.size() - at), bytes);
}

// "                          1 457 664 bytes free".
bool ParseFreeLine(const std::string& line, std::int64_t& bytes) {
  const std::size_t suffix = line.rfind(" bytes free");
  std::uint64_t value = 0;
  // The suffix is 11 characters long and must end the line. The upper limit matters because
  // ParseGroupedNumber accepts 19 digits, and some such numbers exceed what the signed result can
  // hold.
  if (suffix == std::string::npos || suffix + 11 != line.size() || line.empty() || line[0] != ' ' ||
      !ParseGroupedNumber(line.substr(0, suffix), value) || value > static_cast<std::uint64_t>(INT64_MAX)) {
    return false;
  }
  bytes = static_cast<std::int64_t>(value);
  return true;
}

// " Volume in drive : is LABEL" or " Volume in drive : has no label".
bool ParseVolumeLine(const std::string& line, Listing& listing) {
  constexpr std::string_view kLead = " Volume in drive : ";
  if (line.compare(0, kLead.size(), kLead) != 0) return false;
  const std::string rest = line.substr(kLead.size());
  // A volume without a label is still an understood line: the result is true and HasLabel keeps
  // its default of false.
  if (rest == "has no label") return true;
  if (rest.compare(0, 3, "is ") != 0) return false;
  listing.HasLabel = true;
  listing.Label = Trim(rest.substr(3));
  return true;
}

// " Volume Serial Number is 0175-5CF2".
bool IsSerialLine(const std::string& line) {
  constexpr std::string_view kLead = " Volume Serial Number is ";
  // The 9 characters after the lead are four hex digits, a dash at index 4 and four more digits.
  // The number is only checked for its form, not kept.
  if (line.size() != kLead.size() + 9 || line.compare(0, kLead.size(), kLead) != 0) return false;
  for (std::size_t i = kLead.size(); i < line.size(); ++i) {
    const bool dash = i == kLead.size() + 4;
    if (dash ? line[i] != '-' : !std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
  }
  return true;
}

}  // namespace

bool PrepareHome(const std::string& home, std::string& error) {
  const std::string path = SettingsFile(home);
  // O_EXCL makes this fail when the file already exists, so a home can be prepared only once;
  // O_NOFOLLOW refuses a symbolic link in its place. Mode 0600 leaves it to this user alone.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // sizeof counts the string's closing NUL, which must not reach the file.
  if (fd.Fd < 0 || ::write(fd.Fd, kSettings, sizeof kSettings - 1) != static_cast<ssize_t>(sizeof kSettings - 1)) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

ToolResult RunTool(const std::string& home, const std::string& tool, const std::vector<std::string>& arguments,
                   int stopFd) {
  host_process::Launch launch;
  launch.Program = tool;
  launch.SearchPath = true;
  // The first argument is the program's own name, as argv[0]; the caller's arguments come after
  // it.
  launch.Arguments = {tool};
  launch.Arguments.insert(launch.Arguments.end(), arguments.begin(), arguments.end());
  launch.Environment = ToolEnvironment(home);
  launch.Input = host_process::Stream::Null;
  launch.Output = host_process::Stream::Capture;
  launch.Errors = host_process::Stream::Capture;
  launch.OwnProcessGroup = true;
  launch.DefaultSignals = true;
  launch.StopFd = stopFd;
  host_process::Result ran = host_process::RunAndWait(launch);
  ToolResult result;
  result.Started = ran.Started();
  result.Stopped = ran.Stopped;
  // A tool that did not exit by itself gets -1, so Succeeded cannot take a killed run for a good
  // one.
  result.ExitCode = ran.Exited ? ran.ExitCode : -1;
  result.Output = std::move(ran.Output);
  result.Errors = std::move(ran.Errors);
  return result;
}

std::string Reason(const std::string& tool, const ToolResult& result) {
  // The order matters: a run that never started or was stopped is reported as such before its
  // error text or its exit code of -1 is looked at.
  if (!result.Started) return tool + " could not be run (is mtools installed?)";
  if (result.Stopped) return tool + " was stopped";
  std::istringstream lines(result.Errors);
  for (std::string line; std::getline(lines, line);) {
    if (!Trim(line).empty()) return Trim(line);
  }
  return tool + " ended with exit code " + std::to_string(result.ExitCode);
}

bool ParseGeometry(const std::string& minfoOutput, Geometry& geometry) {
  // Reset first, so that values from an earlier call cannot satisfy the check at the end.
  geometry = Geometry{};
  std::uint64_t smallSize = 0;
  std::uint64_t bigSize = 0;
  std::istringstream lines(minfoOutput);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    std::istringstream words(line.substr(colon + 2));
    std::string first;
    words >> first;
    std::uint64_t value = 0;
    // Only the first word after the colon counts, so "512 bytes" gives 512. Lines whose value is
    // not a whole number are passed over, not refused, as minfo prints much else. The limit keeps
    // the 32-bit casts below from cutting a value.
    if (!ParseWhole(first, value) || value > 0xFFFFFFFFu) continue;
    if (key == "sector size") geometry.SectorBytes = static_cast<std::uint32_t>(value);
    if (key == "cluster size") geometry.ClusterSectors = static_cast<std::uint32_t>(value);
    if (key == "max available root directory slots") geometry.RootEntries = static_cast<std::uint32_t>(value);
    if (key == "small size") smallSize = value;
    if (key == "big size") bigSize = value;
  }
  // A FAT boot sector has a 16-bit sector count and a 32-bit one, used when the first is 0. A
  // floppy with small size 2880 has 2880 sectors; small size 0 and big size 204800 give 204800.
  geometry.TotalSectors = smallSize != 0 ? smallSize : bigSize;
  // RootEntries may stay 0, as on FAT32, which has no fixed root directory; the other three are
  // needed for any size computed from the result.
  return geometry.SectorBytes != 0 && geometry.ClusterSectors != 0 && geometry.TotalSectors != 0;
}

bool ParseListing(const std::string& mdirOutput, Listing& listing, std::string& error) {
  listing = Listing{};
  // The parts only move forward, and each accepts its own kinds of line, so a line that is well
  // formed but out of place is refused too. On false the listing may hold what was read so far.
  enum class Part { Heading, Entries, Totals, Free } part = Part::Heading;
  std::uint64_t counted = 0;
  std::uint64_t bytes = 0;
  std::istringstream lines(mdirOutput);
  for (std::string line; std::getline(lines, line);) {
    const std::string quoted = "mdir printed a line that is not understood: \"" + line + "\"";
    if (line.empty()) continue;
    if (part == Part::Heading) {
      if (ParseVolumeLine(line, listing) || IsSerialLine(line)) continue;
      if (line.rfind("Directory for ::/", 0) != 0) {
        error = quoted;
        return false;
      }
      part = Part::Entries;
      continue;
    }
    if (part == Part::Entries) {
      ListedEntry entry;
      if (ParseEntryLine(line, entry)) {
        ++counted;
        // A directory's Size stays 0, so it adds to the count but not to the bytes. "." and ".."
        // are counted, as in mdir's totals, yet not stored: a subdirectory with one file gives
        // Files 3 and one element in Entries.
        bytes += entry.Size;
        if (entry.Name != "." && entry.Name != "..") listing.Entries.push_back(entry);
        continue;
      }
      // Stands in for the totals line, leaving Files and Bytes at 0. After an entry it would
      // contradict the listing and falls through to the refusal.
      if (line == "No files" && counted == 0) {
        part = Part::Totals;
        continue;
      }
      if (ParseTotalsLine(line, listing.Files, listing.Bytes)) {
        if (listing.Files != counted || listing.Bytes != bytes) {
          error = "mdir's listing has " + std::to_string(counted) + " entries of " + std::to_string(bytes) +
                  " bytes, but its totals say \"" + Trim(line) + "\"";
          return false;
        }
        part = Part::Totals;
        continue;
      }
      error = quoted;
      return false;
    }
    // Once the free space is read, any further line that is not empty is refused, a second
    // free-space line included.
    if (part == Part::Totals && ParseFreeLine(line, listing.FreeBytes)) {
      part = Part::Free;
      continue;
    }
    error = quoted;
    return false;
  }
  // Ending after the totals is fine: FreeBytes then keeps its -1. Ending earlier means the output
  // was cut off, which must not pass for a short directory.
  if (part == Part::Heading || part == Part::Entries) {
    error = part == Part::Heading ? "mdir printed no directory listing" : "mdir's listing ends without its totals";
    return false;
  }
  return true;
}

bool ParseAttributeLine(const std::string& line, std::string& path, std::uint8_t& attributes) {
  const std::size_t start = line.find("::/");
  if (start == std::string::npos) return false;
  attributes = 0;
  // The letters are taken by what they are, not by their column; any other character before "::/"
  // makes the line something else.
  for (char c : line.substr(0, start)) {
    switch (c) {
      case ' ': break;
      case 'A': attributes |= dos::kArchive; break;
      case 'H': attributes |= dos::kHidden; break;
      case 'S': attributes |= dos::kSystem; break;
      case 'R': attributes |= dos::kReadOnly; break;
      default: return false;
    }
  }
  // Skips the two colons but keeps the slash: "::/DIR/A.TXT" gives "/DIR/A.TXT".
  path = line.substr(start + 2);
  return true;
}

// Each of the four flags is named with + or -, since mattrib leaves one that is not mentioned as
// it was. Read-only alone gives "-a", "+r", "-s", "-h".
std::vector<std::string> AttributeArguments(std::uint8_t attributes) {
  const auto flag = [&](std::uint8_t bit, char letter) {
    return std::string(1, (attributes & bit) != 0 ? '+' : '-') + letter;
  };
  return {flag(dos::kArchive, 'a'), flag(dos::kReadOnly, 'r'), flag(dos::kSystem, 's'), flag(dos::kHidden, 'h')};
}

}  // namespace mtools
