// FAT disk images for tests, made and read with mtools as the platform runs
// it (its own settings, no user's): images of the test's own making, and
// what an image holds afterwards.
#pragma once

#include <string>
#include <vector>

#include "platform/drives/mtools.h"
#include "tests/common/test_files.h"

namespace testing_support {

// Whether mtools is installed (the tests that need it skip without it).
bool HaveMtools();

struct ImageTools {
  ImageTools();
  TempDir Home;  // the tools' private settings
  // Runs a tool on the image; a failure fails the test.
  std::string Run(const std::string& tool, const std::vector<std::string>& arguments) const;
  // The tool's whole result, for runs that may fail.
  mtools::ToolResult Try(const std::string& tool, const std::vector<std::string>& arguments) const;
  // mdir -a of a directory ("::/" for the root): the entry lines and the free-space line.
  std::vector<std::string> Listing(const std::string& image, const std::string& directory = "::/") const;
  // A file's bytes as the image holds them.
  std::string Content(const std::string& image, const std::string& path) const;
  // A file's or directory's attributes (read-only, hidden, system, archive).
  std::uint8_t Attributes(const std::string& image, const std::string& path) const;
};

}  // namespace testing_support
