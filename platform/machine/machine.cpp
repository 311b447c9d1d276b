#include "platform/machine/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/cp437.h"
#include "platform/dos/channel.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/inheritance.h"
#include "platform/dos/machine_state.h"

namespace machine {
namespace {

bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= limit;
}

bool ParseSize(std::string text, std::int64_t& bytes) {
  std::uint64_t factor = 1;
  if (!text.empty()) {
    const char suffix = text.back();
    if (suffix == 'K' || suffix == 'k') factor = 1024;
    if (suffix == 'M' || suffix == 'm') factor = 1024 * 1024;
    if (suffix == 'G' || suffix == 'g') factor = 1024ull * 1024 * 1024;
    if (factor != 1) text.pop_back();
  }
  std::uint64_t value = 0;
  if (!ParseNumber(text, (1ull << 50) / factor, value)) return false;
  bytes = static_cast<std::int64_t>(value * factor);
  return true;
}

std::string ProgramDirectory() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return ".";
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length))).parent_path().string();
}

// A label in the drive map: "%" followed by two hexadecimal digits stands
// for the byte they give, so that a label may hold the map's own
// separators; trailing blanks are not part of a label.
bool DecodeLabel(const std::string& text, std::string& label) {
  label.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      label.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
    label.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  while (!label.empty() && label.back() == ' ') label.pop_back();
  std::string cp437;
  return cp437::Utf8ToCp437(label, cp437) && cp437.size() <= 11;
}

