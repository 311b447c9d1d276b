/*
 * Turns a finished disk directory into a floppy image by running mtools programs on a temporary
 * file beside the target. WriteFloppyImage makes that file and a private settings directory, and
 * MakeImage then chooses the size. For each size tried, FormatAndMeasure formats the file anew and
 * Collect lists the directory again, because the space the files take depends on the cluster size.
 * The resulting Fit carries both the comparison and the list of what to copy. FillImage must
 * therefore run on the image as last formatted, with the Fit of that same size.
 */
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

// Adds to `contents` without clearing it, so the caller passes an empty one.
bool Collect(const std::string& diskDir, std::int64_t clusterBytes, FloppyContents& contents, std::string& error) {
  std::error_code code;
  std::vector<fs::directory_entry> root(fs::directory_iterator(diskDir, code), fs::directory_iterator());
  // A directory iterator gives no fixed order; sorting by path makes the top-level entries come
  // out alike on each run.
  std::sort(root.begin(), root.end());
  for (const fs::directory_entry& entry : root) {
    const std::string name = dos_names::UpperAscii(entry.path().filename().string());
    // Files and directories alike take a slot in the root directory, whose size FAT12 fixes at
    // formatting. One slot per name is right only for 8.3 names; long names would need more.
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
    // Files in a subdirectory use no root slots. Their entries lie in clusters of the subdirectory
    // itself, so they are charged as bytes.
    contents.Bytes += dos::SubdirectoryBytes(entries, clusterBytes);
  }
  if (code) {
    error = "cannot read " + diskDir + ": " + code.message();
    return false;
  }
  // Files never share a cluster, so each is rounded up by itself: with 1024-byte clusters, ten
  // files of 100 bytes take 10,240 bytes, not 1000.
  for (const FloppyFile& file : contents.Files) contents.Bytes += dos::OccupiedBytes(file.Size, clusterBytes);
  return true;
}

// A private directory for the tools' settings, gone with it.
struct ToolHome {
  std::string Path = host_drive::TemporaryDirectory() + "/mkdemodisk-XXXXXX";
  bool Made = false;
  // mkdtemp replaces the X's inside Path itself, so from here on Path is the real directory's
  // name.
  ToolHome() { Made = ::mkdtemp(Path.data()) != nullptr; }
  ~ToolHome() {
    std::error_code ignored;
    // Without Made, Path is still the bare template and nothing of ours is there to remove.
    if (Made) fs::remove_all(Path, ignored);
  }
  bool Prepare(std::string& error) {
    if (Made) return mtools::PrepareHome(Path, error);
    // The errno is the one mkdtemp left in the constructor, so Prepare has to come right after
    // construction, before other system calls.
    error = "cannot make a directory in " + host_drive::TemporaryDirectory() + ": " + std::strerror(errno);
    return false;
  }
};

// Runs one mtools program with its settings taken from `home`. The output stays in `result` for
// the caller to parse; `error` is written only on failure.
bool Run(const std::string& home, const std::string& tool, const std::vector<std::string>& arguments,
         mtools::ToolResult& result, std::string& error) {
  result = mtools::RunTool(home, tool, arguments);
  if (mtools::Succeeded(result)) return true;
  error = mtools::Reason(tool, result);
  return false;
}

// The floppy sizes, smallest first, with their names.
struct FloppySize {
  const char* Name;
  const char* Alias;
  std::uint32_t Kilobytes;
};
// The ascending order matters: MakeImage stops at the first size that holds the disk, and takes
// the last one tried as the largest.
constexpr FloppySize kSizes[] = {{"360K", "360", 360}, {"720K", "720", 720}, {"1.2M", "1200", 1200},
                                 {"1.44M", "1440", 1440}, {"2.88M", "2880", 2880}};

// The disk measured on a new, empty floppy of one size.
struct Fit {
  std::uint32_t Kilobytes = 0;
  std::int64_t ClusterBytes = 0;
  std::int64_t FreeBytes = 0;      // the floppy's
  std::size_t FreeEntries = 0;     // its root directory's
  FloppyContents Contents;         // what the disk takes of it
  // Held at zero when there is room to spare: 370,000 bytes needed with 362,496 free gives 7504,
  // and 300,000 needed gives 0.
  std::int64_t BytesOver() const { return std::max<std::int64_t>(0, Contents.Bytes - FreeBytes); }
  // The counts are unsigned, so they are compared before subtracting; otherwise 5 entries on a
  // floppy with 112 would wrap to a huge number.
  std::size_t EntriesOver() const { return Contents.RootEntries > FreeEntries ? Contents.RootEntries - FreeEntries : 0; }
  bool Holds() const { return BytesOver() == 0 && EntriesOver() == 0; }
};

