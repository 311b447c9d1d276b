#include "platform/drives/mtools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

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

std::string SettingsFile(const std::string& home) { return home + "/.mtoolsrc"; }

std::vector<std::string> ToolEnvironment(const std::string& home) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> environment = {
      std::string("PATH=") + (path != nullptr && path[0] != '\0' ? path : "/usr/bin:/bin"),
      "HOME=" + home,
      "MTOOLSRC=" + SettingsFile(home),
      "LC_ALL=C.UTF-8",
  };
  if (const char* zone = std::getenv("TZ")) environment.push_back(std::string("TZ=") + zone);
  return environment;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

using dos_names::UpperAscii;

// The byte offset after `characters` UTF-8 characters of `text`, or npos.
std::size_t AfterCharacters(const std::string& text, std::size_t characters) {
  std::size_t offset = 0;
  for (std::size_t counted = 0; counted < characters; ++counted) {
    if (offset >= text.size()) return std::string::npos;
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

bool ParseWhole(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// "yyyy-mm-dd" and "hh:mm".
bool ParseStamp(const std::string& date, const std::string& time, ListedEntry& entry) {
  std::uint64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || time.size() != 5 || time[2] != ':') return false;
  if (!ParseWhole(date.substr(0, 4), year) || !ParseWhole(date.substr(5, 2), month) ||
      !ParseWhole(date.substr(8, 2), day) || !ParseWhole(time.substr(0, 2), hour) ||
      !ParseWhole(time.substr(3, 2), minute)) {
    return false;
  }
  entry.Year = static_cast<int>(year);
  entry.Month = static_cast<int>(month);
  entry.Day = static_cast<int>(day);
  entry.Hour = static_cast<int>(hour);
  entry.Minute = static_cast<int>(minute);
  return true;
}

// An entry line: the 8-character base, a blank, the 3-character extension,
// then the size or <DIR>, the date and the time (and a long name, if any).
bool ParseEntryLine(const std::string& line, ListedEntry& entry) {
  if (line.empty() || line[0] == ' ') return false;
  const std::size_t baseEnd = AfterCharacters(line, 8);
  const std::size_t extensionEnd = AfterCharacters(line, 12);
  if (extensionEnd == std::string::npos || line[baseEnd] != ' ') return false;
  const std::string base = Trim(line.substr(0, baseEnd));
  const std::string extension = Trim(line.substr(baseEnd + 1, extensionEnd - baseEnd - 1));
  std::istringstream rest(line.substr(extensionEnd));
  std::string size, date, time;
  if (!(rest >> size >> date >> time) || !ParseStamp(date, time, entry)) return false;
  entry.Directory = size == "<DIR>";
  if (!entry.Directory && !ParseWhole(size, entry.Size)) return false;
  entry.Name = UpperAscii(extension.empty() ? base : base + "." + extension);
  return !base.empty();
}

// "    1 457 664 bytes free": the number with its thousands apart.
bool ParseFreeLine(const std::string& line, std::int64_t& bytes) {
  const std::size_t suffix = line.rfind(" bytes free");
  if (suffix == std::string::npos || suffix + 11 != line.size()) return false;
  std::string digits;
  for (char c : line.substr(0, suffix)) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return false;
    digits.push_back(c);
  }
  std::uint64_t value = 0;
  if (!ParseWhole(digits, value)) return false;
  bytes = static_cast<std::int64_t>(value);
  return true;
}

}  // namespace

bool PrepareHome(const std::string& home, std::string& error) {
  const std::string path = SettingsFile(home);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Fd < 0 || ::write(fd.Fd, kSettings, sizeof kSettings - 1) != static_cast<ssize_t>(sizeof kSettings - 1)) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

ToolResult RunTool(const std::string& home, const std::string& tool, const std::vector<std::string>& arguments) {
  host_process::Launch launch;
  launch.Program = tool;
  launch.SearchPath = true;
  launch.Arguments = {tool};
  launch.Arguments.insert(launch.Arguments.end(), arguments.begin(), arguments.end());
  launch.Environment = ToolEnvironment(home);
  launch.Input = host_process::Stream::Null;
  launch.Output = host_process::Stream::Capture;
  launch.Errors = host_process::Stream::Capture;
  launch.OwnProcessGroup = true;
  launch.DefaultSignals = true;
  host_process::Result ran = host_process::RunAndWait(launch);
  ToolResult result;
  result.Started = ran.Started();
  result.ExitCode = ran.Exited ? ran.ExitCode : -1;
  result.Output = std::move(ran.Output);
  result.Errors = std::move(ran.Errors);
  return result;
}

std::string Reason(const std::string& tool, const ToolResult& result) {
  if (!result.Started) return tool + " could not be run (is mtools installed?)";
  std::istringstream lines(result.Errors);
  for (std::string line; std::getline(lines, line);) {
    if (!Trim(line).empty()) return Trim(line);
  }
  return tool + " ended with exit code " + std::to_string(result.ExitCode);
}

bool ParseGeometry(const std::string& minfoOutput, Geometry& geometry) {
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
    if (!ParseWhole(first, value) || value > 0xFFFFFFFFu) continue;
    if (key == "sector size") geometry.SectorBytes = static_cast<std::uint32_t>(value);
    if (key == "cluster size") geometry.ClusterSectors = static_cast<std::uint32_t>(value);
    if (key == "max available root directory slots") geometry.RootEntries = static_cast<std::uint32_t>(value);
    if (key == "small size") smallSize = value;
    if (key == "big size") bigSize = value;
  }
  geometry.TotalSectors = smallSize != 0 ? smallSize : bigSize;
  return geometry.SectorBytes != 0 && geometry.ClusterSectors != 0 && geometry.TotalSectors != 0;
}

bool ParseListing(const std::string& mdirOutput, Listing& listing) {
  listing = Listing{};
  bool sawHeading = false;
  std::istringstream lines(mdirOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Directory for ", 0) == 0) {
      sawHeading = true;
      continue;
    }
    ListedEntry entry;
    if (ParseEntryLine(line, entry)) {
      if (entry.Name != "." && entry.Name != "..") listing.Entries.push_back(entry);
      continue;
    }
    std::int64_t free = 0;
    if (ParseFreeLine(line, free)) listing.FreeBytes = free;
  }
  return sawHeading;
}

bool ParseAttributeLine(const std::string& line, std::string& path, std::uint8_t& attributes) {
  const std::size_t start = line.find("::/");
  if (start == std::string::npos) return false;
  attributes = 0;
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
  path = line.substr(start + 2);
  return true;
}

std::vector<std::string> AttributeArguments(std::uint8_t attributes) {
  const auto flag = [&](std::uint8_t bit, char letter) {
    return std::string(1, (attributes & bit) != 0 ? '+' : '-') + letter;
  };
  return {flag(dos::kArchive, 'a'), flag(dos::kReadOnly, 'r'), flag(dos::kSystem, 's'), flag(dos::kHidden, 'h')};
}

}  // namespace mtools