std::string EncodeLabel(const std::string& label) {
  std::string text;
  for (char c : label) {
    if (c == '%' || c == ',' || c == ';' || (static_cast<unsigned char>(c) < 0x20)) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      text += escaped;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

std::string Absolute(const std::string& hostDir) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(hostDir, error);
  if (error) return hostDir;
  // Resolve links where the directory exists, so that containment checks
  // compare real locations. A path that does not lead to one stays as it
  // is: made lexically normal, "/missing/../demo" would name /demo, which
  // the host does not reach through it (and a child, handed /demo, would
  // resolve it and map another path than its parent).
  std::filesystem::path real = std::filesystem::canonical(path, error);
  return (error ? path : real).string();
}

const char* Environment(const char* name) { return std::getenv(name); }

// A setting that is on or off: 1 is on; 0, empty or unset is off.
bool ReadSwitch(const char* name, bool& on, std::string& error) {
  const char* value = Environment(name);
  if (value == nullptr) return true;
  const std::string text = value;
  if (text != "1" && text != "0" && !text.empty()) {
    error = std::string(name) + ": \"" + text + "\" is not 1 (or 0, or empty)";
    return false;
  }
  on = text == "1";
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// In a host path of the drive map, "%2C", "%3B" and "%25" stand for ",",
// ";" and "%" (either case of the hexadecimal digit), so that the map can
// name every folder, and the map handed to a child carries every path its
// parent resolved (a folder "demo,1" would otherwise split into a path and
// an option); any other "%" is itself.
struct Escape {
  char Character;
  const char* Code;
};
constexpr Escape kEscapes[] = {{',', "%2C"}, {';', "%3B"}, {'%', "%25"}};

std::string UnescapeHostPath(std::string_view text) {
  std::string path;
  while (!text.empty()) {
    const Escape* escape = nullptr;
    for (const Escape& e : kEscapes) {
      if (text.size() >= 3 && text[0] == '%' && text[1] == e.Code[1] &&
          std::toupper(static_cast<unsigned char>(text[2])) == e.Code[2]) {
        escape = &e;
      }
    }
    path += escape != nullptr ? escape->Character : text[0];
    text.remove_prefix(escape != nullptr ? 3 : 1);
  }
  return path;
}

std::string EscapeHostPath(std::string_view path) {
  std::string text;
  for (char c : path) {
    const Escape* escape = nullptr;
    for (const Escape& e : kEscapes) {
      if (c == e.Character) escape = &e;
    }
    if (escape != nullptr) {
      text += escape->Code;
    } else {
      text += c;
    }
  }
  return text;
}

// How far the emulated clock may run from the host's, either way, by
// DOS_FAST's skipped pauses or by DATE and TIME: 2^42 ms, some 139 years,
// more than DOS's dates from 1980 to 2107 ask for. A state that claims more
// is not taken, so that the clock's sums stay within 64 bits.
constexpr std::int64_t kLargestClockLead = std::int64_t{1} << 42;

// Far above any state the machine writes: a drive, a clock and 26 directories.
constexpr std::size_t kLargestState = 64 * 1024;

}  // namespace

std::string DefaultInterpreter() {
  const std::string beside = ProgramDirectory() + "/command";
  // A disk brought in from an image holds its programs under their DOS names.
  const std::string dosName = ProgramDirectory() + "/COMMAND";
  return !IsRegularFile(beside) && IsRegularFile(dosName) ? dosName : beside;
}

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether any part of an entry (the letter, the host directory, an option
// and its value) begins or ends with a blank: a blank is never part of a
// setting. A label's text is the exception: its blanks are the label's, and
// those after it DOS's padding, which the label drops.
bool HasBlankAtAnEdge(const std::string& entry) {
  std::size_t start = 0;
  for (;;) {
    const bool label = entry.compare(start, 6, "label=") == 0;
    const std::size_t end = std::min(entry.find_first_of(label ? "," : "=,", label ? start + 6 : start), entry.size());
    if (!label && end > start && (IsBlank(entry[start]) || IsBlank(entry[end - 1]))) return true;
    if (end == entry.size()) return false;
    start = end + 1;
  }
}

}  // namespace

bool ParseDriveMap(const std::string& text, MachineConfig& config, std::string& error, bool handedOver) {
  for (DriveMapping& drive : config.Drives) drive = DriveMapping{};
  std::stringstream entries(text);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    if (entry.empty()) continue;
    if (entry.size() < 3 || entry[1] != '=' || !std::isalpha(static_cast<unsigned char>(entry[0])) ||
        (!handedOver && HasBlankAtAnEdge(entry))) {
      error = "DOS_DRIVES: \"" + entry +
              "\" is not LETTER=HOSTDIR[,ro][,size=N][,cluster=N][,label=TEXT][,serial=X] or LETTER=IMAGE[,ro]";
      return false;
    }
    const int index = std::toupper(static_cast<unsigned char>(entry[0])) - 'A';
    if (config.Drives[index].Mapped) {
      error = "DOS_DRIVES: drive " + std::string(1, static_cast<char>('A' + index)) + " is given more than once";
      return false;
    }
    DriveMapping mapping;
    mapping.Mapped = true;
    std::stringstream fields(entry.substr(2));
    std::string field;
    bool first = true;
    while (std::getline(fields, field, ',')) {
      if (first) {
        if (field.empty()) {
          error = "DOS_DRIVES: drive " + std::string(1, entry[0]) + " has no host directory";
          return false;
        }
        mapping.HostDir = Absolute(UnescapeHostPath(field));
        if (IsRegularFile(mapping.HostDir)) mapping.ImagePath = std::exchange(mapping.HostDir, "");
        first = false;
      } else if (field == "ro") {
        mapping.ReadOnly = true;
      } else if (field.rfind("size=", 0) == 0) {
        if (!ParseSize(field.substr(5), mapping.Capacity)) {
          error = "DOS_DRIVES: \"" + field + "\" is not size=N with an optional K, M or G";
          return false;
        }
      } else if (field.rfind("cluster=", 0) == 0) {
        std::uint64_t bytes = 0;
        if (!ParseNumber(field.substr(8), 1u << 20, bytes) || bytes == 0) {
          error = "DOS_DRIVES: \"" + field + "\" is not cluster=N with N bytes from 1 to 1048576";
          return false;
        }
        mapping.ClusterBytes = static_cast<std::int64_t>(bytes);
      } else if (field.rfind("serial=", 0) == 0) {
        mapping.Serial = field.substr(7);
        if (mapping.Serial != "none" &&
            (mapping.Serial.size() != 8 || mapping.Serial.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)) {
          error = "DOS_DRIVES: \"" + field + "\" is not serial=XXXXXXXX with 8 hexadecimal digits, or serial=none";
          return false;
        }
      } else if (field.rfind("label=", 0) == 0) {
        if (!DecodeLabel(field.substr(6), mapping.Label)) {
          error = "DOS_DRIVES: \"" + field + "\" is not label=TEXT with at most 11 characters of code page 437";
          return false;
        }
      } else {
        error = "DOS_DRIVES: unknown option \"" + field + "\" for drive " + std::string(1, entry[0]);
        return false;
      }
    }
    if (first) {
      error = "DOS_DRIVES: drive " + std::string(1, entry[0]) + " has no host directory";
      return false;
    }
    if (!mapping.ImagePath.empty() &&
        (mapping.Capacity >= 0 || mapping.ClusterBytes > 0 || !mapping.Label.empty() || !mapping.Serial.empty())) {
      error = "DOS_DRIVES: drive " + std::string(1, entry[0]) +
              " is a disk image, whose size, clusters, label and serial number are the image's own (no size=, "
              "cluster=, label= or serial=)";
      return false;
    }
    config.Drives[index] = mapping;
  }
  return true;
}