// Formats the image (the file `fd`) as a new floppy of `kilobytes` and
// measures the disk on it; false with the reason when the tools fail.
bool FormatAndMeasure(const std::string& home, const std::string& diskDir, std::uint32_t kilobytes, int fd,
                      const std::string& image, Fit& fit, std::string& error) {
  // Cutting the file to nothing first drops what an earlier, smaller size left in it; growing it
  // again then yields only zeros. A 1440 KB floppy becomes 1,474,560 bytes.
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(kilobytes) * 1024) != 0) {
    error = "cannot write " + image + ": " + std::strerror(errno);
    return false;
  }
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
    // When mdir itself failed, Run has already given the reason, and that one is kept. This works
    // only if `error` comes in empty.
    if (error.empty()) error = "mdir gives no free space of the new image";
    return false;
  }
  // MakeImage reuses one Fit for several sizes, and Collect only adds, so the previous size's
  // files and totals must go first.
  fit = Fit{};
  fit.Kilobytes = kilobytes;
  fit.ClusterBytes = static_cast<std::int64_t>(geometry.ClusterBytes());
  fit.FreeBytes = listing.FreeBytes;
  fit.FreeEntries = geometry.RootEntries;
  return Collect(diskDir, fit.ClusterBytes, fit.Contents, error);
}

// How much too large the disk is for the floppy of `fit`.
std::string Excess(const Fit& fit) {
  std::string text = "the disk is ";
  if (fit.BytesOver() > 0) text += std::to_string(fit.BytesOver()) + " bytes too large";
  if (fit.BytesOver() > 0 && fit.EntriesOver() > 0) text += " and has ";
  if (fit.EntriesOver() > 0) text += std::to_string(fit.EntriesOver()) + " root directory entries too many";
  return text;
}

// What the disk takes of the floppy of `fit`, and what the floppy has.
std::string Measures(const Fit& fit) {
  return "its files take " + std::to_string(fit.Contents.Bytes) + " bytes in clusters of " +
         std::to_string(fit.ClusterBytes) + ", and " + std::to_string(fit.Contents.RootEntries) +
         " root directory entries; the floppy has " + std::to_string(fit.FreeBytes) + " bytes and " +
         std::to_string(fit.FreeEntries) + " entries";
}

