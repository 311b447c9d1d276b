#include "tools/diskbuilder/floppy_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/drives/disk_usage.h"
#include "platform/drives/host_drive.h"
#include "platform/drives/mtools.h"

namespace fs = std::filesystem;

namespace diskbuilder {
namespace {

struct FloppyFile {
  std::string HostPath;
  std::string Key;  // its path on the floppy: "NAME.EXT" or "DIR/NAME.EXT", upper case
  std::int64_t Size = 0;
};

struct FloppyContents {
  std::vector<std::string> Directories;  // keys
  std::vector<FloppyFile> Files;
  std::size_t RootEntries = 0;
  std::int64_t Bytes = 0;  // what the files and directories take, in whole clusters
};

bool Collect(const std::string& diskDir, std::int64_t clusterBytes, FloppyContents& contents, std::string& error) {
  std::error_code code;
  std::vector<fs::directory_entry> root(fs::directory_iterator(diskDir, code), fs::directory_iterator());
  std::sort(root.begin(), root.end());
  for (const fs::directory_entry& entry : root) {
    const std::string name = dos_names::UpperAscii(entry.path().filename().string());
    ++contents.RootEntries;
    if (!entry.is_directory()) {
      contents.Files.push_back({entry.path().string(), name, static_cast<std::int64_t>(entry.file_size(code))});
      continue;
    }
    contents.Directories.push_back(name);
    std::int64_t entries = 0;
    for (const fs::directory_entry& inner : fs::directory_iterator(entry.path(), code)) {
      if (inner.is_directory()) {
        error = "the disk holds the directory " + inner.path().string() + ", deeper than a demo disk goes";
        return false;
      }
      contents.Files.push_back({inner.path().string(),
                                name + "/" + dos_names::UpperAscii(inner.path().filename().string()),
                                static_cast<std::int64_t>(inner.file_size(code))});
      ++entries;
    }
    contents.Bytes += dos::SubdirectoryBytes(entries, clusterBytes);
  }
  if (code) {
    error = "cannot read " + diskDir + ": " + code.message();
    return false;
  }
  for (const FloppyFile& file : contents.Files) contents.Bytes += dos::OccupiedBytes(file.Size, clusterBytes);
  return true;
}

// A private directory for the tools' settings, gone with it.
struct ToolHome {
  std::string Path = host_drive::TemporaryDirectory() + "/mkdemodisk-XXXXXX";
  bool Made = false;
  ToolHome() { Made = ::mkdtemp(Path.data()) != nullptr; }
  ~ToolHome() {
    std::error_code ignored;
    if (Made) fs::remove_all(Path, ignored);
  }
  bool Prepare(std::string& error) {
    if (Made) return mtools::PrepareHome(Path, error);
    error = "cannot make a directory in " + host_drive::TemporaryDirectory() + ": " + std::strerror(errno);
    return false;
  }
};

bool Run(const std::string& home, const std::string& tool, const std::vector<std::string>& arguments,
         mtools::ToolResult& result, std::string& error) {
  result = mtools::RunTool(home, tool, arguments);
  if (mtools::Succeeded(result)) return true;
  error = mtools::Reason(tool, result);
  return false;
}

std::string SizeName(std::uint32_t kilobytes) {
  switch (kilobytes) {
    case 1200: return "1.2M";
    case 1440: return "1.44M";
    case 2880: return "2.88M";
    default: return std::to_string(kilobytes) + "K";
  }
}

// Formats the image and copies the disk in; false with the reason.
bool FillImage(const std::string& home, const std::string& diskDir, std::uint32_t kilobytes, const std::string& image,
               std::string& error) {
  mtools::ToolResult result;
  if (!Run(home, "mformat", {"-i", image, "-f", std::to_string(kilobytes), "::"}, result, error) ||
      !Run(home, "minfo", {"-i", image, "::"}, result, error)) {
    return false;
  }
  mtools::Geometry geometry;
  if (!mtools::ParseGeometry(result.Output, geometry)) {
    error = "minfo gives no layout of the new image";
    return false;
  }
  mtools::Listing listing;
  if (!Run(home, "mdir", {"-i", image, "::/"}, result, error) || !mtools::ParseListing(result.Output, listing) ||
      listing.FreeBytes < 0) {
    if (error.empty()) error = "mdir gives no free space of the new image";
    return false;
  }
  const std::int64_t cluster = static_cast<std::int64_t>(geometry.ClusterBytes());
  FloppyContents contents;
  if (!Collect(diskDir, cluster, contents, error)) return false;
  if (contents.Bytes > listing.FreeBytes || contents.RootEntries > geometry.RootEntries) {
    error = "the disk does not fit a " + SizeName(kilobytes) + " floppy: its files take " +
            std::to_string(contents.Bytes) + " bytes in clusters of " + std::to_string(cluster) + ", and " +
            std::to_string(contents.RootEntries) + " root directory entries; the floppy has " +
            std::to_string(listing.FreeBytes) + " bytes and " + std::to_string(geometry.RootEntries) +
            " entries (a larger --floppy-size, or programs built without debugging information, may fit)";
    return false;
  }
  for (const std::string& directory : contents.Directories) {
    if (!Run(home, "mmd", {"-i", image, "::/" + directory}, result, error)) return false;
  }
  for (const FloppyFile& file : contents.Files) {
    if (!Run(home, "mcopy", {"-i", image, "-m", file.HostPath, "::/" + file.Key}, result, error)) return false;
  }
  const host_drive::UniqueFd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Fd < 0 || ::fsync(fd.Fd) != 0) {
    error = "cannot write " + image + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t FloppyKilobytes(const std::string& text) {
  const std::string upper = dos_names::UpperAscii(text);
  const struct {
    const char* Name;
    const char* Alias;
    std::uint32_t Kilobytes;
  } sizes[] = {{"360K", "360", 360}, {"720K", "720", 720}, {"1.2M", "1200", 1200}, {"1.44M", "1440", 1440},
               {"2.88M", "2880", 2880}};
  for (const auto& size : sizes) {
    if (upper == size.Name || upper == size.Alias) return size.Kilobytes;
  }
  return 0;
}

std::string ExistingImageProblem(const std::string& imagePath, bool force) {
  std::error_code code;
  const fs::file_status status = fs::symlink_status(imagePath, code);
  if (!fs::exists(status)) return "";
  if (!force) return imagePath + " exists (--force replaces it, when it is a floppy image of a demo disk)";
  ToolHome home;
  std::string error;
  if (!fs::is_regular_file(status)) {
    error = "it is not a file";
  } else if (home.Prepare(error)) {
    mtools::ToolResult result;
    if (Run(home.Path, "mdir", {"-i", imagePath, "::/ZEPHYR_Q.INC"}, result, error)) return "";
  }
  return imagePath + " is not a floppy image of a demo disk (" + error +
         "); --force replaces only such an image, so nothing was written or removed";
}

bool WriteFloppyImage(const std::string& diskDir, std::uint32_t kilobytes, const std::string& imagePath,
                      std::string& written, std::string& error) {
  ToolHome home;
  if (!home.Prepare(error)) return false;
  const fs::path target = fs::absolute(imagePath).lexically_normal();
  std::string name = ".";  // a hidden name beside the image, made new
  name += target.filename().string();
  name += ".mkdemodisk-XXXXXX";
  std::string image = (target.parent_path() / name).string();
  const host_drive::UniqueFd fd(::mkostemp(image.data(), O_CLOEXEC));
  if (fd.Fd < 0) {
    error = "cannot make a file beside " + target.string() + ": " + std::strerror(errno);
    return false;
  }
  bool done = false;
  if (::fchmod(fd.Fd, 0644) != 0 || ::ftruncate(fd.Fd, static_cast<off_t>(kilobytes) * 1024) != 0) {
    error = "cannot write " + image + ": " + std::strerror(errno);
  } else {
    done = FillImage(home.Path, diskDir, kilobytes, image, error);
  }
  if (!done) {
    ::unlink(image.c_str());
    return false;
  }
  written = image;
  return true;
}

}  // namespace diskbuilder
