/*
 * Brings up the emulated machine and its console inside the test process and takes them down again
 * with the object's scope. The drives become one map string for the machine's own parser, and the
 * keys go into a pipe the console reads. That pipe is shared by the whole file, so one
 * ScopedMachine may live at a time.
 */
#include "tests/common/test_machine.h"

#include <unistd.h>

#include <stdexcept>

#include "platform/console/console_internal.h"

namespace testing_support {

machine::MachineConfig DrivesConfig(const std::vector<DriveSpec>& drives) {
  machine::MachineConfig config;
  std::string map;
  for (const DriveSpec& drive : drives) {
    if (!map.empty()) map += ';';
    // Two drives give, for example, "C=/tmp/a,ro;D=/tmp/b".
    map += std::string(1, drive.Letter) + "=" + drive.HostDir;
    if (!drive.Options.empty()) map += "," + drive.Options;
  }
  std::string error;
  if (!machine::ParseDriveMap(map, config, error)) throw std::runtime_error(error);
  config.Fast = true;
  return config;
}

namespace {
int keyPipe[2] = {-1, -1};
}

ScopedMachine::ScopedMachine(const std::vector<DriveSpec>& drives, const std::string& keys,
                             const std::vector<std::string>& arguments)
    : Config(DrivesConfig(drives)), Arguments(arguments) {
  Arguments.insert(Arguments.begin(), "test-program");
  std::vector<char*> argv;
  // The pointers lead into the member Arguments, which must not change after this.
  for (std::string& argument : Arguments) argv.push_back(argument.data());
  machine::StartMachine(Config, static_cast<int>(argv.size()), argv.data());
  if (::pipe(keyPipe) != 0) throw std::runtime_error("pipe failed");
  // Nothing reads yet, so keys beyond the pipe's capacity would block here.
  if (!keys.empty() && ::write(keyPipe[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("key pipe write failed");
  }
  ::close(keyPipe[1]);
  console::ConsoleSettings settings;
  settings.Fast = true;
  settings.KeyFd = keyPipe[0];
  settings.ForceHeadless = true;
  settings.Nested = true;  // never print the screen into the test's output
  console::StartConsole(settings);
}

ScopedMachine::~ScopedMachine() {
  machine::StopMachine();
  console::StopConsole();
  ::close(keyPipe[0]);
}

}  // namespace testing_support
