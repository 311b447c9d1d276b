/*
 * Gives tests private directories and copies of built programs, and reads host files whole. A
 * TempDir owns its directory from constructor to destructor, so paths made from it are good for
 * that long.
 */
#include "tests/common/test_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "deployr-test-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in pattern itself.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  Path = pattern;
}

TempDir::~TempDir() {
  // Errors are dropped, as a destructor must not throw. Each entry's mode is changed before the
  // iterator moves on, so a directory made unreadable can still be entered.
  std::error_code ignored;
  // Give back write permission first, so read-only fixtures can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(Path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    ::chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(Path, ignored);
}

std::string BuiltProgram(const std::string& relativePath) {
  return std::string(DEPLOYR_BINARY_DIR) + "/" + relativePath;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string HostText(const std::string& path) {
  if (!std::filesystem::exists(path)) return "(missing)";
  return ReadFileText(path);
}

void InstallBuiltProgram(const std::string& relativePath, const std::string& hostPath) {
  std::filesystem::copy_file(BuiltProgram(relativePath), hostPath, std::filesystem::copy_options::overwrite_existing);
  // Replaces the mode copied with the file: a read-only original still ends up as 0700.
  std::filesystem::permissions(hostPath, std::filesystem::perms::owner_all);
}

}  // namespace testing_support
