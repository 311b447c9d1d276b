/*
 * Runs mtools commands on disk images and turns their failures into test failures. Each ImageTools
 * has its own home directory, prepared at construction and used for its later commands. Listing,
 * Content and Attributes go through Run, which checks the outcome; Try hands back the raw result
 * for callers that expect a failure.
 */
#include "tests/common/disk_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace testing_support {

bool HaveMtools() {
  TempDir home;
  std::string ignored;
  // Asks only whether the tool started; the error text is dropped because a missing tool is an
  // answer here, not a failure.
  return mtools::PrepareHome(home.Path, ignored) && mtools::RunTool(home.Path, "mdir", {"-V"}).Started;
}

ImageTools::ImageTools() {
  std::string error;
  if (!mtools::PrepareHome(Home.Path, error)) ADD_FAILURE() << error;
}

mtools::ToolResult ImageTools::Try(const std::string& tool, const std::vector<std::string>& arguments) const {
  return mtools::RunTool(Home.Path, tool, arguments);
}

std::string ImageTools::Run(const std::string& tool, const std::vector<std::string>& arguments) const {
  const mtools::ToolResult result = Try(tool, arguments);
  std::string words = tool;
  for (const std::string& argument : arguments) words += " " + argument;
  // A failed expectation does not stop the test, so the caller still receives whatever output
  // there was.
  EXPECT_TRUE(mtools::Succeeded(result)) << words << ": " << mtools::Reason(tool, result);
  return result.Output;
}

std::vector<std::string> ImageTools::Listing(const std::string& image, const std::string& directory) const {
  std::istringstream lines(Run("mdir", {"-a", "-i", image, directory}));
  std::vector<std::string> kept;
  for (std::string line; std::getline(lines, line);) {
    // Indented heading lines are dropped. The free-space line is indented as well, so it needs its
    // own test below to be kept.
    if (!line.empty() && line[0] != ' ' && line.rfind("Directory for", 0) != 0) kept.push_back(line);
    if (line.find("bytes free") != std::string::npos) kept.push_back(line);
  }
  return kept;
}

std::string ImageTools::Content(const std::string& image, const std::string& path) const {
  return Run("mtype", {"-i", image, path});
}

std::uint8_t ImageTools::Attributes(const std::string& image, const std::string& path) const {
  std::string shown;
  std::uint8_t attributes = 0;
  EXPECT_TRUE(mtools::ParseAttributeLine(Run("mattrib", {"-i", image, path}), shown, attributes)) << path;
  return attributes;
}

}  // namespace testing_support
