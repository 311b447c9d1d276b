/*
 * Keeps one lazily built record for the whole process: the drive folders, the configuration that
 * maps them, and the key descriptor of the current run. The folders and configuration outlive
 * every run, while Start and Stop open and close the rest, so each Start needs its Stop before the
 * next.
 */
#include "fuzz/common/fuzz_machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console_internal.h"
#include "platform/machine/machine.h"

namespace fuzz_machine {
namespace {

namespace fs = std::filesystem;

struct Machine {
  Drives Folders;
  machine::MachineConfig Config;
  int Keys = -1;
};

void RemoveRoot();

Machine& TheMachine() {
  static Machine made = [] {
    Machine m;
    // Read only at the first call, so a target that redirects TMPDIR must set it before then;
    // unset or empty means /tmp.
    const char* scratch = std::getenv("TMPDIR");
    std::string pattern = std::string(scratch != nullptr && scratch[0] != '\0' ? scratch : "/tmp") + "/deployr-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    m.Folders.Root = pattern;
    m.Folders.A = m.Folders.Root / "a";
    m.Folders.C = m.Folders.Root / "c";
    fs::create_directories(m.Folders.A);
    fs::create_directories(m.Folders.C);
    std::string error;
    if (!machine::ParseDriveMap("A=" + m.Folders.A.string() + ";C=" + m.Folders.C.string(), m.Config, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    m.Config.Fast = true;
    return m;
  }();
  // Registered after the record is built: exit handlers run in reverse order, so RemoveRoot still
  // finds the record alive.
  static const bool registered = [] { return std::atexit(RemoveRoot) == 0; }();
  (void)registered;
  return made;
}

void RemoveRoot() {
  std::error_code ignored;
  fs::remove_all(TheMachine().Folders.Root, ignored);
}

}  // namespace

const Drives& TheDrives() { return TheMachine().Folders; }

void EmptyDrive(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry.path(), ignored);
}

void Start() {
  Machine& m = TheMachine();
  char program[] = "fuzz";
  char* argv[] = {program, nullptr};
  machine::StartMachine(m.Config, 1, argv);
  // Keys come from a pipe whose writing end is closed: every read of a key
  // finds the end of the keys at once.
  int keys[2];
  if (::pipe(keys) != 0) std::abort();
  ::close(keys[1]);
  m.Keys = keys[0];
  console::ConsoleSettings settings;
  settings.Fast = true;
  settings.KeyFd = m.Keys;
  settings.ForceHeadless = true;
  settings.Nested = true;
  console::StartConsole(settings);
}

void Stop() {
  Machine& m = TheMachine();
  machine::StopMachine();
  console::StopConsole();
  // Closed only once the console that was given this descriptor has stopped; -1 then keeps a
  // second Stop from closing it again.
  if (m.Keys >= 0) ::close(m.Keys);
  m.Keys = -1;
}

}  // namespace fuzz_machine
