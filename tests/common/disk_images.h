// FAT disk images for tests, made and read with mtools as the platform runs
// it (its own settings, no user's): images of the test's own making, and
// what an image holds afterwards.
#pragma once

#include <cstdint>
#include <ctime>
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
  // Every entry of the image, each directory's listing after the other
  // (mdir -/ -a: entry lines, the free space), and mattrib -/'s lines.
  std::vector<std::string> Everything(const std::string& image) const;
  std::vector<std::string> AllAttributes(const std::string& image) const;
  // A new image (mformat with `format`, and -v `label` when not empty)
  // holding a copy of each entry of a host directory, with its times
  // (mcopy -s -m).
  void MakeImage(const std::string& image, const std::vector<std::string>& format, const std::string& label,
                 const std::string& hostTree) const;
};

// Debian's dosfstools checker, fsck.fat, on an image without changing it
// (-n -v): whether it is installed (on PATH or in /usr/sbin, /sbin), and
// its verdict: "" when it finds the file system consistent, else its whole
// output with its exit code.
bool HaveFsck();
std::string FsckProblems(const std::string& image);
// For tests of more than the file system's consistency: its verdict
// expected clean where fsck.fat is installed (CI installs it).
void ExpectFsckClean(const std::string& image);

// A local date and time that a test chooses for a file.
struct Stamp {
  int Year, Month, Day, Hour, Minute, Second;
  std::time_t Local() const;
};
// The times every image test stamps its files with: the ends and the
// middle of a day (hours below 10 among them, which a listing prints with a
// blank before them) and the first and last dates DOS can hold.
inline constexpr Stamp kStampTable[] = {
    {2020, 5, 5, 0, 0, 0},  {2020, 5, 5, 9, 59, 58}, {2020, 5, 5, 12, 0, 0},
    {2020, 5, 5, 23, 59, 58}, {1980, 1, 1, 0, 0, 0}, {2107, 12, 31, 23, 59, 58},
};
// Writes a host file (or stamps a directory, when `bytes` is null) with the
// given time as its modification time.
void WriteStamped(const std::string& path, const std::string& bytes, const Stamp& when);
void StampPath(const std::string& path, const Stamp& when);

// An image of every form that mdir's listing takes: a file stamped at each
// time of kStampTable (T0.TXT, ...), two long names (one with blanks, one
// that looks like a listing's columns), a short name above 127, a hidden
// system file and a read-only one, a subdirectory holding a file and a
// long-named one, and a label with a blank in it.
struct FormsImage {
  ImageTools Tools;
  TempDir Dir;
  std::string Image = Dir / "forms.img";
  std::string Tree = Dir / "tree";
  static constexpr const char* kLabel = "DEMO DISK";
  static constexpr const char* kLongName = "My Long File.txt";       // MYLONG~1.TXT, holding kLongContent
  static constexpr const char* kLongContent = "first line\r\n";
  static constexpr const char* kColumnsName = "FAKE     TXT        12 2020-01-01   9.30";  // FAKE~1.30
  static constexpr const char* kInnerName = "Long Inner Name.txt";  // SUB\LONGIN~1.TXT
  explicit FormsImage(const std::vector<std::string>& format = {"-f", "1440"});
};

// The bytes of an image made by mformat -f 1440 (FAT12: 512-byte sectors,
// one per cluster, two FATs of 9 sectors, the root directory's 224 entries
// from sector 19, cluster 2 at sector 33), for tests that damage it on
// purpose. Directory entries are found by their 11-byte names.
struct FloppyBytes {
  static constexpr std::size_t kRoot = 19 * 512;
  static constexpr std::size_t kData = 33 * 512;
  static constexpr std::size_t kFat = 512;
  static constexpr std::size_t kFatBytes = 9 * 512;
  std::string Path;
  std::vector<std::uint8_t> Bytes;
  explicit FloppyBytes(const std::string& path);
  void Save() const;
  static std::size_t ClusterOffset(std::uint16_t cluster) { return kData + (cluster - 2u) * 512u; }
  // The offset of the entry named `name11` in the root (directory cluster 0)
  // or in the one-cluster directory that starts at `directoryCluster`.
  std::size_t Entry(const std::string& name11, std::uint16_t directoryCluster = 0) const;
  std::uint16_t Cluster(std::size_t entry) const;
  void SetCluster(std::size_t entry, std::uint16_t cluster);
  void SetSize(std::size_t entry, std::uint32_t size);
  void SetName(std::size_t entry, const std::string& name11);
  std::uint16_t Fat(std::uint16_t cluster) const;
  void SetFat(std::uint16_t cluster, std::uint16_t value);  // in both FATs
};

}  // namespace testing_support
