#include "platform/drives/mtools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/dos/dos.h"
#include "platform/dos/dos_host.h"
#include "platform/drives/host_drive.h"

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

// Reads both pipes to their ends.
void Collect(int outputFd, int errorFd, std::string& output, std::string& errors) {
  pollfd fds[2] = {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
  std::string* sinks[2] = {&output, &errors};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
    }
  }
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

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
  ToolResult result;
  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  if (::pipe2(output, O_CLOEXEC) != 0) return result;
  const UniqueFd outputRead(output[0]);
  UniqueFd outputWrite(output[1]);
  if (::pipe2(errors, O_CLOEXEC) != 0) return result;
  const UniqueFd errorRead(errors[0]);
  UniqueFd errorWrite(errors[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (::posix_spawn_file_actions_init(&actions) != 0) return result;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return result;
  }
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, outputWrite.Fd, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, errorWrite.Fd, STDERR_FILENO);
  sigset_t none;
  sigemptyset(&none);
  sigset_t handled;
  sigemptyset(&handled);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&handled, number);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &handled);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = ToolEnvironment(home);
  std::vector<char*> argvPointers = dos::ArgumentPointers(argv);
  std::vector<char*> envpPointers = dos::ArgumentPointers(envp);
  pid_t child = -1;
  const int spawned =
      ::posix_spawnp(&child, tool.c_str(), &actions, &attributes, argvPointers.data(), envpPointers.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return result;
  result.Started = true;
  // Only the tool holds the writing ends now, so the reads end with it.
  outputWrite = UniqueFd();
  errorWrite = UniqueFd();
  Collect(outputRead.Fd, errorRead.Fd, result.Output, result.Errors);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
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
