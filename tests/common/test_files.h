// Temporary directories for tests, removed when the test ends.
#pragma once

#include <string>

namespace testing_support {

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path;
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
};

// Path of a program built by this build (for end-to-end tests).
std::string BuiltProgram(const std::string& relativePath);

}  // namespace testing_support
