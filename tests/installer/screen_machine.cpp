/*
 * Runs an emulated machine and headless console inside the test process, from construction to
 * destruction. Keys come from one file in the temporary directory, and the screen returns through
 * another once the console stops.
 */
#include "tests/installer/screen_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/console/console_internal.h"
#include "platform/machine/machine.h"
#include "tests/common/test_machine.h"
#include "tests/installer/deployr_run.h"

namespace installer_testing {

ScreenMachine::ScreenMachine(std::uint32_t memoryKb, const std::string& keys, const std::string& extraDrives) {
  machine::MachineConfig config = testing_support::DrivesConfig({{'C', Dir.Path}});
  std::string error;
  // A bad map throws before the machine starts, so nothing is left running although the destructor
  // won't run.
  if (!extraDrives.empty() && !machine::ParseDriveMap("C=" + Dir.Path + ";" + extraDrives, config, error)) {
    throw std::invalid_argument(error);
  }
  config.MemoryKb = memoryKb;
  char name[] = "deployr";
  char* argv[] = {name};
  machine::StartMachine(config, 1, argv);
  // Empty keys give an empty file: the first key read meets its end.
  WriteBytes(Dir / "keys", keys);
  KeyFd = ::open((Dir / "keys").c_str(), O_RDONLY | O_CLOEXEC);
  console::ConsoleSettings settings;
  settings.Fast = true;
  settings.ScreenFile = Dir / "screen";
  settings.KeyFd = KeyFd;
  settings.ForceHeadless = true;
  settings.Nested = true;
  console::StartConsole(settings);
}

ScreenMachine::~ScreenMachine() {
  // After Finish this is a second stop.
  console::StopConsole();
  machine::StopMachine();
  ::close(KeyFd);
}

ScreenImage ScreenMachine::Finish() {
  // Stopping comes first because the screen file is read next.
  console::StopConsole();
  ScreenImage image;
  std::string error;
  if (!ParseScreenImage(testing_support::ReadFileText(Dir / "screen"), image, error)) throw std::runtime_error("screen file: " + error);
  return image;
}

}  // namespace installer_testing