std::string FormatDriveMap(const MachineConfig& config) {
  std::string text;
  for (int i = 0; i < 26; ++i) {
    const DriveMapping& drive = config.Drives[i];
    if (!drive.Mapped) continue;
    if (!text.empty()) text += ';';
    text += static_cast<char>('A' + i);
    text += '=';
    text += EscapeHostPath(drive.HostDir);
    if (drive.ReadOnly) text += ",ro";
    if (drive.Capacity >= 0) text += ",size=" + std::to_string(drive.Capacity);
    if (drive.ClusterBytes > 0) text += ",cluster=" + std::to_string(drive.ClusterBytes);
    if (!drive.Label.empty()) text += ",label=" + EncodeLabel(drive.Label);
    if (!drive.Serial.empty()) text += ",serial=" + drive.Serial;
  }
  return text;
}

bool ReadMachineConfig(MachineConfig& config, std::string& error) {
  config = MachineConfig{};
  if (const char* drives = Environment("DOS_DRIVES")) {
    // A parent's map is the machine's own: its folders as they are named
    // on the host (the program's folder, say, whose name may end in a blank).
    const bool handedOver = Environment("DOS_MACHINE_STATE") != nullptr;
    if (!ParseDriveMap(drives, config, error, handedOver)) return false;
  } else {
    config.Drives[0].Mapped = true;
    config.Drives[0].HostDir = Absolute(ProgramDirectory());
    config.Drives[2].Mapped = true;
    config.Drives[2].HostDir = Absolute(".");
  }
  if (const char* path = Environment("DOS_PATH")) {
    config.HasPath = true;
    config.Path = path;
  }
  if (const char* comspec = Environment("DOS_COMSPEC")) {
    // An empty value means that COMSPEC is not set.
    config.HasComspec = comspec[0] != '\0';
    config.Comspec = comspec;
  } else {
    config.HasComspec = true;
    config.Comspec = kDefaultComspec;
    config.DefaultComspec = true;
  }
  if (const char* version = Environment("DOS_VERSION")) {
    const std::string text = version;
    const std::size_t dot = text.find('.');
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    if (dot == std::string::npos || !ParseNumber(text.substr(0, dot), 255, major) ||
        !ParseNumber(text.substr(dot + 1), 255, minor)) {
      error = "DOS_VERSION: \"" + text + "\" is not MAJOR.MINOR (numbers 0 to 255)";
      return false;
    }
    config.Version = dos::Version{static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
  }
  if (const char* memory = Environment("DOS_MEMORY")) {
    std::uint64_t kb = 0;
    if (!ParseNumber(memory, 1024, kb)) {
      error = "DOS_MEMORY: \"" + std::string(memory) + "\" is not a number of KB from 0 to 1024";
      return false;
    }
    config.MemoryKb = static_cast<std::uint32_t>(kb);
  }
  if (const char* heap = Environment("DOS_HEAP")) {
    std::uint64_t bytes = 0;
    if (!ParseNumber(heap, 1048576, bytes)) {
      error = "DOS_HEAP: \"" + std::string(heap) + "\" is not a number of bytes from 0 to 1048576";
      return false;
    }
    config.Heap = static_cast<std::uint32_t>(bytes);
  }
  if (!ReadSwitch("DOS_FAST", config.Fast, error)) return false;
  if (const char* screen = Environment("DOS_SCREEN")) config.ScreenFile = screen;
  if (!ReadSwitch("DOS_DOSBOX_UNCONFINED", config.DosBoxUnconfined, error)) return false;
  // The hand-over channels: only ever a descriptor that a parent program of
  // this machine made. A file named here is never opened, let alone written.
  for (auto [name, fd] :
       {std::pair{"DOS_MACHINE_STATE", &config.StateFd}, std::pair{"DOS_HANDOVER", &config.HandoverFd}}) {
    const char* value = Environment(name);
    if (value == nullptr) continue;
    if (!channel::ParseChannel(value, *fd)) {
      error = std::string(name) + ": \"" + value +
              "\" is not a hand-over descriptor of this machine (only a program of the machine sets it)";
      return false;
    }
  }
  return true;
}

// Whether a file can be made in a directory: 0, else the host's error.
// An unnamed file where the file system has them, which nothing can leave
// behind; else a directory made and removed again, with the signals that
// would end the program held off meanwhile.
int WriteInto(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  sigset_t ending;
  sigemptyset(&ending);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, number);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &ending, &previous);
  std::string probe = directory + "/deployr-check-XXXXXX";
  const int made = ::mkdtemp(probe.data()) != nullptr ? 0 : errno;
  if (made == 0) ::rmdir(probe.c_str());
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return made;
}

