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

// A host file's bytes as text; empty when it is missing.
std::string ReadFileText(const std::string& path);
// The same, but "(missing)" when there is no such file.
std::string HostText(const std::string& path);

// Puts a copy of a built program at a host path, runnable by its owner.
void InstallBuiltProgram(const std::string& relativePath, const std::string& hostPath);

}  // namespace testing_support
