#include "platform/drives/image_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/cp437.h"
#include "platform/drives/disk_usage.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/host_drive.h"
#include "platform/drives/mtools.h"

namespace image_drive {
namespace {

using host_drive::UniqueFd;

// Paths given to one run of a tool; a long list takes several runs.
constexpr std::size_t kPathsPerRun = 200;

std::string DriveName(int drive) { return std::string("drive ") + static_cast<char>('A' + drive) + ":"; }

std::string ImagePathOf(const std::string& key) { return "::/" + key; }

std::string JoinKey(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// FNV-1a over a file's content.
std::uint64_t Digest(int fd) {
  std::uint64_t hash = 14695981039346656037ull;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) hash = (hash ^ buffer[i]) * 1099511628211ull;
  }
  return hash;
}

bool SameIdentity(const WorkingEntry& a, const WorkingEntry& b) {
  return a.Device == b.Device && a.Inode == b.Inode && SameTime(a.Changed, b.Changed);
}

std::size_t Depth(const std::string& key) { return static_cast<std::size_t>(std::count(key.begin(), key.end(), '/')); }

void ScanInto(int directoryFd, const std::string& hostDir, const std::string& key,
              const std::map<std::string, const WorkingEntry*>& imported, std::vector<WorkingEntry>& entries) {
  const int listingFd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listingFd < 0) return;
  DIR* listing = ::fdopendir(listingFd);
  if (listing == nullptr) {
    ::close(listingFd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  std::set<std::string> seen;
  for (const std::string& hostName : names) {
    std::string dosName;
    if (!host_drive::DosNameOf(hostName, dosName)) continue;
    const std::string entryKey = JoinKey(key, cp437::Cp437ToUtf8(dos_names::UpperAscii(dosName)));
    if (seen.count(entryKey) != 0) continue;  // names alike but for case: the first
    const UniqueFd fd(::openat(directoryFd, hostName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (fd.Fd < 0 || ::fstat(fd.Fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) continue;
    seen.insert(entryKey);
    WorkingEntry entry;
    entry.Key = entryKey;
    entry.HostPath = hostDir + "/" + hostName;
    entry.Directory = S_ISDIR(info.st_mode);
    entry.Attributes = host_drive::Attributes(fd.Fd, info) & kKeptAttributes;
    entry.Size = entry.Directory ? 0 : static_cast<std::uint64_t>(info.st_size);
    entry.Modified = info.st_mtim;
    entry.Device = info.st_dev;
    entry.Inode = info.st_ino;
    entry.Changed = info.st_ctim;
    if (entry.Directory) {
      const UniqueFd inner(::openat(directoryFd, hostName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      entries.push_back(entry);
      if (inner.Fd >= 0) ScanInto(inner.Fd, entry.HostPath, entry.Key, imported, entries);
      continue;
    }
    const auto before = imported.find(entry.Key);
    if (before != imported.end() && !before->second->Directory && SameIdentity(*before->second, entry)) {
      entry.Digest = before->second->Digest;
    } else {
      const UniqueFd content(::openat(directoryFd, hostName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (content.Fd >= 0) entry.Digest = Digest(content.Fd);
    }
    entries.push_back(entry);
  }
}

// Runs a tool over paths, as many runs as the list needs.
bool RunOverPaths(const std::string& home, const std::string& tool, const std::vector<std::string>& before,
                  const std::vector<std::string>& paths, const std::vector<std::string>& after, std::string& output,
                  std::string& error) {
  for (std::size_t start = 0; start < paths.size(); start += kPathsPerRun) {
    std::vector<std::string> arguments = before;
    const std::size_t end = std::min(paths.size(), start + kPathsPerRun);
    arguments.insert(arguments.end(), paths.begin() + static_cast<std::ptrdiff_t>(start),
                     paths.begin() + static_cast<std::ptrdiff_t>(end));
    arguments.insert(arguments.end(), after.begin(), after.end());
    const mtools::ToolResult result = mtools::RunTool(home, tool, arguments);
    if (!mtools::Succeeded(result)) {
      error = mtools::Reason(tool, result);
      return false;
    }
    output += result.Output;
  }
  return true;
}

// DOS's local date and time of a listing as a host time.
std::time_t LocalTime(const mtools::ListedEntry& entry) {
  std::tm local{};
  local.tm_year = entry.Year - 1900;
  local.tm_mon = entry.Month - 1;
  local.tm_mday = entry.Day;
  local.tm_hour = entry.Hour;
  local.tm_min = entry.Minute;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// How an entry's attributes are kept on the host: the read-only bit as the
// user-write bit of a file (DOS ignores it on a directory, so a directory
// stays writable and its bit lives in the image alone), hidden, system and
// archive in the extended attribute when they differ from the default
// (archive for a file, nothing for a directory). A host that keeps no
// extended attributes loses those bits here; the write-back leaves them as
// the image has them. FAT knows no execute bit: every file of an image may
// be run as a program of the machine, as on DOS any file may be loaded.
void KeepAttributes(const std::string& hostPath, bool directory, std::uint8_t attributes) {
  if (!directory) ::chmod(hostPath.c_str(), (attributes & dos::kReadOnly) != 0 ? 0555 : 0755);
  const std::uint8_t bits = attributes & (dos::kHidden | dos::kSystem | dos::kArchive);
  if (bits == (directory ? 0 : dos::kArchive)) return;
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", bits);
  ::setxattr(hostPath.c_str(), "user.dos.attributes", text, std::strlen(text), 0);
}

struct ImportState {
  std::string Home;
  std::string Image;
  std::map<std::string, std::uint8_t> ImageAttributes;  // by key
  std::vector<std::pair<std::string, std::time_t>> DirectoryTimes;  // host path, time
  std::int64_t FreeBytes = -1;
};

// One directory of the image into its host directory; its subdirectories
// are appended to `pending`.
bool ImportDirectory(ImportState& state, const std::string& key, const std::string& hostDir,
                     std::vector<std::pair<std::string, std::string>>& pending, std::string& error) {
  const mtools::ToolResult listed =
      mtools::RunTool(state.Home, "mdir", {"-a", "-i", state.Image, ImagePathOf(key)});
  mtools::Listing listing;
  if (!mtools::Succeeded(listed) || !mtools::ParseListing(listed.Output, listing)) {
    error = mtools::Reason("mdir", listed);
    return false;
  }
  if (key.empty()) state.FreeBytes = listing.FreeBytes;
  std::vector<std::string> files;
  std::vector<std::string> all;
  std::map<std::string, std::pair<std::string, bool>> hostEntries;  // key -> host path, directory
  for (const mtools::ListedEntry& entry : listing.Entries) {
    std::string dosName;
    if (!host_drive::DosNameOf(entry.Name, dosName)) continue;  // a name DOS could not reach
    const std::string entryKey = JoinKey(key, entry.Name);
    const std::string hostPath = hostDir + "/" + entry.Name;
    all.push_back(ImagePathOf(entryKey));
    hostEntries[entryKey] = {hostPath, entry.Directory};
    if (!entry.Directory) {
      files.push_back(ImagePathOf(entryKey));
      continue;
    }
    if (::mkdir(hostPath.c_str(), 0755) != 0) {
      error = "cannot make " + hostPath + ": " + std::strerror(errno);
      return false;
    }
    state.DirectoryTimes.emplace_back(hostPath, LocalTime(entry));
    pending.emplace_back(entryKey, hostPath);
  }
  std::string ignored;
  if (!RunOverPaths(state.Home, "mcopy", {"-i", state.Image, "-m", "-n"}, files, {hostDir + "/"}, ignored, error)) {
    return false;
  }
  std::string attributeLines;
  if (!RunOverPaths(state.Home, "mattrib", {"-i", state.Image}, all, {}, attributeLines, error)) return false;
  std::istringstream lines(attributeLines);
  for (std::string line; std::getline(lines, line);) {
    std::string path;
    std::uint8_t attributes = 0;
    if (!mtools::ParseAttributeLine(line, path, attributes)) continue;
    const auto found = hostEntries.find(dos_names::UpperAscii(path.substr(1)));
    if (found == hostEntries.end()) continue;
    state.ImageAttributes[found->first] = attributes;
    KeepAttributes(found->second.first, found->second.second, attributes);
  }
  return true;
}

// Whether a mapped image is to be treated as a write-protected floppy.
bool WriteProtected(const machine::DriveMapping& mapping, const struct stat& info) {
  if (mapping.ReadOnly || (info.st_mode & S_IWUSR) == 0 || ::access(mapping.ImagePath.c_str(), W_OK) != 0) {
    return true;
  }
  // The write-back replaces the image by a new file beside it.
  const std::string directory = std::filesystem::path(mapping.ImagePath).parent_path().string();
  return ::access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) != 0;
}

bool ImportImage(const std::string& home, int drive, machine::DriveMapping& mapping, ImageDrive& image,
                 std::string& error) {
  const std::string where = "DOS_DRIVES: " + DriveName(drive) + " " + mapping.ImagePath;
  const mtools::ToolResult described = mtools::RunTool(home, "minfo", {"-i", mapping.ImagePath, "::"});
  mtools::Geometry geometry;
  if (!mtools::Succeeded(described) || !mtools::ParseGeometry(described.Output, geometry)) {
    error = where + " is not a FAT disk image that can be read (" + mtools::Reason("minfo", described) + ")";
    return false;
  }
  struct stat info;
  if (::stat(mapping.ImagePath.c_str(), &info) != 0) {
    error = where + ": " + std::strerror(errno);
    return false;
  }
  if (static_cast<std::uint64_t>(info.st_size) < geometry.FileSystemBytes()) {
    error = where + " is cut short: it has " + std::to_string(info.st_size) + " bytes, its file system spans " +
            std::to_string(geometry.FileSystemBytes());
    return false;
  }
  image.Drive = drive;
  image.ImagePath = mapping.ImagePath;
  image.WorkDir = home + "/" + static_cast<char>('A' + drive);
  if (::mkdir(image.WorkDir.c_str(), 0700) != 0) {
    error = "cannot make " + image.WorkDir + ": " + std::strerror(errno);
    return false;
  }
  ImportState state;
  state.Home = home;
  state.Image = mapping.ImagePath;
  std::vector<std::pair<std::string, std::string>> pending = {{"", image.WorkDir}};
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const auto [key, hostDir] = pending[next];
    std::string reason;
    if (!ImportDirectory(state, key, hostDir, pending, reason)) {
      error = where + " cannot be read (" + reason + ")";
      return false;
    }
  }
  if (state.FreeBytes < 0) {
    error = where + ": its free space cannot be read";
    return false;
  }
  for (const auto& [hostPath, when] : state.DirectoryTimes) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, hostPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  image.Imported = ScanWorkingDirectory(image.WorkDir, {});
  for (WorkingEntry& entry : image.Imported) {
    const auto found = state.ImageAttributes.find(entry.Key);
    entry.ImageAttributes = found != state.ImageAttributes.end() ? found->second : entry.Attributes;
  }
  if (::stat(mapping.ImagePath.c_str(), &image.ImageInfo) != 0) {
    error = where + ": " + std::strerror(errno);
    return false;
  }
  image.WriteProtected = WriteProtected(mapping, image.ImageInfo);

  const std::int64_t cluster = static_cast<std::int64_t>(geometry.ClusterBytes());
  mapping.HostDir = image.WorkDir;
  mapping.ClusterBytes = cluster;
  mapping.Capacity = dos::CountUsage(image.WorkDir, cluster) + state.FreeBytes;
  mapping.ReadOnly = image.WriteProtected;
  return true;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// A copy of the image, new beside it, with its mode (and owner, where this
// process may give it); its path, or "" with the reason.
std::string CopyBeside(const ImageDrive& image, std::string& error) {
  const std::filesystem::path original(image.ImagePath);
  std::string name = ".";  // a hidden name beside the image, made new
  name += original.filename().string();
  name += ".XXXXXX";
  std::string copy = (original.parent_path() / name).string();
  UniqueFd out(::mkostemp(copy.data(), O_CLOEXEC));
  if (out.Fd < 0) {
    error = "cannot make a copy beside it: " + std::string(std::strerror(errno));
    return "";
  }
  const UniqueFd in(::open(image.ImagePath.c_str(), O_RDONLY | O_CLOEXEC));
  bool copied = in.Fd >= 0;
  char buffer[65536];
  while (copied) {
    const ssize_t got = ::read(in.Fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    for (ssize_t done = 0; copied && done < got;) {
      const ssize_t put = ::write(out.Fd, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      copied = put > 0;
      done += put > 0 ? put : 0;
    }
  }
  if (!copied || ::fchmod(out.Fd, image.ImageInfo.st_mode & 07777) != 0) {
    error = "cannot copy it: " + std::string(std::strerror(errno));
    ::unlink(copy.c_str());
    return "";
  }
  if (image.ImageInfo.st_uid != ::geteuid() || image.ImageInfo.st_gid != ::getegid()) {
    [[maybe_unused]] const int ignored = ::fchown(out.Fd, image.ImageInfo.st_uid, image.ImageInfo.st_gid);
  }
  return copy;
}

// Brings the image file at `copy` to the working directory's state.
bool ApplyChanges(const std::string& home, const std::string& copy, const Changes& changes, std::string& error) {
  std::string ignored;
  const auto paths = [](const std::vector<std::string>& keys) {
    std::vector<std::string> result;
    for (const std::string& key : keys) result.push_back(ImagePathOf(key));
    return result;
  };
  if (!RunOverPaths(home, "mdel", {"-i", copy}, paths(changes.RemovedFiles), {}, ignored, error) ||
      !RunOverPaths(home, "mrd", {"-i", copy}, paths(changes.RemovedDirectories), {}, ignored, error) ||
      !RunOverPaths(home, "mmd", {"-i", copy}, paths(changes.NewDirectories), {}, ignored, error)) {
    return false;
  }
  for (const auto& [hostPath, key] : changes.Copies) {
    const mtools::ToolResult result =
        mtools::RunTool(home, "mcopy", {"-i", copy, "-o", "-m", hostPath, ImagePathOf(key)});
    if (!mtools::Succeeded(result)) {
      error = mtools::Reason("mcopy", result);
      return false;
    }
  }
  std::map<std::uint8_t, std::vector<std::string>> byValue;
  for (const auto& [key, attributes] : changes.Attributes) byValue[attributes].push_back(ImagePathOf(key));
  for (const auto& [attributes, keys] : byValue) {
    std::vector<std::string> arguments = {"-i", copy};
    for (std::string& flag : mtools::AttributeArguments(attributes)) arguments.push_back(std::move(flag));
    if (!RunOverPaths(home, "mattrib", arguments, keys, {}, ignored, error)) return false;
  }
  return true;
}

bool SyncPath(const std::string& path, int flags) {
  const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  return fd.Fd >= 0 && ::fsync(fd.Fd) == 0;
}

// One drive's write-back; false with the report line.
bool WriteBackDrive(const std::string& home, const ImageDrive& image, std::string& report) {
  if (image.WriteProtected) return true;
  const Changes changes = PlanChanges(image.Imported, ScanWorkingDirectory(image.WorkDir, image.Imported));
  if (changes.Empty()) return true;
  const std::string kept = "; the image stays as it was, and the drive's files are kept in " + image.WorkDir;
  struct stat now;
  if (::stat(image.ImagePath.c_str(), &now) != 0 || now.st_dev != image.ImageInfo.st_dev ||
      now.st_ino != image.ImageInfo.st_ino || now.st_size != image.ImageInfo.st_size ||
      !SameTime(now.st_mtim, image.ImageInfo.st_mtim)) {
    report = DriveName(image.Drive) + " " + image.ImagePath + " was changed by another program during the run" + kept;
    return false;
  }
  std::string error;
  const std::string copy = CopyBeside(image, error);
  if (copy.empty()) {
    report = DriveName(image.Drive) + " the changes cannot be written into " + image.ImagePath + ": " + error + kept;
    return false;
  }
  if (!ApplyChanges(home, copy, changes, error)) {
    ::unlink(copy.c_str());
    report = DriveName(image.Drive) + " the changes do not fit into " + image.ImagePath + " or cannot be written (" +
             error + ")" + kept;
    return false;
  }
  const std::string directory = std::filesystem::path(image.ImagePath).parent_path().string();
  if (!SyncPath(copy, O_RDONLY) || ::rename(copy.c_str(), image.ImagePath.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(copy.c_str());
    report = DriveName(image.Drive) + " the changes cannot be written into " + image.ImagePath + ": " + reason + kept;
    return false;
  }
  SyncPath(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY);
  return true;
}

}  // namespace

std::vector<WorkingEntry> ScanWorkingDirectory(const std::string& directory,
                                               const std::vector<WorkingEntry>& imported) {
  std::map<std::string, const WorkingEntry*> byKey;
  for (const WorkingEntry& entry : imported) byKey[entry.Key] = &entry;
  std::vector<WorkingEntry> entries;
  const UniqueFd root(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.Fd >= 0) ScanInto(root.Fd, directory, "", byKey, entries);
  std::sort(entries.begin(), entries.end(), [](const WorkingEntry& a, const WorkingEntry& b) { return a.Key < b.Key; });
  return entries;
}

Changes PlanChanges(const std::vector<WorkingEntry>& imported, const std::vector<WorkingEntry>& now) {
  std::map<std::string, const WorkingEntry*> before;
  std::map<std::string, const WorkingEntry*> after;
  for (const WorkingEntry& entry : imported) before[entry.Key] = &entry;
  for (const WorkingEntry& entry : now) after[entry.Key] = &entry;
  Changes changes;
  for (const auto& [key, entry] : before) {
    const auto found = after.find(key);
    if (found != after.end() && found->second->Directory == entry->Directory) continue;
    (entry->Directory ? changes.RemovedDirectories : changes.RemovedFiles).push_back(key);
  }
  std::stable_sort(changes.RemovedDirectories.begin(), changes.RemovedDirectories.end(),
                   [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
  for (const auto& [key, entry] : after) {
    const auto found = before.find(key);
    if (found == before.end() || found->second->Directory != entry->Directory) {
      if (entry->Directory) {
        changes.NewDirectories.push_back(key);
        if ((entry->Attributes & kKeptAttributes) != 0) changes.Attributes.emplace_back(key, entry->Attributes);
      } else {
        changes.Copies.emplace_back(entry->HostPath, key);
        changes.Attributes.emplace_back(key, entry->Attributes);
      }
      continue;
    }
    const WorkingEntry& old = *found->second;
    const std::uint8_t wanted = old.ImageAttributes ^ ((old.Attributes ^ entry->Attributes) & kKeptAttributes);
    const bool rewritten = !entry->Directory && !SameIdentity(old, *entry) &&
                           (entry->Size != old.Size || !SameTime(entry->Modified, old.Modified) ||
                            entry->Digest != old.Digest);
    if (rewritten) changes.Copies.emplace_back(entry->HostPath, key);
    if (rewritten || wanted != old.ImageAttributes) changes.Attributes.emplace_back(key, wanted);
  }
  return changes;
}

bool BringIn(machine::MachineConfig& config, Images& images, std::string& error) {
  images = Images{};
  std::vector<int> drives;
  for (int i = 0; i < 26; ++i) {
    const machine::DriveMapping& mapping = config.Drives[i];
    if (!mapping.Mapped || mapping.ImagePath.empty()) continue;
    struct stat info;
    if (::stat(mapping.ImagePath.c_str(), &info) != 0) {
      error = "DOS_DRIVES: " + DriveName(i) + " " + mapping.ImagePath + ": " + std::strerror(errno);
      return false;
    }
    for (int earlier : drives) {
      struct stat other;
      if (::stat(config.Drives[earlier].ImagePath.c_str(), &other) == 0 && other.st_dev == info.st_dev &&
          other.st_ino == info.st_ino) {
        error = "DOS_DRIVES: " + mapping.ImagePath + " is mapped to " + DriveName(earlier) + " and " + DriveName(i) +
                "; an image can be one drive only";
        return false;
      }
    }
    drives.push_back(i);
  }
  if (drives.empty()) return true;
  std::string root = host_drive::TemporaryDirectory() + "/deployr-images-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) {
    error = "cannot make a working directory for the image drives in " + host_drive::TemporaryDirectory() + ": " +
            std::strerror(errno);
    return false;
  }
  images.Root = root;
  if (!mtools::PrepareHome(images.Root, error)) {
    RemoveTree(images.Root);
    images = Images{};
    return false;
  }
  for (int drive : drives) {
    ImageDrive image;
    if (!ImportImage(images.Root, drive, config.Drives[drive], image, error)) {
      RemoveTree(images.Root);
      images = Images{};
      return false;
    }
    images.Drives.push_back(std::move(image));
  }
  return true;
}

bool WriteBack(Images& images, std::vector<std::string>& report) {
  bool all = true;
  for (const ImageDrive& image : images.Drives) {
    std::string line;
    if (WriteBackDrive(images.Root, image, line)) continue;
    report.push_back(line);
    images.KeepRoot = true;
    all = false;
  }
  return all;
}

void RemoveWorkingDirectory(Images& images) {
  if (images.Root.empty() || images.KeepRoot) return;
  RemoveTree(images.Root);
  images.Root.clear();
}

}  // namespace image_drive