bool CheckTemporaryDirectory(const MachineConfig& config, std::string& error) {
  const std::string directory = host_drive::TemporaryDirectory();
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "TMPDIR: " + directory + " is not a directory";
    return false;
  }
  if (const int written = WriteInto(directory)) {
    error = "TMPDIR: " + directory + " cannot be written (" + std::strerror(written) + ")";
    return false;
  }
  bool images = false;
  for (const DriveMapping& mapping : config.Drives) images = images || !mapping.ImagePath.empty();
  struct statvfs system;
  if (images && ::statvfs(directory.c_str(), &system) == 0 && (system.f_flag & ST_NOEXEC) != 0) {
    error = "TMPDIR: " + directory +
            " does not let programs run (mounted noexec), and the programs of disk images run from there";
    return false;
  }
  return true;
}

void StartMachine(const MachineConfig& config, int argc, char** argv) {
  State& state = Machine();
  for (host_drive::DriveRoot& root : state.Roots) host_drive::CloseRoot(root);
  state = State{};
  state.Config = config;
  state.Started = true;
  dos::SetProgramRunner(ExecuteInMachine);
  for (std::int64_t& usage : state.DriveUsage) usage = -1;
  for (int i = 0; i < argc; ++i) state.Arguments.emplace_back(argv[i]);
  // The current drive is C when it exists, else the first drive there is.
  state.Current.Drive = 2;
  if (!config.Drives[2].Mapped) {
    for (int i = 0; i < 26; ++i) {
      if (config.Drives[i].Mapped) {
        state.Current.Drive = i;
        break;
      }
    }
  }
  // The outermost program's environment is COMSPEC and PATH from the
  // settings; a nested one's is what its parent hands over.
  std::vector<std::string> environment;
  if (config.StateFd < 0 && config.HasComspec) environment.push_back("COMSPEC=" + config.Comspec);
  if (config.StateFd < 0 && config.HasPath) environment.push_back("PATH=" + config.Path);
  dos::StartInheritance(environment);
  if (config.StateFd >= 0) {
    // This program's own children get channels of their own.
    ::fcntl(config.StateFd, F_SETFD, FD_CLOEXEC);
    state.StateFd = config.StateFd;
    LoadState(state.StateFd, true);
  }
}

void StopMachine() {
  State& state = Machine();
  if (!state.Started) return;
  for (OpenFile& file : state.Files) {
    if (file.InUse) {
      if (file.ReservedTo > 0) host_drive::ReleaseBlocksPastEnd(file.HostFd);
      ::close(file.HostFd);
    }
    file = OpenFile{};
  }
  dos::CloseStandardHandles();
  state.Searches.clear();
  for (host_drive::DriveRoot& root : state.Roots) host_drive::CloseRoot(root);
  if (state.StateFd >= 0) SaveState(state.StateFd);
  state.Started = false;
}

