// An emulated machine in process for the installer's parts: drive C (and
// more drives in DOS_DRIVES syntax), keys from a file, a headless fast
// console whose screen is read back through its screen file.
#pragma once

#include <cstdint>
#include <string>

#include "tests/common/test_files.h"
#include "tests/installer/screen_image.h"

namespace installer_testing {

struct ScreenMachine {
  explicit ScreenMachine(std::uint32_t memoryKb = 640, const std::string& keys = "",
                         const std::string& extraDrives = "");
  ~ScreenMachine();
  ScreenMachine(const ScreenMachine&) = delete;
  ScreenMachine& operator=(const ScreenMachine&) = delete;
  // Stops the console and reads the screen it wrote.
  ScreenImage Finish();
  testing_support::TempDir Dir;
  int KeyFd = -1;
};

}  // namespace installer_testing
