// libFuzzer target for the archive walk: the input is a demo archive file.
// Each run starts an emulated machine with the archive on drive A and an
// empty demo directory C:\DEMO current, runs ExtractArchive with the driver
// and every decoder, and ends the machine again. The walk must end the way
// the installer allows: returning, or ending the program with exit code 0
// (one of its messages), the run time's report 100 (a file under four
// bytes, or the overwrite questions outrunning the keys) or 29 (a member
// named after a device where nothing is connected, PRN or COM4, say, whose
// write fails as DOS's does); no file may appear outside C:\DEMO, and none
// named after a device inside it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "installer/archive.h"
#include "platform/console/console_internal.h"
#include "platform/dos/devices.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/dos/runtime.h"

namespace {

namespace fs = std::filesystem;

struct Disks {
  fs::path Floppy;
  fs::path HardDisk;
  machine::MachineConfig Config;
};

fs::path& TempRoot() {
  static fs::path root;
  return root;
}

void RemoveTempRoot() {
  std::error_code ignored;
  if (!TempRoot().empty()) fs::remove_all(TempRoot(), ignored);
}

Disks& TheDisks() {
  static Disks disks = [] {
    Disks made;
    char pattern[] = "/tmp/archive-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    TempRoot() = pattern;
    std::atexit(RemoveTempRoot);
    made.Floppy = fs::path(pattern) / "a";
    made.HardDisk = fs::path(pattern) / "c";
    fs::create_directories(made.Floppy);
    fs::create_directories(made.HardDisk);
    std::string error;
    if (!machine::ParseDriveMap("A=" + made.Floppy.string() + ";C=" + made.HardDisk.string(), made.Config, error)) {
      std::abort();
    }
    made.Config.Fast = true;
    return made;
  }();
  return disks;
}

// Answers for the overwrite questions: both letters in turn, then the end
// of the keys.
constexpr char kKeys[] = "YNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYNYN";

int ExtractOnce() {
  Disks& disks = TheDisks();
  char program[] = "archive-fuzz";
  char* argv[] = {program, nullptr};
  machine::StartMachine(disks.Config, 1, argv);
  int keys[2];
  if (::pipe(keys) != 0) std::abort();
  if (::write(keys[1], kKeys, sizeof kKeys - 1) != static_cast<ssize_t>(sizeof kKeys - 1)) std::abort();
  ::close(keys[1]);
  console::ConsoleSettings settings;
  settings.Fast = true;
  settings.KeyFd = keys[0];
  settings.ForceHeadless = true;
  settings.Nested = true;
  console::StartConsole(settings);

  int exitCode = -1;
  try {
    dos::SelectDrive(2);
    if (dos::ChangeDirectory("C:\\DEMO") != dos::kOk) std::abort();
    ExtractArchive("A:\\SHOW.EXE");
  } catch (const runtime::ProgramEnd& end) {
    exitCode = end.ExitCode;
  }
  machine::StopMachine();
  console::StopConsole();
  ::close(keys[0]);
  return exitCode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Disks& disks = TheDisks();
  {
    std::ofstream archive(disks.Floppy / "SHOW.EXE", std::ios::binary | std::ios::trunc);
    archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(disks.HardDisk)) fs::remove_all(entry.path(), ignored);
  fs::create_directory(disks.HardDisk / "DEMO");

  const int exitCode = ExtractOnce();
  if (exitCode != -1 && exitCode != 0 && exitCode != runtime::kReadPastEnd && exitCode != dos::kWriteFault) {
    std::fprintf(stderr, "unexpected exit code %d\n", exitCode);
    std::abort();
  }
  for (const auto& entry : fs::directory_iterator(disks.HardDisk)) {
    if (entry.path().filename() != "DEMO") {
      std::fprintf(stderr, "a file outside the demo directory: %s\n", entry.path().c_str());
      std::abort();
    }
  }
  for (const auto& entry : fs::directory_iterator(disks.HardDisk / "DEMO")) {
    if (entry.is_directory()) {
      std::fprintf(stderr, "a directory made in the demo directory: %s\n", entry.path().c_str());
      std::abort();
    }
    if (dos::DeviceOfName(entry.path().filename().string()) != dos::Device::None) {
      std::fprintf(stderr, "a file named after a device: %s\n", entry.path().c_str());
      std::abort();
    }
  }
  return 0;
}
