// libFuzzer target for the machine's settings. The input is lines of
// NAME=VALUE; those whose name begins with DOS_ become the environment
// (every other DOS_ variable unset), and ReadMachineConfig reads it. What it
// takes must stay within the documented ranges, and a refusal must name the
// setting it refuses. The whole input is also read as one DOS_DRIVES value
// by ParseDriveMap: a map of folders must come back unchanged through
// FormatDriveMap, the form handed to the programs a program starts.
//
// The target runs in a folder of a temporary directory, so that relative
// host paths meet a small host world: folders (one with a comma in its
// name, as a user's folder may have), a link to a folder, and a regular
// file, which the map takes as a disk image.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/common/require.h"
#include "platform/cp437.h"
#include "platform/machine/machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fuzz_checks::Require;

constexpr std::size_t kLargestInput = 4096;
constexpr std::int64_t kLargestSize = std::int64_t{1} << 50;
constexpr std::int64_t kLargestCluster = 1 << 20;

fs::path& WorldRoot() {
  static fs::path root;
  return root;
}

void RemoveWorld() {
  std::error_code ignored;
  fs::remove_all(WorldRoot(), ignored);
}

// The host world, made once; its folder "host, 1" is the working directory
// while a run parses (and only then: the fuzzer's own paths may be relative).
const fs::path& World() {
  static const fs::path work = [] {
    char pattern[] = "/tmp/deployr-settings-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    WorldRoot() = pattern;
    std::atexit(RemoveWorld);
    const fs::path work = WorldRoot() / "host, 1";
    fs::create_directories(work / "disk" / "sub");
    fs::create_directories(work / "floppy");
    fs::create_directories(WorldRoot() / "a;b");
    fs::create_symlink("disk", work / "link");
    fs::create_symlink("../a;b", work / "other");
    std::ofstream(work / "demo.img") << "not an image";
    return work;
  }();
  return work;
}

// The strings that the environment's DOS_ entries point into.
std::vector<std::unique_ptr<std::string>>& Settings() {
  static std::vector<std::unique_ptr<std::string>> settings;
  return settings;
}

void UnsetDosVariables() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.rfind("DOS_", 0) == 0) names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  Settings().clear();
}

bool SameDrive(const machine::DriveMapping& a, const machine::DriveMapping& b) {
  return a.Mapped == b.Mapped && a.HostDir == b.HostDir && a.ReadOnly == b.ReadOnly && a.Capacity == b.Capacity &&
         a.ClusterBytes == b.ClusterBytes && a.ImagePath == b.ImagePath && a.Label == b.Label && a.Serial == b.Serial;
}

void CheckDriveMap(const std::string& text) {
  machine::MachineConfig config;
  std::string error;
  if (!machine::ParseDriveMap(text, config, error)) {
    Require(error.rfind("DOS_DRIVES: ", 0) == 0, "a refused drive map without DOS_DRIVES's name");
    return;
  }
  bool images = false;
  for (const machine::DriveMapping& drive : config.Drives) {
    if (!drive.Mapped) continue;
    const std::string& where = drive.ImagePath.empty() ? drive.HostDir : drive.ImagePath;
    Require(drive.HostDir.empty() != drive.ImagePath.empty(), "a drive both folder and image, or neither");
    Require(!where.empty() && where.front() == '/', "a drive's host path is not absolute");
    Require(drive.Capacity >= -1 && drive.Capacity <= kLargestSize, "a size beyond the documented range");
    Require(drive.ClusterBytes >= 0 && drive.ClusterBytes <= kLargestCluster, "a cluster beyond the documented range");
    Require(drive.ImagePath.empty() || (drive.Capacity < 0 && drive.ClusterBytes == 0),
            "an image drive with a size or clusters of its own");
    std::string label;
    Require(cp437::Utf8ToCp437(drive.Label, label) && label.size() <= 11 && (label.empty() || label.back() != ' '),
            "a label of more than 11 characters of code page 437, or with a trailing blank");
    images = images || !drive.ImagePath.empty();
  }
  if (images) return;  // an image drive is handed on only once it is brought in
  machine::MachineConfig again;
  const std::string handed = machine::FormatDriveMap(config);
  Require(machine::ParseDriveMap(handed, again, error, true), "the drive map handed to a child is refused");
  for (int i = 0; i < 26; ++i) {
    Require(SameDrive(config.Drives[i], again.Drives[i]), "the drive map handed to a child maps otherwise");
  }
}

void CheckMachineConfig(std::string_view input) {
  UnsetDosVariables();
  std::vector<std::string> given;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    const std::size_t equals = line.find('=');
    if (line.rfind("DOS_", 0) != 0 || equals == std::string_view::npos) continue;
    const std::string name(line.substr(0, equals));
    const std::string value(line.substr(equals + 1));
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) continue;
    // putenv with strings of this target's own (setenv keeps every value
    // it was ever given, which a long run would not survive).
    Settings().push_back(std::make_unique<std::string>(name + "=" + value));
    ::putenv(Settings().back()->data());
    given.push_back(name);
  }
  machine::MachineConfig config;
  std::string error;
  if (!machine::ReadMachineConfig(config, error)) {
    bool named = false;
    for (const std::string& name : given) named = named || error.rfind(name + ": ", 0) == 0;
    Require(named, "a refused setting whose message does not begin with the setting's name");
    return;
  }
  Require(config.MemoryKb <= 1024, "DOS_MEMORY beyond 1024 KB taken");
  Require(config.Heap <= 1048576, "DOS_HEAP beyond 1048576 bytes taken");
  const char* fast = std::getenv("DOS_FAST");
  Require(config.Fast == (fast != nullptr && std::string_view(fast) == "1"), "DOS_FAST read otherwise than 1");
  const char* path = std::getenv("DOS_PATH");
  Require(config.HasPath == (path != nullptr) && (path == nullptr || config.Path == path), "DOS_PATH not as given");
  const char* comspec = std::getenv("DOS_COMSPEC");
  Require(comspec == nullptr ? config.HasComspec && config.DefaultComspec
                             : config.HasComspec == (comspec[0] != '\0') && !config.DefaultComspec,
          "COMSPEC otherwise than DOS_COMSPEC says");
  if (const char* version = std::getenv("DOS_VERSION")) {
    // The numbers as given, leading zeros dropped (the only other way to
    // write the same version).
    auto number = [](std::string_view part) {
      const std::size_t first = part.find_first_not_of('0');
      return first == std::string_view::npos ? std::string("0") : std::string(part.substr(first));
    };
    const std::string_view text = version;
    const std::size_t dot = text.find('.');
    Require(number(text.substr(0, dot)) + "." + number(text.substr(dot + 1)) ==
                std::to_string(config.Version.Major) + "." + std::to_string(config.Version.Minor),
            "DOS_VERSION read as another version");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const int outside = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (outside < 0 || ::chdir(World().c_str()) != 0) std::abort();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') == std::string::npos) CheckDriveMap(text);
  CheckMachineConfig(text);
  if (::fchdir(outside) != 0) std::abort();
  ::close(outside);
  return 0;
}