// Copies the disk into the formatted image; false with the reason.
bool FillImage(const std::string& home, const Fit& fit, const std::string& image, std::string& error) {
  mtools::ToolResult result;
  // Directories come first, because mcopy cannot put a file into "::/DIR/" before DIR exists.
  for (const std::string& directory : fit.Contents.Directories) {
    if (!Run(home, "mmd", {"-i", image, "::/" + directory}, result, error)) return false;
  }
  for (const FloppyFile& file : fit.Contents.Files) {
    // The -m option keeps the file's modification time; without it the copy would carry the time
    // of copying.
    if (!Run(home, "mcopy", {"-i", image, "-m", file.HostPath, "::/" + file.Key}, result, error)) return false;
  }
  // The mtools processes wrote the data through descriptors of their own. fsync works on the file,
  // not the descriptor, so a read-only one is enough to force their writes to disk and to learn of
  // a late write error.
  const host_drive::UniqueFd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Fd < 0 || ::fsync(fd.Fd) != 0) {
    error = "cannot write " + image + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Formats the image at the size asked for (0: the smallest that holds the
// disk) and copies the disk in; false with the reason.
bool MakeImage(const std::string& home, const std::string& diskDir, std::uint32_t kilobytes, int fd,
               const std::string& image, std::uint32_t& kilobytesWritten, std::string& error) {
  Fit asked;
  if (kilobytes != 0) {
    if (!FormatAndMeasure(home, diskDir, kilobytes, fd, image, asked, error)) return false;
    if (asked.Holds()) {
      kilobytesWritten = kilobytes;
      return FillImage(home, asked, image, error);
    }
  }
  // The sizes that remain, smallest first: the first that holds the disk.
  Fit fit;
  for (const FloppySize& size : kSizes) {
    // With 0 asked for, every size is a candidate. After a size that proved too small, only larger
    // ones are tried, purely to name one in the message: 720 goes on with 1200.
    if (size.Kilobytes <= kilobytes) continue;
    if (!FormatAndMeasure(home, diskDir, size.Kilobytes, fd, image, fit, error)) return false;
    if (fit.Holds()) break;
  }
  // The loop stopped right after formatting this size, so the image is ready to be filled.
  if (kilobytes == 0 && fit.Holds()) {
    kilobytesWritten = fit.Kilobytes;
    return FillImage(home, fit, image, error);
  }
  if (kilobytes == 0) {
    error = "the disk fits no floppy: on the largest, a " + FloppySizeName(fit.Kilobytes) + " one, " + Measures(fit) +
            ": " + Excess(fit);
    return false;
  }
  error = "the disk does not fit a " + FloppySizeName(kilobytes) + " floppy: " + Measures(asked) + ": " + Excess(asked);
  // Kilobytes is still 0 only when the loop tried nothing, which happens when 2880 was asked for.
  if (fit.Kilobytes == 0) {
    error += "; no floppy is larger";
  } else if (fit.Holds()) {
    error += "; a " + FloppySizeName(fit.Kilobytes) + " floppy holds it (--floppy-size " +
             FloppySizeName(fit.Kilobytes) + ", or none for the smallest that holds it)";
  } else {
    error += "; it fits no floppy: on the largest, a " + FloppySizeName(fit.Kilobytes) + " one, " + Excess(fit);
  }
  return false;
}

}  // namespace

std::uint32_t FloppyKilobytes(const std::string& text) {
  const std::string upper = dos_names::UpperAscii(text);
  for (const FloppySize& size : kSizes) {
    // Either spelling matches in any case: "1.44m" and "1440" both give 1440, while "1.44" matches
    // neither.
    if (upper == size.Name || upper == size.Alias) return size.Kilobytes;
  }
  return 0;
}

std::string FloppySizeName(std::uint32_t kilobytes) {
  for (const FloppySize& size : kSizes) {
    if (size.Kilobytes == kilobytes) return size.Name;
  }
  return std::to_string(kilobytes) + "K";
}

std::string ExistingImageProblem(const std::string& imagePath, bool force) {
  std::error_code code;
  // The link itself is looked at, not its target, so a symbolic link counts as existing and is
  // refused even with `force`.
  const fs::file_status status = fs::symlink_status(imagePath, code);
  if (!fs::exists(status)) return "";
  if (!force) return imagePath + " exists (--force replaces it, when it is a floppy image of a demo disk)";
  ToolHome home;
  std::string error;
  if (!fs::is_regular_file(status)) {
    error = "it is not a file";
  } else if (home.Prepare(error)) {
    mtools::ToolResult result;
    // mdir fails both when the file holds no readable FAT file system and when the name is not in
    // its root, so one call settles both questions.
    if (Run(home.Path, "mdir", {"-i", imagePath, "::/ZEPHYR_Q.INC"}, result, error)) return "";
  }
  return imagePath + " is not a floppy image of a demo disk (" + error +
         "); --force replaces only such an image, so nothing was written or removed";
}

bool WriteFloppyImage(const std::string& diskDir, std::uint32_t kilobytes, const std::string& imagePath,
                      std::string& written, std::uint32_t& kilobytesWritten, std::string& error) {
  ToolHome home;
  if (!home.Prepare(error)) return false;
  // Made absolute so that a bare "demo.img" still has a parent directory to put the temporary file
  // in.
  const fs::path target = fs::absolute(imagePath).lexically_normal();
  std::string name = ".";  // a hidden name beside the image, made new
  name += target.filename().string();
  name += ".mkdemodisk-XXXXXX";
  std::string image = (target.parent_path() / name).string();
  // mkostemp fills in the X's within `image`. O_CLOEXEC keeps the mtools processes from inheriting
  // the descriptor.
  const host_drive::UniqueFd fd(::mkostemp(image.data(), O_CLOEXEC));
  if (fd.Fd < 0) {
    error = "cannot make a file beside " + target.string() + ": " + std::strerror(errno);
    return false;
  }
  bool done = false;
  // mkostemp creates the file readable by its owner alone, and a later rename would keep that
  // mode.
  if (::fchmod(fd.Fd, 0644) != 0) {
    error = "cannot write " + image + ": " + std::strerror(errno);
  } else {
    done = MakeImage(home.Path, diskDir, kilobytes, fd.Fd, image, kilobytesWritten, error);
  }
  if (!done) {
    ::unlink(image.c_str());
    return false;
  }
  // From here the temporary file belongs to the caller, who has to rename or remove it.
  written = image;
  return true;
}

}  // namespace diskbuilder
