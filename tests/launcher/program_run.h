// Runs a built program of the emulated machine headless, as a person would
// from a shell: an environment of its own (no settings inherited from the
// test's), keys from a file on standard input, the screen's text collected.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProgramOutcome {
  std::string Output;  // standard output and error: the final screen's text
  int ExitCode = -1;
};

// environment: "NAME=value" entries added to DOS_FAST=1.
ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::string& keys = "");

// The lines of a host text file (LF-separated); empty when it is missing.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace testing_support
