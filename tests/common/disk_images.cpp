/*
 * Drives mtools and fsck.fat as child processes to make, list and check FAT images, and edits
 * floppy images byte by byte. ImageTools prepares a private home directory once and passes it to
 * each tool it runs; its other methods build argument lists and filter the text that comes back.
 * FormsImage first lays out a stamped host tree, then copies it into an image and sets attributes
 * there. FloppyBytes works on a copy in memory, so its changes reach the image only through Save.
 * Failures are recorded as non-fatal test failures, and execution goes on after them.
 */
#include "tests/common/disk_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host_process.h"

namespace testing_support {

namespace {

// Searches PATH in its order, then the two sbin directories, which an ordinary user's PATH often
// leaves out. Returns an empty string when no executable candidate is found.
std::string FsckPath() {
  std::vector<std::string> directories;
  std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  for (std::string directory; std::getline(path, directory, ':');) directories.push_back(directory);
  directories.insert(directories.end(), {"/usr/sbin", "/sbin"});
  for (const std::string& directory : directories) {
    const std::string candidate = directory + "/fsck.fat";
    // An empty PATH element would otherwise turn into "/fsck.fat" in the root directory.
    if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

bool HaveFsck() { return !FsckPath().empty(); }

// Needs fsck.fat to be installed, since the program path is empty otherwise; ExpectFsckClean asks
// HaveFsck first.
std::string FsckProblems(const std::string& image) {
  host_process::Launch launch;
  launch.Program = FsckPath();
  launch.Arguments = {"fsck.fat", "-n", "-v", image};
  // A fixed locale keeps the messages the same whatever the user's language.
  launch.Environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
  launch.Input = host_process::Stream::Null;
  launch.Output = host_process::Stream::Capture;
  // Error messages join the captured output, so the returned text holds both.
  launch.Errors = host_process::Stream::Output;
  launch.TimeLimitMilliseconds = 120000;
  const host_process::Result result = host_process::RunAndWait(launch);
  // A run that did not exit by itself counts as a problem too, whatever its exit code says.
  if (result.Exited && result.ExitCode == 0) return "";
  return "fsck.fat -n -v " + image + " ended with exit code " + std::to_string(result.ExitCode) + ":\n" +
         result.Output;
}

bool HaveMtools() {
  TempDir home;
  std::string ignored;
  // Only the start of mdir matters here; its exit code is not looked at.
  return mtools::PrepareHome(home.Path, ignored) && mtools::RunTool(home.Path, "mdir", {"-V"}).Started;
}

ImageTools::ImageTools() {
  std::string error;
  if (!mtools::PrepareHome(Home.Path, error)) ADD_FAILURE() << error;
}

mtools::ToolResult ImageTools::Try(const std::string& tool, const std::vector<std::string>& arguments) const {
  return mtools::RunTool(Home.Path, tool, arguments);
}

// The output is returned even after a failure, so callers that parse it may get partial or empty
// text.
std::string ImageTools::Run(const std::string& tool, const std::vector<std::string>& arguments) const {
  const mtools::ToolResult result = Try(tool, arguments);
  std::string words = tool;
  for (const std::string& argument : arguments) words += " " + argument;
  EXPECT_TRUE(mtools::Succeeded(result)) << words << ": " << mtools::Reason(tool, result);
  return result.Output;
}

void ExpectFsckClean(const std::string& image) {
  if (HaveFsck()) {
    EXPECT_EQ(FsckProblems(image), "");
  }
}

std::vector<std::string> ImageTools::Listing(const std::string& image, const std::string& directory) const {
  std::istringstream lines(Run("mdir", {"-a", "-i", image, directory}));
  std::vector<std::string> kept;
  for (std::string line; std::getline(lines, line);) {
    // Entry lines start in the first column, while the volume header and the totals start with a
    // blank. The free-space line is one of those totals, so the next test picks it out by its
    // words.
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
  // Starts at 0 so that the result is defined even if the line cannot be parsed.
  std::uint8_t attributes = 0;
  EXPECT_TRUE(mtools::ParseAttributeLine(Run("mattrib", {"-i", image, path}), shown, attributes)) << path;
  return attributes;
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::istringstream lines(text);
  std::vector<std::string> kept;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) kept.push_back(line);
  }
  return kept;
}

}  // namespace

// Unlike Listing, this keeps the header and total lines and drops only empty ones.
std::vector<std::string> ImageTools::Everything(const std::string& image) const {
  return Lines(Run("mdir", {"-/", "-a", "-i", image, "::/"}));
}

std::vector<std::string> ImageTools::AllAttributes(const std::string& image) const {
  return Lines(Run("mattrib", {"-/", "-i", image, "::/"}));
}

void ImageTools::MakeImage(const std::string& image, const std::vector<std::string>& format, const std::string& label,
                           const std::string& hostTree) const {
  // -C makes mformat create the image file itself.
  std::vector<std::string> arguments = {"-C", "-i", image};
  arguments.insert(arguments.end(), format.begin(), format.end());
  if (!label.empty()) {
    arguments.push_back("-v");
    arguments.push_back(label);
  }
  arguments.push_back("::");
  Run("mformat", arguments);
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(hostTree)) entries.push_back(entry.path().string());
  // mcopy needs at least one source, so an empty tree leaves a formatted, empty image.
  if (entries.empty()) return;
  // Directory iteration has no fixed order; sorting gives the entries the same order in the image
  // on every run.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> copy = {"-i", image, "-s", "-m"};
  copy.insert(copy.end(), entries.begin(), entries.end());
  copy.push_back("::/");
  Run("mcopy", copy);
}

std::time_t Stamp::Local() const {
  std::tm local{};
  local.tm_year = Year - 1900;
  local.tm_mon = Month - 1;
  local.tm_mday = Day;
  local.tm_hour = Hour;
  local.tm_min = Minute;
  local.tm_sec = Second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void StampPath(const std::string& path, const Stamp& when) {
  const std::time_t at = when.Local();
  // Access and modification time both get the whole second, with no nanoseconds.
  // AT_SYMLINK_NOFOLLOW stamps a link itself, not its target.
  const timespec times[2] = {{at, 0}, {at, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void WriteStamped(const std::string& path, const std::string& bytes, const Stamp& when) {
  // The temporary stream closes at the end of this statement, before the stamp; a later flush
  // would replace the chosen time with the current one.
  std::ofstream(path, std::ios::binary) << bytes;
  StampPath(path, when);
}

FormsImage::FormsImage(const std::vector<std::string>& format) {
  std::filesystem::create_directories(Tree + "/SUB");
  for (std::size_t i = 0; i < std::size(kStampTable); ++i) {
    WriteStamped(Tree + "/T" + std::to_string(i) + ".TXT", "stamp " + std::to_string(i) + "\r\n", kStampTable[i]);
  }
  WriteStamped(Tree + "/" + kLongName, kLongContent, kStampTable[1]);
  WriteStamped(Tree + "/" + kColumnsName, "columns", kStampTable[3]);
  WriteStamped(Tree + "/\xC2\xA2.TXT", "cent", kStampTable[2]);
  WriteStamped(Tree + "/HIDDEN.SYS", "hidden", kStampTable[0]);
  WriteStamped(Tree + "/READONLY.TXT", "read only", kStampTable[5]);
  WriteStamped(Tree + "/SUB/DEEP.TXT", "deep", kStampTable[4]);
  WriteStamped(Tree + "/SUB/" + kInnerName, "inner", kStampTable[1]);
  // Stamped after its files are written, because creating entries in a directory changes its
  // modification time.
  StampPath(Tree + "/SUB", kStampTable[3]);
  Tools.MakeImage(Image, format, kLabel, Tree);
  // Hidden and system are set in the image, after the copy, since the host tree has no such
  // attributes to carry over.
  Tools.Run("mattrib", {"-i", Image, "+h", "+s", "::/HIDDEN.SYS"});
  Tools.Run("mattrib", {"-i", Image, "+r", "::/READONLY.TXT"});
}

FloppyBytes::FloppyBytes(const std::string& path) : Path(path) {
  std::ifstream in(path, std::ios::binary);
  Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // 2880 sectors of 512 bytes; the fixed offsets used by the other methods hold only for this
  // layout.
  EXPECT_EQ(Bytes.size(), 1474560u) << path;
}

void FloppyBytes::Save() const {
  std::ofstream(Path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// name11 is compared as stored on disk: name padded with blanks to 8 characters, extension to 3,
// no dot, such as "T0      TXT". The root's 224 entries of 32 bytes run from 9728 to 16896, where
// cluster 2 begins; a subdirectory is searched for 16 entries.
std::size_t FloppyBytes::Entry(const std::string& name11, std::uint16_t directoryCluster) const {
  const std::size_t start = directoryCluster == 0 ? kRoot : ClusterOffset(directoryCluster);
  const std::size_t end = directoryCluster == 0 ? kRoot + 224 * 32 : start + 512;
  for (std::size_t at = start; at < end; at += 32) {
    // Attribute 0x0F marks a piece of a long name, whose first 11 bytes are not a short name.
    if (Bytes[at + 11] != 0x0F && std::equal(name11.begin(), name11.end(), Bytes.begin() + static_cast<long>(at))) {
      return at;
    }
  }
  ADD_FAILURE() << "no entry \"" << name11 << "\"";
  // An offset inside the directory lets the caller go on after the recorded failure.
  return start;
}

std::uint16_t FloppyBytes::Cluster(std::size_t entry) const {
  // Bytes 26 and 27 of an entry hold its first cluster, low byte first.
  return static_cast<std::uint16_t>(Bytes[entry + 26] | (Bytes[entry + 27] << 8));
}

void FloppyBytes::SetCluster(std::size_t entry, std::uint16_t cluster) {
  Bytes[entry + 26] = static_cast<std::uint8_t>(cluster);
  Bytes[entry + 27] = static_cast<std::uint8_t>(cluster >> 8);
}

void FloppyBytes::SetSize(std::size_t entry, std::uint32_t size) {
  // Low byte first: a size of 300 (0x12C) is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) Bytes[entry + 28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

// name11 must have at least 11 characters; exactly 11 are copied.
void FloppyBytes::SetName(std::size_t entry, const std::string& name11) {
  std::copy(name11.begin(), name11.begin() + 11, Bytes.begin() + static_cast<long>(entry));
}

std::uint16_t FloppyBytes::Fat(std::uint16_t cluster) const {
  // FAT12 entries take one and a half bytes. Clusters 4 and 5 start at 512 + 6 = 518 and 512 + 7 =
  // 519 and share byte 519: the even one takes the low 12 bits of its pair, the odd one the high
  // 12.
  const std::size_t at = kFat + cluster + cluster / 2;
  const unsigned pair = Bytes[at] | (Bytes[at + 1] << 8);
  return static_cast<std::uint16_t>((cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFF);
}

void FloppyBytes::SetFat(std::uint16_t cluster, std::uint16_t value) {
  // Both copies change together, at 512 and 5120, so that they do not come to differ through this
  // call.
  for (std::size_t fat = kFat; fat < kFat + 2 * kFatBytes; fat += kFatBytes) {
    const std::size_t at = fat + cluster + cluster / 2;
    unsigned pair = Bytes[at] | (Bytes[at + 1] << 8);
    // Keeps the four bits that belong to the neighbouring cluster. Setting cluster 5 to 0xFFF over
    // a pair of 0x0006 gives 0xFFF6, which leaves the 6 of cluster 4 in place.
    pair = (cluster & 1) != 0 ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | (value & 0x0FFF);
    Bytes[at] = static_cast<std::uint8_t>(pair);
    Bytes[at + 1] = static_cast<std::uint8_t>(pair >> 8);
  }
}

}  // namespace testing_support