bool SaveState(int channelFd) {
  const State& state = Machine();
  std::ostringstream out;
  out << "drive " << state.Current.Drive << '\n';
  out << "clock " << dos::SkippedMilliseconds() << '\n';
  out << "clockoffset " << state.ClockOffset << '\n';
  out << "nesting " << state.Nesting + 1 << '\n';  // for the program this one starts
  // An image's serial number, which the programs started by this one cannot
  // read from the image themselves.
  for (int i = 0; i < 26; ++i) {
    bool has = false;
    std::uint32_t serial = 0;
    if (!state.Config.Drives[i].ImagePath.empty()) dos::GetVolumeSerial(static_cast<std::uint8_t>(i + 1), has, serial);
    if (!state.SerialKnown[i]) continue;
    out << "serial " << i << ' ' << (state.HasSerial[i] ? std::to_string(state.Serial[i]) : "none") << '\n';
  }
  for (int i = 0; i < 26; ++i) {
    std::string directory;
    for (const std::string& part : state.Current.Directory[i]) directory += "\\" + part;
    if (!directory.empty()) out << "dir " << i << ' ' << directory << '\n';
  }
  out << dos::InheritedStateLines();
  if (!state.ErrorLine.empty()) out << "runerror " << state.ErrorLine << '\n';
  return channel::WriteChannel(channelFd, out.str());
}

bool LoadState(int channelFd, bool starting) {
  State& state = Machine();
  std::string text;
  if (!channel::ReadChannel(channelFd, text, kLargestState)) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "runerror") {
      // A child's at its end; the parent's own is not a starting program's.
      std::string rest;
      std::getline(words, rest);
      if (!starting && !rest.empty()) state.ErrorLine = rest.substr(1);
    } else if (key == "env" || key == "handle") {
      // What a parent hands on; a child's own at its end stays its own.
      std::string rest;
      std::getline(words, rest);
      if (starting && !rest.empty()) dos::TakeInheritedLine(key, rest.substr(1));
    } else if (key == "serial") {
      int drive = -1;
      std::string value;
      if (!(words >> drive >> value) || drive < 0 || drive >= 26) continue;
      std::uint64_t serial = 0;
      state.HasSerial[drive] = value != "none" && ParseNumber(value, 0xFFFFFFFFu, serial);
      state.Serial[drive] = static_cast<std::uint32_t>(serial);
      state.SerialKnown[drive] = true;
    } else if (key == "nesting") {
      int nesting = 0;
      if (starting && words >> nesting && nesting > 0) state.Nesting = nesting;
    } else if (key == "clockoffset") {
      std::int64_t milliseconds = 0;
      if (words >> milliseconds && milliseconds >= -kLargestClockLead && milliseconds <= kLargestClockLead) {
        state.ClockOffset = milliseconds;
      }
    } else if (key == "clock") {
      std::int64_t milliseconds = 0;
      if (words >> milliseconds && milliseconds >= 0 && milliseconds <= kLargestClockLead) {
        dos::SetSkippedMilliseconds(static_cast<std::uint64_t>(milliseconds));
      }
    } else if (key == "drive") {
      int drive = 0;
      if (words >> drive && drive >= 0 && drive < 26) state.Current.Drive = drive;
    } else if (key == "dir") {
      int drive = 0;
      std::string directory;
      if (!(words >> drive) || drive < 0 || drive >= 26) continue;
      std::getline(words, directory);
      if (!directory.empty() && directory.front() == ' ') directory.erase(0, 1);
      dos_names::CurrentDirectories root;
      dos_names::CanonicalPath canonical;
      root.Drive = drive;
      if (dos_names::Canonicalise(directory, root, false, canonical) == dos::kOk) {
        state.Current.Directory[drive] = canonical.Parts;
      }
    }
  }
  if (!starting) dos::AfterChild();
  return true;
}

}  // namespace machine
