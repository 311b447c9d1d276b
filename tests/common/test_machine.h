// An emulated machine for in-process tests: drives mapped to host
// directories, keys from a pipe, the console headless and fast.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"

namespace testing_support {

struct DriveSpec {
  DriveSpec(char letter, std::string hostDir, std::string options = "")
      : Letter(letter), HostDir(std::move(hostDir)), Options(std::move(options)) {}
  char Letter;
  std::string HostDir;
  std::string Options;  // e.g. "ro" or "size=2M"
};

struct ScopedMachine {
  explicit ScopedMachine(const std::vector<DriveSpec>& drives, const std::string& keys = "",
                         const std::vector<std::string>& arguments = {});
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;
  machine::MachineConfig Config;
  std::vector<std::string> Arguments;
};

// The config a ScopedMachine would start with (for variations before start).
machine::MachineConfig DrivesConfig(const std::vector<DriveSpec>& drives);

}  // namespace testing_support
