// The platform's rooms, read from its sources: every include inside
// platform/ points to the same room or one below it, and no header is
// reached again through its own includes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The rooms from the top down; "" is the bottom (the files in platform/
// itself), which every room may use.
const std::vector<std::string> kRooms = {"machine", "command", "dosbox", "console", "dos", "drives", ""};

// Headers that include nothing above the bottom and that every room may use.
const std::set<std::string> kLeaves = {"platform/dos/dos_codes.h", "platform/dos/dos_names.h"};

// The height of a file's room: the bottom 0, leaves below everything.
int Height(const std::string& file) {
  if (kLeaves.count(file) != 0) return -1;
  const std::string inside = file.substr(std::string("platform/").size());
  const std::size_t slash = inside.find('/');
  const std::string room = slash == std::string::npos ? "" : inside.substr(0, slash);
  for (std::size_t i = 0; i < kRooms.size(); ++i) {
    if (kRooms[i] == room) return static_cast<int>(kRooms.size() - 1 - i);
  }
  ADD_FAILURE() << file << " lies in no room of the platform";
  return 0;
}

// Every source file of platform/ with the platform headers it includes.
std::map<std::string, std::vector<std::string>> Includes() {
  const fs::path root = DEPLOYR_SOURCE_DIR;
  const std::regex include("^#include \"(platform/[^\"]+)\"");
  std::map<std::string, std::vector<std::string>> graph;
  for (const auto& entry : fs::recursive_directory_iterator(root / "platform")) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const std::string file = fs::relative(entry.path(), root).generic_string();
    std::vector<std::string>& included = graph[file];
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, include)) included.push_back(match[1]);
    }
  }
  return graph;
}

TEST(PlatformRooms, NoIncludePointsToAHigherRoom) {
  const auto graph = Includes();
  ASSERT_GT(graph.size(), 40u) << "the platform's sources were not found under " << DEPLOYR_SOURCE_DIR;
  for (const auto& [file, included] : graph) {
    for (const std::string& header : included) {
      EXPECT_TRUE(fs::exists(fs::path(DEPLOYR_SOURCE_DIR) / header)) << file << " includes " << header;
      EXPECT_LE(Height(header), Height(file)) << file << " includes " << header << ", which is higher up";
    }
  }
  // A leaf uses only other leaves and the bottom.
  for (const std::string& leaf : kLeaves) {
    const auto found = graph.find(leaf);
    ASSERT_NE(found, graph.end()) << leaf;
    for (const std::string& header : found->second) EXPECT_LE(Height(header), 0) << leaf << " includes " << header;
  }
}

TEST(PlatformRooms, NoHeaderIncludesItselfRoundACycle) {
  const auto graph = Includes();
  // Depth-first through the headers: a header met again while it is still
  // on the path closes a cycle.
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& header) {
    state[header] = 1;
    path.push_back(header);
    const auto found = graph.find(header);
    if (found != graph.end()) {
      for (const std::string& next : found->second) {
        if (state[next] == 1) {
          std::string cycle;
          for (const std::string& step : path) cycle += step + " -> ";
          ADD_FAILURE() << "include cycle: " << cycle << next;
        } else if (state[next] == 0) {
          visit(next);
        }
      }
    }
    path.pop_back();
    state[header] = 2;
  };
  for (const auto& [file, included] : graph) {
    if (state[file] == 0) visit(file);
  }
}

}  // namespace
