// Runs the real deployr headless: pauses skipped (DOS_FAST=1), drives
// mapped to host directories, keys on standard input, the final screen read
// from DOS_SCREEN.
#pragma once

#include <string>
#include <vector>

#include "tests/installer/screen_image.h"

namespace installer_testing {

struct DeployrSetup {
  std::string Drives;       // DOS_DRIVES, e.g. "A=/tmp/a;D=/tmp/d,size=2000000"
  std::vector<std::string> Environment;  // more NAME=value entries, e.g. "DOS_VERSION=1.10"
  std::vector<std::string> Arguments;
  std::string Keys;  // bytes on standard input
  bool Fast = true;
};

struct DeployrRun {
  int ExitCode = -1;
  std::string Output;  // standard output and error
  ScreenImage Screen;
  bool HaveScreen = false;
  std::string ScreenError;
};

DeployrRun RunDeployr(const DeployrSetup& setup);

// Writes a file of exactly these bytes.
void WriteBytes(const std::string& path, const std::string& bytes);

// The screen every run starts with: the banner.
ScreenPen BannerPen();

}  // namespace installer_testing
