#include "platform/drives/image_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/cp437.h"
#include "platform/drives/disk_usage.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/fat_image.h"
#include "platform/drives/fat_writer.h"
#include "platform/drives/host_drive.h"
#include "platform/drives/mtools.h"
#include "platform/drives/volume_serial.h"

namespace image_drive {
namespace {

using host_drive::UniqueFd;

// How often a run waiting for an image's lock looks again.
constexpr int kLockPollMilliseconds = 50;

std::string DriveName(int drive) { return std::string("drive ") + static_cast<char>('A' + drive) + ":"; }

std::string ImagePathOf(const std::string& key) { return "::/" + key; }

std::string JoinKey(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// FNV-1a, fed piece by piece: the digest of a file's content.
struct Fnv {
  std::uint64_t Hash = 14695981039346656037ull;
  void Add(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) Hash = (Hash ^ bytes[i]) * 1099511628211ull;
  }
};

std::uint64_t Digest(int fd) {
  Fnv fnv;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    fnv.Add(buffer, static_cast<std::size_t>(got));
  }
  return fnv.Hash;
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

// The state of one bring-in or write-back: the tools' home, and the stop.
struct Work {
  std::string Home;
  int StopFd = -1;
  bool Stopped = false;

  // Whether a stop has come (the descriptor readable).
  bool StopRequested() {
    if (!Stopped && StopFd >= 0) {
      pollfd stop = {StopFd, POLLIN, 0};
      Stopped = ::poll(&stop, 1, 0) > 0;
    }
    return Stopped;
  }
  // Waits a while, or less when a stop comes; false then.
  bool Pause(int milliseconds) {
    pollfd stop = {StopFd, POLLIN, 0};
    if (::poll(StopFd >= 0 ? &stop : nullptr, StopFd >= 0 ? 1 : 0, milliseconds) > 0) Stopped = true;
    return !Stopped;
  }
  mtools::ToolResult Run(const std::string& tool, const std::vector<std::string>& arguments) {
    mtools::ToolResult result = mtools::RunTool(Home, tool, arguments, StopFd);
    if (result.Stopped) Stopped = true;
    return result;
  }
};

// A DOS date and time (packed, as a directory entry holds them) as a host
// time; fields out of range are brought to the nearest valid value.
std::time_t HostTime(std::uint16_t date, std::uint16_t time) {
  std::tm local{};
  local.tm_year = ((date >> 9) & 0x7F) + 80;
  local.tm_mon = std::clamp((date >> 5) & 0x0F, 1, 12) - 1;
  local.tm_mday = std::clamp(date & 0x1F, 1, 31);
  local.tm_hour = std::min((time >> 11) & 0x1F, 23);
  local.tm_min = std::min((time >> 5) & 0x3F, 59);
  local.tm_sec = std::min((time & 0x1F) * 2, 59);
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
void KeepAttributes(int fd, bool directory, std::uint8_t attributes) {
  if (!directory) ::fchmod(fd, (attributes & dos::kReadOnly) != 0 ? 0555 : 0755);
  const std::uint8_t bits = attributes & (dos::kHidden | dos::kSystem | dos::kArchive);
  if (bits == (directory ? 0 : dos::kArchive)) return;
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", bits);
  ::fsetxattr(fd, "user.dos.attributes", text, std::strlen(text), 0);
}

// The entries of an image that come into its working directory: each
// one's key ("" for one that does not), and the paths of those left out.
struct Selection {
  std::vector<std::string> Keys;
  std::vector<std::string> LeftOut;
};

// Every entry whose name DOS can use, in a directory that came in, but a
// directory deeper than DOS reaches and a second entry of one name.
Selection Select(const fat_image::Volume& volume) {
  Selection selection;
  selection.Keys.resize(volume.Entries.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < volume.Entries.size(); ++i) {
    const fat_image::Entry& entry = volume.Entries[i];
    if (entry.Parent >= 0 && selection.Keys[std::size_t(entry.Parent)].empty()) continue;
    const std::string key = JoinKey(entry.Parent < 0 ? "" : selection.Keys[std::size_t(entry.Parent)],
                                    cp437::Cp437ToUtf8(entry.Name));
    if (!entry.Usable || (entry.IsDirectory() && !entry.Entered) || !seen.insert(key).second) {
      selection.LeftOut.push_back(entry.Path);
      continue;
    }
    selection.Keys[i] = key;
  }
  return selection;
}

// A name as mtools may show it in a listing compared without regard to
// case: the case bits of an entry make mdir print its letters in lower
// case, code page 437's accented and Greek ones too.
std::string Folded(const std::string& utf8) {
  std::string folded;
  std::size_t at = 0;
  while (at < utf8.size()) {
    char32_t character = 0;
    if (!cp437::DecodeUtf8(utf8, at, character)) return utf8;
    if ((character >= U'a' && character <= U'z') || (character >= 0xE0 && character <= 0xFE && character != 0xF7) ||
        (character >= 0x3B1 && character <= 0x3C9 && character != 0x3C2)) {
      character -= 0x20;
    }
    cp437::AppendUtf8(character, folded);
  }
  return folded;
}

// Whether mdir prints a directory entry's names on one line, in columns.
bool Listable(const fat_image::Entry& entry) {
  return entry.LongNamePrintable && !entry.Name.empty() && entry.Name[0] != ' ' &&
         std::none_of(entry.Name.begin(), entry.Name.end(),
                      [](char c) { return static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F; });
}

// mdir's listing of one directory against the reader's entries of it.
bool SameAsListing(const fat_image::Volume& volume, bool root, const std::vector<const fat_image::Entry*>& entries,
                   const mtools::Listing& listing, std::string& difference) {
  if (listing.Entries.size() != entries.size()) {
    difference = "mdir lists " + std::to_string(listing.Entries.size()) + " entries, the image holds " +
                 std::to_string(entries.size());
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fat_image::Entry& entry = *entries[i];
    const mtools::ListedEntry& listed = listing.Entries[i];
    const bool same = Folded(listed.Name) == Folded(cp437::Cp437ToUtf8(entry.Name)) &&
                      listed.Directory == entry.IsDirectory() && listed.Size == (entry.IsDirectory() ? 0 : entry.Size) &&
                      listed.Year == 1980 + (entry.Date >> 9) && listed.Month == ((entry.Date >> 5) & 0x0F) &&
                      listed.Day == (entry.Date & 0x1F) && listed.Hour == (entry.Time >> 11) &&
                      listed.Minute == ((entry.Time >> 5) & 0x3F);
    if (!same) {
      difference = "mdir lists " + listed.Name + " where the image holds " + entry.Path;
      return false;
    }
  }
  if (!root) return true;
  const std::string label = cp437::Cp437ToUtf8(volume.Label);
  if (listing.HasLabel != volume.HasLabel || (volume.HasLabel && listing.Label != label)) {
    difference = "mdir shows " + (listing.HasLabel ? "the label " + listing.Label : std::string("no label")) +
                 ", the image has " + (volume.HasLabel ? "the label " + label : std::string("none"));
    return false;
  }
  // On FAT32 mdir gives the count the file system keeps of itself (which
  // another system may have left stale); the platform counts the FAT.
  if (volume.Boot.Bits != 32 && listing.FreeBytes != static_cast<std::int64_t>(volume.FreeBytes())) {
    difference = "mdir gives " + std::to_string(listing.FreeBytes) + " bytes free, the image has " +
                 std::to_string(volume.FreeBytes());
    return false;
  }
  return true;
}

// Lists every directory that came in with mdir and checks the listing
// against the reader (directories that mdir cannot print in columns are
// the reader's alone).
bool CheckListings(Work& work, const std::string& image, const fat_image::Volume& volume,
                   const Selection& selection, std::string& error) {
  std::map<int, std::vector<const fat_image::Entry*>> children;
  children[-1];
  for (std::size_t i = 0; i < volume.Entries.size(); ++i) {
    const fat_image::Entry& entry = volume.Entries[i];
    children[entry.Parent].push_back(&entry);
    if (entry.IsDirectory() && !selection.Keys[i].empty()) children[static_cast<int>(i)];
  }
  for (const auto& [directory, entries] : children) {
    if (directory >= 0 && selection.Keys[std::size_t(directory)].empty()) continue;
    const bool root = directory < 0;
    if ((root && volume.HasLabel && !volume.LabelUsable) || !std::all_of(entries.begin(), entries.end(), [](auto* e) {
          return Listable(*e);
        })) {
      continue;
    }
    const std::string path = ImagePathOf(root ? "" : selection.Keys[std::size_t(directory)]);
    const mtools::ToolResult listed = work.Run("mdir", {"-a", "-i", image, path});
    if (work.Stopped) return false;
    mtools::Listing listing;
    std::string reason;
    if (!mtools::Succeeded(listed)) {
      error = "cannot be listed by mtools (" + mtools::Reason("mdir", listed) + ")";
      return false;
    }
    if (!mtools::ParseListing(listed.Output, listing, reason)) {
      error = "is listed by mtools in a way that is not understood (" + path + ": " + reason + ")";
      return false;
    }
    if (!SameAsListing(volume, root, entries, listing, reason)) {
      error = "is seen differently by mtools (" + path + ": " + reason + ")";
      return false;
    }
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

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Locks the image file at `path` (exclusive or shared), waiting while
// another run holds it; the lock is on the file that the path names once
// it is taken (a run that held it may have replaced it meanwhile).
bool LockImage(Work& work, const std::string& path, bool exclusive, UniqueFd& lock, std::string& reason) {
  int waited = 0;
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Fd < 0) {
      reason = "cannot be opened: " + std::string(std::strerror(errno));
      return false;
    }
    while (::flock(fd.Fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        reason = "cannot be locked: " + std::string(std::strerror(errno));
        return false;
      }
      if (waited >= kLockWaitMilliseconds) {
        reason = "is in use by another run (it stayed locked for " + std::to_string(kLockWaitMilliseconds / 1000) +
                 " seconds)";
        return false;
      }
      if (!work.Pause(kLockPollMilliseconds)) return false;
      waited += kLockPollMilliseconds;
    }
    struct stat locked;
    struct stat named;
    if (::fstat(fd.Fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 && SameFile(locked, named)) {
      lock = std::move(fd);
      return true;
    }
  }
}

// The hidden copies that write-backs make beside an image (".NAME.XXXXXX",
// as mkostemp names them) left by a run that was killed; called under the
// exclusive lock, when no write-back of another run can be under way.
void RemoveStaleCopies(const std::string& imagePath) {
  const std::filesystem::path image(imagePath);
  const std::string prefix = "." + image.filename().string() + ".";
  const std::string directory = image.parent_path().empty() ? "." : image.parent_path().string();
  const UniqueFd dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Fd < 0) return;
  const int listingFd = ::dup(dirFd.Fd);
  DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
  if (listing == nullptr) {
    if (listingFd >= 0) ::close(listingFd);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
      continue;
    }
    stale.push_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : stale) {
    struct stat info;
    if (::fstatat(dirFd.Fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid()) {
      ::unlinkat(dirFd.Fd, name.c_str(), 0);
    }
  }
}

// A file's content in the image, copied to `outFd` (when not -1) and
// digested as it goes; false with the reason, or when a stop came.
bool ReadContent(Work& work, int imageFd, const fat_image::Volume& volume, const fat_image::Entry& entry, int outFd,
                 std::uint64_t& digest, std::string& error) {
  Fnv fnv;
  std::vector<std::uint8_t> buffer;
  std::uint64_t done = 0;
  for (const fat_image::Extent& extent : fat_image::ContentExtents(volume, entry)) {
    if (work.StopRequested()) return false;
    buffer.resize(extent.Bytes);
    if (::pread(imageFd, buffer.data(), buffer.size(), static_cast<off_t>(extent.Offset)) !=
        static_cast<ssize_t>(buffer.size())) {
      error = "cannot read " + entry.Path + ": " + std::strerror(errno);
      return false;
    }
    fnv.Add(buffer.data(), buffer.size());
    if (outFd >= 0 && ::pwrite(outFd, buffer.data(), buffer.size(), static_cast<off_t>(done)) !=
                          static_cast<ssize_t>(buffer.size())) {
      error = "cannot write " + entry.Path + " into the working directory: " + std::strerror(errno);
      return false;
    }
    done += extent.Bytes;
  }
  digest = fnv.Hash;
  return true;
}

// Makes the working directory's copy of every entry that comes in; the
// files' identities and digests go into `made`.
bool CopyOut(Work& work, int imageFd, const fat_image::Volume& volume, const Selection& selection,
             const std::string& workDir, std::vector<WorkingEntry>& made, std::map<std::string, std::uint8_t>& kept,
             std::string& error) {
  std::vector<std::string> hostPaths(volume.Entries.size());
  std::vector<std::pair<std::string, std::time_t>> directoryTimes;
  for (std::size_t i = 0; i < volume.Entries.size(); ++i) {
    const std::string& key = selection.Keys[i];
    if (key.empty()) continue;
    if (work.StopRequested()) return false;
    const fat_image::Entry& entry = volume.Entries[i];
    const std::string& parent = entry.Parent < 0 ? workDir : hostPaths[std::size_t(entry.Parent)];
    const std::string hostPath = parent + "/" + cp437::Cp437ToUtf8(entry.Name);
    hostPaths[i] = hostPath;
    const std::uint8_t attributes = entry.Attributes & kKeptAttributes;
    kept[key] = attributes;
    if (entry.IsDirectory()) {
      if (::mkdir(hostPath.c_str(), 0755) != 0) {
        error = "cannot make " + hostPath + ": " + std::strerror(errno);
        return false;
      }
      const UniqueFd fd(::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.Fd >= 0) KeepAttributes(fd.Fd, true, attributes);
      directoryTimes.emplace_back(hostPath, HostTime(entry.Date, entry.Time));
      continue;
    }
    const UniqueFd fd(::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    WorkingEntry file;
    if (fd.Fd < 0) {
      error = "cannot make " + hostPath + ": " + std::strerror(errno);
      return false;
    }
    if (!ReadContent(work, imageFd, volume, entry, fd.Fd, file.Digest, error)) return false;
    const std::time_t when = HostTime(entry.Date, entry.Time);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(fd.Fd, times);
    KeepAttributes(fd.Fd, false, attributes);
    struct stat info;
    if (::fstat(fd.Fd, &info) != 0) {
      error = "cannot read " + hostPath + ": " + std::strerror(errno);
      return false;
    }
    file.Key = key;
    file.Device = info.st_dev;
    file.Inode = info.st_ino;
    file.Changed = info.st_ctim;
    made.push_back(file);
  }
  for (const auto& [hostPath, when] : directoryTimes) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, hostPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

// The volume label as the drive map carries it, when DOS can show it.
std::string LabelOf(const fat_image::Volume& volume) {
  return volume.HasLabel && volume.LabelUsable ? cp437::Cp437ToUtf8(volume.Label) : "";
}

// Brings one image into its working directory; false with the reason, or
// when a stop came (work.Stopped).
bool ImportImage(Work& work, Images& images, int drive, machine::DriveMapping& mapping, ImageDrive& image,
                 std::string& error) {
  const std::string where = "DOS_DRIVES: " + DriveName(drive) + " " + mapping.ImagePath;
  std::string reason;
  struct stat named;
  if (::stat(mapping.ImagePath.c_str(), &named) != 0) {
    error = where + ": " + std::strerror(errno);
    return false;
  }
  const bool writable = !WriteProtected(mapping, named);
  if (!LockImage(work, mapping.ImagePath, writable, image.Lock, reason)) {
    error = where + " " + reason;
    return false;
  }
  if (::fstat(image.Lock.Fd, &image.ImageInfo) != 0) {
    error = where + ": " + std::strerror(errno);
    return false;
  }
  if (writable) RemoveStaleCopies(mapping.ImagePath);
  image.Drive = drive;
  image.ImagePath = mapping.ImagePath;
  image.WriteProtected = !writable;

  const mtools::ToolResult described = work.Run("minfo", {"-i", mapping.ImagePath, "::"});
  if (work.Stopped) return false;
  mtools::Geometry geometry;
  if (!mtools::Succeeded(described) || !mtools::ParseGeometry(described.Output, geometry)) {
    error = where + " is not a FAT disk image that can be read (" + mtools::Reason("minfo", described) + ")";
    return false;
  }
  fat_image::Volume volume;
  if (!fat_image::ReadVolume(image.Lock.Fd, volume, reason)) {
    error = where + " " + reason;
    return false;
  }
  if (geometry.ClusterBytes() != volume.Boot.ClusterBytes() ||
      geometry.FileSystemBytes() != volume.Boot.FileSystemBytes()) {
    error = where + " is seen differently by mtools (minfo gives " + std::to_string(geometry.FileSystemBytes()) +
            " bytes in clusters of " + std::to_string(geometry.ClusterBytes()) + ")";
    return false;
  }
  const Selection selection = Select(volume);
  if (!CheckListings(work, mapping.ImagePath, volume, selection, reason)) {
    if (!work.Stopped) error = where + " " + reason;
    return false;
  }

  image.WorkDir = images.Root + "/" + static_cast<char>('A' + drive);
  if (::mkdir(image.WorkDir.c_str(), 0700) != 0) {
    error = "cannot make " + image.WorkDir + ": " + std::strerror(errno);
    return false;
  }
  std::vector<WorkingEntry> made;
  std::map<std::string, std::uint8_t> kept;
  if (!CopyOut(work, image.Lock.Fd, volume, selection, image.WorkDir, made, kept, reason)) {
    if (!work.Stopped) error = where + " cannot be brought in (" + reason + ")";
    return false;
  }
  image.Imported = ScanWorkingDirectory(image.WorkDir, made);
  for (WorkingEntry& entry : image.Imported) {
    const auto found = kept.find(entry.Key);
    entry.ImageAttributes = found != kept.end() ? found->second : entry.Attributes;
  }
  if (!selection.LeftOut.empty() || (volume.HasLabel && !volume.LabelUsable)) {
    std::string names;
    for (const std::string& path : selection.LeftOut) names += (names.empty() ? "" : ", ") + path;
    if (volume.HasLabel && !volume.LabelUsable) {
      names += std::string(names.empty() ? "" : ", ") + "the volume label";
    }
    images.Warnings.push_back(where + ": not brought in, as DOS cannot use or reach them: " + names);
  }
  const std::int64_t cluster = static_cast<std::int64_t>(volume.Boot.ClusterBytes());
  mapping.HostDir = image.WorkDir;
  mapping.ClusterBytes = cluster;
  mapping.Capacity = dos::CountUsage(image.WorkDir, cluster) + static_cast<std::int64_t>(volume.FreeBytes());
  mapping.ReadOnly = image.WriteProtected;
  mapping.Label = LabelOf(volume);
  std::uint32_t serial = 0;
  char serialText[9] = "none";
  if (volume_serial::FromImage(mapping.ImagePath, serial)) std::snprintf(serialText, sizeof serialText, "%08X", serial);
  mapping.Serial = serialText;
  // A drive that is never written needs the image only while it comes in.
  if (!writable) image.Lock = UniqueFd();
  return true;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Copies bytes [from, to) of one file to the same place of another: in the
// kernel where it can, else read and written (`plain`, once found so); false
// when it fails or a stop came.
bool CopyRange(Work& work, int in, int out, std::uint64_t from, std::uint64_t to, bool& plain) {
  constexpr std::size_t kChunk = 8u << 20;
  std::vector<char> buffer;
  for (std::uint64_t done = from; done < to;) {
    if (work.StopRequested()) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - done));
    ssize_t moved = -1;
    if (!plain) {
      loff_t source = static_cast<loff_t>(done);
      loff_t target = static_cast<loff_t>(done);
      moved = ::copy_file_range(in, &source, out, &target, want, 0);
      if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) plain = true;
    }
    if (plain) {
      buffer.resize(want);
      moved = ::pread(in, buffer.data(), want, static_cast<off_t>(done));
      if (moved > 0 && ::pwrite(out, buffer.data(), static_cast<std::size_t>(moved), static_cast<off_t>(done)) != moved) {
        moved = -1;
      }
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    done += static_cast<std::uint64_t>(moved);
  }
  return true;
}

// A copy of the locked image, new beside it, with its mode (and owner,
// where this process may give it); its path, or "" with the reason (none
// when a stop came).
std::string CopyBeside(Work& work, const ImageDrive& image, std::string& error) {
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
  // The image's data only: a hole of the image (a large image mostly
  // unused) stays a hole of the copy, which reads as the same zeros.
  const auto size = static_cast<std::uint64_t>(image.ImageInfo.st_size);
  bool copied = ::ftruncate(out.Fd, static_cast<off_t>(size)) == 0;
  bool plain = false;
  for (std::uint64_t at = 0; copied && at < size;) {
    off_t data = ::lseek(image.Lock.Fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole to the end
    off_t hole = data < 0 ? -1 : ::lseek(image.Lock.Fd, data, SEEK_HOLE);
    if (data < 0 || hole < 0) {  // holes unknown here: everything from here is data
      data = static_cast<off_t>(at);
      hole = static_cast<off_t>(size);
    }
    const auto end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
    copied = CopyRange(work, image.Lock.Fd, out.Fd, static_cast<std::uint64_t>(data), end, plain);
    at = end;
  }
  if (!copied || ::fchmod(out.Fd, image.ImageInfo.st_mode & 07777) != 0) {
    if (!work.Stopped) error = "cannot copy it: " + std::string(std::strerror(errno));
    ::unlink(copy.c_str());
    return "";
  }
  if (image.ImageInfo.st_uid != ::geteuid() || image.ImageInfo.st_gid != ::getegid()) {
    [[maybe_unused]] const int ignored = ::fchown(out.Fd, image.ImageInfo.st_uid, image.ImageInfo.st_gid);
  }
  return copy;
}

// Brings the image file at `copy` to the working directory's state with
// the platform's own writer: removals first, and the old content of the
// files written anew, so that their clusters can be taken again; then new
// directories (parents first), the files' content, the attributes. False
// with the reason, or with none when a stop came.
bool ApplyChanges(Work& work, const std::string& copy, const std::vector<WorkingEntry>& now, const Changes& changes,
                  std::string& error) {
  error.clear();
  const UniqueFd fd(::open(copy.c_str(), O_RDWR | O_CLOEXEC));
  fat_image::Volume volume;
  std::string reason;
  if (fd.Fd < 0 || !fat_image::ReadVolume(fd.Fd, volume, reason)) {
    error = "the copy cannot be read (" + (fd.Fd < 0 ? std::string(std::strerror(errno)) : reason) + ")";
    return false;
  }
  const Selection selection = Select(volume);
  fat_writer::Image image;
  if (!fat_writer::Open(fd.Fd, std::move(volume), selection.Keys, image, error)) return false;
  image.Stop = [&work] { return work.StopRequested(); };
  std::map<std::string, const WorkingEntry*> byKey;
  for (const WorkingEntry& entry : now) byKey[entry.Key] = &entry;
  const auto stamp = [&byKey](const std::string& key, std::uint16_t& date, std::uint16_t& time) {
    const auto found = byKey.find(key);
    fat_writer::DosStamp(found == byKey.end() ? 0 : found->second->Modified.tv_sec, date, time);
  };
  for (const std::string& key : changes.RemovedFiles) {
    if (work.StopRequested() || !fat_writer::RemoveFile(image, key, error)) return false;
  }
  for (const std::string& key : changes.RemovedDirectories) {
    if (work.StopRequested() || !fat_writer::RemoveDirectory(image, key, error)) return false;
  }
  for (const auto& [hostPath, key] : changes.Rewrites) {
    if (work.StopRequested() || !fat_writer::FreeContent(image, key, error)) return false;
  }
  for (const std::string& key : changes.NewDirectories) {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    stamp(key, date, time);
    if (work.StopRequested() || !fat_writer::MakeDirectory(image, key, date, time, error)) return false;
  }
  for (const auto* files : {&changes.NewFiles, &changes.Rewrites}) {
    for (const auto& [hostPath, key] : *files) {
      if (work.StopRequested()) return false;
      const auto found = byKey.find(key);
      const UniqueFd content(::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (found == byKey.end() || content.Fd < 0) {
        error = "cannot read " + hostPath + ": " + std::strerror(found == byKey.end() ? ENOENT : errno);
        return false;
      }
      std::uint16_t date = 0;
      std::uint16_t time = 0;
      stamp(key, date, time);
      if (!fat_writer::WriteFile(image, key, content.Fd, found->second->Size, date, time, error)) return false;
    }
  }
  for (const auto& [key, attributes] : changes.Attributes) {
    if (!fat_writer::SetAttributes(image, key, attributes, error)) return false;
  }
  // Flushed to the disk once read back and checked, before the rename.
  return !work.StopRequested() && fat_writer::Finish(image, error);
}

// Whether the copy holds exactly the working directory's entries: every
// one of them with its kind and size, the written files with their content
// and their date and time, the new directories with theirs, the changed
// attributes as planned, and nothing else DOS could see; and whether mtools
// reads the copy alike (mdir's listing of every directory, as when an
// image is brought in).
bool HoldsTheDrive(Work& work, const std::string& copy, const std::vector<WorkingEntry>& now, const Changes& changes,
                   std::string& error) {
  error.clear();
  const UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
  fat_image::Volume volume;
  std::string reason;
  if (fd.Fd < 0 || !fat_image::ReadVolume(fd.Fd, volume, reason)) {
    error = "the copy cannot be read back (" + reason + ")";
    return false;
  }
  const Selection selection = Select(volume);
  std::map<std::string, const fat_image::Entry*> held;
  for (std::size_t i = 0; i < volume.Entries.size(); ++i) {
    if (!selection.Keys[i].empty()) held[selection.Keys[i]] = &volume.Entries[i];
  }
  const std::map<std::string, const fat_image::Entry*> byKey = held;
  std::set<std::string> written;
  for (const auto& [hostPath, key] : changes.NewFiles) written.insert(key);
  for (const auto& [hostPath, key] : changes.Rewrites) written.insert(key);
  std::set<std::string> stamped(written);
  stamped.insert(changes.NewDirectories.begin(), changes.NewDirectories.end());
  for (const WorkingEntry& entry : now) {
    const auto found = held.find(entry.Key);
    if (found == held.end() || found->second->IsDirectory() != entry.Directory ||
        (!entry.Directory && found->second->Size != entry.Size)) {
      error = "the copy does not hold " + entry.Key + " as the drive does";
      return false;
    }
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    fat_writer::DosStamp(entry.Modified.tv_sec, date, time);
    if (stamped.count(entry.Key) != 0 && (found->second->Date != date || found->second->Time != time)) {
      error = "the copy does not give " + entry.Key + " its date and time";
      return false;
    }
    std::uint64_t digest = 0;
    if (written.count(entry.Key) != 0 &&
        (!ReadContent(work, fd.Fd, volume, *found->second, -1, digest, error) || digest != entry.Digest)) {
      if (error.empty() && !work.Stopped) error = "the copy does not hold the content of " + entry.Key;
      return false;
    }
    held.erase(found);
  }
  if (!held.empty()) {
    error = "the copy holds " + held.begin()->first + ", which the drive does not";
    return false;
  }
  for (const auto& [key, attributes] : changes.Attributes) {
    const auto found = byKey.find(key);
    if (found == byKey.end() || (found->second->Attributes & kKeptAttributes) != (attributes & kKeptAttributes)) {
      error = "the copy does not give " + key + " its attributes";
      return false;
    }
  }
  if (!CheckListings(work, copy, volume, selection, reason)) {
    if (!work.Stopped) error = "the copy " + reason;
    return false;
  }
  return true;
}

bool SyncPath(const std::string& path, int flags) {
  const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  return fd.Fd >= 0 && ::fsync(fd.Fd) == 0;
}

// Whether the image is still the file that was brought in, unchanged.
bool StillAsBroughtIn(const ImageDrive& image) {
  struct stat now;
  struct stat locked;
  return ::stat(image.ImagePath.c_str(), &now) == 0 && ::fstat(image.Lock.Fd, &locked) == 0 &&
         SameFile(now, image.ImageInfo) && SameFile(locked, image.ImageInfo) &&
         now.st_size == image.ImageInfo.st_size && SameTime(now.st_mtim, image.ImageInfo.st_mtim);
}

// One drive's write-back; false with the report line.
bool WriteBackDrive(Work& work, const ImageDrive& image, std::string& report) {
  if (image.WriteProtected) return true;
  const std::vector<WorkingEntry> now = ScanWorkingDirectory(image.WorkDir, image.Imported);
  const Changes changes = PlanChanges(image.Imported, now);
  if (changes.Empty()) return true;
  const std::string kept = "; the image stays as it was, and the drive's files are kept in " + image.WorkDir;
  const std::string stopped = DriveName(image.Drive) + " the write-back into " + image.ImagePath + " was stopped" + kept;
  if (!StillAsBroughtIn(image)) {
    report = DriveName(image.Drive) + " " + image.ImagePath + " was changed by another program during the run" + kept;
    return false;
  }
  std::string error;
  const std::string copy = CopyBeside(work, image, error);
  if (copy.empty()) {
    report = work.Stopped ? stopped
                          : DriveName(image.Drive) + " the changes cannot be written into " + image.ImagePath + ": " +
                                error + kept;
    return false;
  }
  const bool applied = ApplyChanges(work, copy, now, changes, error);
  if (!applied || !HoldsTheDrive(work, copy, now, changes, error)) {
    ::unlink(copy.c_str());
    if (work.Stopped) {
      report = stopped;
    } else if (!applied) {
      report = DriveName(image.Drive) + " the changes do not fit into " + image.ImagePath +
               " or cannot be written (" + error + ")" + kept;
    } else {
      report = DriveName(image.Drive) + " the changes were not written into " + image.ImagePath + " as made (" +
               error + ")" + kept;
    }
    return false;
  }
  // Under the lock, the last look before the image is replaced.
  if (!StillAsBroughtIn(image)) {
    ::unlink(copy.c_str());
    report = DriveName(image.Drive) + " " + image.ImagePath + " was changed by another program during the run" + kept;
    return false;
  }
  const std::string directory = std::filesystem::path(image.ImagePath).parent_path().string();
  if (work.StopRequested() || !SyncPath(copy, O_RDONLY) || ::rename(copy.c_str(), image.ImagePath.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(copy.c_str());
    report = work.Stopped ? stopped
                          : DriveName(image.Drive) + " the changes cannot be written into " + image.ImagePath + ": " +
                                reason + kept;
    return false;
  }
  SyncPath(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY);
  return true;
}

void ReleaseLocks(Images& images) {
  for (ImageDrive& image : images.Drives) image.Lock = UniqueFd();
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
        changes.NewFiles.emplace_back(entry->HostPath, key);
        changes.Attributes.emplace_back(key, entry->Attributes);
      }
      continue;
    }
    const WorkingEntry& old = *found->second;
    const std::uint8_t wanted = old.ImageAttributes ^ ((old.Attributes ^ entry->Attributes) & kKeptAttributes);
    const bool rewritten = !entry->Directory && !SameIdentity(old, *entry) &&
                           (entry->Size != old.Size || !SameTime(entry->Modified, old.Modified) ||
                            entry->Digest != old.Digest);
    if (rewritten) changes.Rewrites.emplace_back(entry->HostPath, key);
    if (rewritten || wanted != old.ImageAttributes) changes.Attributes.emplace_back(key, wanted);
  }
  return changes;
}


bool BringIn(machine::MachineConfig& config, Images& images, std::string& error) {
  const int stopFd = images.StopFd;
  images = Images{};
  images.StopFd = stopFd;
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
      if (::stat(config.Drives[earlier].ImagePath.c_str(), &other) == 0 && SameFile(other, info)) {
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
  Work work{images.Root, images.StopFd};
  bool ready = mtools::PrepareHome(images.Root, error);
  for (std::size_t i = 0; ready && i < drives.size(); ++i) {
    images.Drives.emplace_back();
    ready = ImportImage(work, images, drives[i], config.Drives[drives[i]], images.Drives.back(), error);
  }
  if (!ready) {
    ReleaseLocks(images);
    RemoveTree(images.Root);
    images = Images{};
    images.StopFd = stopFd;
    images.Stopped = work.Stopped;
    if (work.Stopped) error = "the image drives' bringing in was stopped";
    return false;
  }
  return true;
}

bool WriteBack(Images& images, std::vector<std::string>& report) {
  Work work{images.Root, images.StopFd};
  bool all = true;
  for (ImageDrive& image : images.Drives) {
    std::string line;
    const bool written = WriteBackDrive(work, image, line);
    image.Lock = UniqueFd();
    if (written) continue;
    report.push_back(line);
    images.KeepRoot = true;
    all = false;
  }
  images.Stopped = work.Stopped;
  return all;
}

void RemoveWorkingDirectory(Images& images) {
  ReleaseLocks(images);
  if (images.Root.empty() || images.KeepRoot) return;
  RemoveTree(images.Root);
  images.Root.clear();
}

}  // namespace image_drive
