#include "tests/common/test_files.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "deployr-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  Path = pattern;
}

TempDir::~TempDir() {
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

}  // namespace testing_support
