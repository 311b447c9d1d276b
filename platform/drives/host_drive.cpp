/*
 * Turns names and paths of a DOS drive into host descriptors and host results back into DOS terms.
 * OpenRoot must succeed first, since OpenBeneath answers -ENOENT for a root that is not open. A
 * lookup then takes an open directory, asks FindEntry for the host name and can join it to the
 * path for the next open. FindEntry fills the per-directory indexes kept in DriveRoot;
 * IndexCurrentBefore and IndexAfter bracket a change so that they stay usable. One process-wide
 * flag picks the way of opening for all drives.
 */
#include "platform/drives/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"
#include "platform/dos/dos_codes.h"
#include "platform/dos/dos_names.h"

namespace host_drive {
namespace {

// Whether openat2 is used; cleared for good when the kernel lacks it.
bool gBeneath = true;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Tries of a lookup that a rename on the host keeps disturbing (EAGAIN)
// before the path is refused.
constexpr int kLookupTries = 64;

int Openat2(int directoryFd, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;  // a mode is refused without O_CREAT
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int tries = 0; tries < kLookupTries;) {
    const long fd = ::syscall(SYS_openat2, directoryFd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EAGAIN) {
      // Only disturbed lookups use up the tries; an interrupted call is simply repeated.
      ++tries;
    } else if (errno != EINTR) {
      return -errno;
    }
  }
  return -EACCES;
}

// Each component opened on its own, none of them followed when it is a link.
int WalkComponents(int rootFd, const std::string& relative, int flags, mode_t mode) {
  // A duplicate, so that the moves below close this copy and not the drive's own root descriptor.
  UniqueFd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (current.Fd < 0) return -errno;
  std::size_t start = 0;
  for (;;) {
    // For "A/B/C.TXT" the loop opens A, then B, with start going 0, 2, 4; the rest from 4,
    // "C.TXT", is left for the final open with the caller's flags.
    const std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) break;
    const std::string part = relative.substr(start, slash - start);
    UniqueFd next(::openat(current.Fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.Fd < 0) return -errno;
    // The move closes the parent directory, so a deep path does not pile up descriptors.
    current = std::move(next);
    start = slash + 1;
  }
  const std::string last = relative.substr(start);
  const int fd = ::openat(current.Fd, last.empty() ? "." : last.c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  if ((flags & O_PATH) != 0) {
    // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISLNK(info.st_mode)) {
      ::close(fd);
      return -ELOOP;
    }
  }
  return fd;
}

std::string IndexKey(std::string_view dosName) { return dos_names::UpperAscii(dosName); }

// Reads the directory's entries into a fresh index.
bool ReadIndex(const DriveRoot& root, const std::string& directory, const struct stat& info, DirectoryIndex& index) {
  const int fd = OpenBeneath(root, directory, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  // From here the listing owns the descriptor and closedir closes it; only when fdopendir fails
  // must it be closed by hand.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  index = DirectoryIndex{};
  index.Device = info.st_dev;
  index.Inode = info.st_ino;
  // The caller took this time before the listing began, so a host change during the reading that
  // moves the directory's time makes the index count as stale at the next lookup.
  index.Modified = info.st_mtim;
  while (dirent* entry = ::readdir(listing)) {
    std::string cp437;
    if (!cp437::Utf8ToCp437(entry->d_name, cp437)) continue;
    index.Names.emplace(IndexKey(cp437), entry->d_name);  // of names alike but for case, the first stays
  }
  ::closedir(listing);
  return true;
}

// Device and inode are compared as well as the time, because another directory may have been put
// at the same path.
bool Current(const DirectoryIndex& index, const struct stat& info) {
  return index.Device == info.st_dev && index.Inode == info.st_ino && SameTime(index.Modified, info.st_mtim);
}

}  // namespace

// Takes a positive errno, so a negative result of OpenBeneath must be negated first. Only ENOENT
// depends on inPath: a missing directory on the way gives path not found, a missing last name file
// not found.
int DosError(int hostError, bool inPath) {
  switch (hostError) {
    case 0: return dos::kOk;
    case ENOENT: return inPath ? dos::kPathNotFound : dos::kFileNotFound;
    case ENOTDIR: return dos::kPathNotFound;
    case ENAMETOOLONG: return dos::kPathNotFound;
    case EACCES: case EPERM: case EISDIR: case EEXIST: case ENOTEMPTY: case ETXTBSY: case ELOOP: case EXDEV:
    case EFBIG: case EOVERFLOW:
      return dos::kAccessDenied;
    case ENOEXEC: return dos::kInvalidFormat;
    case EROFS: return dos::kWriteProtected;
    case EMFILE: case ENFILE: return dos::kTooManyOpenFiles;
    case EBADF: return dos::kInvalidHandle;
    case ENOMEM: case E2BIG: case EAGAIN: return dos::kNotEnoughMemory;
    case EIO: return dos::kGeneralFailure;
    case ENOSPC: case EDQUOT: return dos::kWriteFault;
    case ENODEV: case ENXIO: return dos::kNotReady;
    default: return dos::kGeneralFailure;
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (Fd >= 0) ::close(Fd);
    Fd = other.Fd;
    other.Fd = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (Fd >= 0) ::close(Fd);
}

int UniqueFd::Release() {
  const int fd = Fd;
  Fd = -1;
  return fd;
}

bool OpenRoot(DriveRoot& root, const std::string& hostDir) {
  struct stat info;
  if (::stat(hostDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    CloseRoot(root);
    return false;
  }
  // The same directory keeps its descriptor and, with it, the indexes already read.
  if (root.Fd >= 0 && root.Device == info.st_dev && root.Inode == info.st_ino) return true;
  CloseRoot(root);
  const int fd = ::open(hostDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  // The path may have come to name another directory since the stat above, so the identity is
  // taken from the descriptor itself.
  if (::fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode)) {
    ::close(fd);
    return false;
  }
  root.Fd = fd;
  root.Device = opened.st_dev;
  root.Inode = opened.st_ino;
  return true;
}

// The indexes go with the descriptor. DriveRoot has no destructor that closes it, so its holder
// must call this; a second call does nothing.
void CloseRoot(DriveRoot& root) {
  if (root.Fd >= 0) ::close(root.Fd);
  root = DriveRoot{};
}

int OpenBeneath(const DriveRoot& root, const std::string& relative, int flags, mode_t mode) {
  if (root.Fd < 0) return -ENOENT;
  flags |= O_CLOEXEC;
  if (gBeneath) {
    const int fd = Openat2(root.Fd, relative.empty() ? "." : relative.c_str(), flags, mode);
    // Any other failure is the answer; only a missing system call leads to the walk.
    if (fd != -ENOSYS) return fd;
    gBeneath = false;  // an older kernel
  }
  return WalkComponents(root.Fd, relative, flags, mode);
}

int OpenDirectory(const DriveRoot& root, const std::string& relative) {
  return OpenBeneath(root, relative, O_PATH | O_DIRECTORY);
}

// An empty directory adds no slash: a leading one would make the path absolute, not relative to
// the root.
std::string JoinPath(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path = directory;
  path += '/';
  path += name;
  return path;
}

std::string FindEntry(DriveRoot& root, const std::string& directory, int directoryFd, std::string_view dosName) {
  const std::string exact = cp437::Cp437ToUtf8(dosName);
  struct stat info;
  // The exact name is tried first and needs no index. A link counts as an entry here even when its
  // target is missing.
  if (::fstatat(directoryFd, exact.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  if (::fstat(directoryFd, &info) != 0) return "";
  // This makes a blank index for a directory not seen before, which is then read; if the reading
  // fails it is erased again, so that no blank one stays behind.
  DirectoryIndex& index = root.Directories[directory];
  if (!Current(index, info) && !ReadIndex(root, directory, info, index)) {
    root.Directories.erase(directory);
    return "";
  }
  const auto found = index.Names.find(IndexKey(dosName));
  return found == index.Names.end() ? "" : found->second;
}

// Must be called before the change, which itself moves the directory's time and would make the
// index look stale.
bool IndexCurrentBefore(DriveRoot& root, const std::string& directory, int directoryFd) {
  const auto found = root.Directories.find(directory);
  struct stat info;
  return found != root.Directories.end() && ::fstat(directoryFd, &info) == 0 && Current(found->second, info);
}

void IndexAfter(DriveRoot& root, const std::string& directory, int directoryFd, bool wasCurrent,
                std::string_view removed, std::string_view added) {
  const auto found = root.Directories.find(directory);
  if (found == root.Directories.end()) return;
  struct stat info;
  // If the index was stale before the change, host changes cannot be told from our own, so it is
  // dropped instead of being stamped as current.
  if (!wasCurrent || ::fstat(directoryFd, &info) != 0) {
    root.Directories.erase(found);  // read again when next needed
    return;
  }
  DirectoryIndex& index = found->second;
  std::string cp437;
  // Removal comes before adding: when "a.txt" is renamed to "A.TXT" both share one key, and
  // emplace would keep the old name if it were still there.
  if (!removed.empty() && cp437::Utf8ToCp437(removed, cp437)) {
    const auto entry = index.Names.find(IndexKey(cp437));
    // The key may belong to another name that differs only in case, which must stay.
    if (entry != index.Names.end() && entry->second == removed) index.Names.erase(entry);
  }
  if (!added.empty() && cp437::Utf8ToCp437(added, cp437)) index.Names.emplace(IndexKey(cp437), added);
  index.Modified = info.st_mtim;
}

// A name that normalising alters in more than case is refused, as its DOS form would not lead back
// to this host entry.
bool DosNameOf(const std::string& hostName, std::string& dosName) {
  std::string cp437;
  return cp437::Utf8ToCp437(hostName, cp437) && dos_names::NormaliseName(cp437, false, dosName) &&
         dos_names::UpperAscii(dosName) == dos_names::UpperAscii(cp437);
}

bool ReserveBlocks(int fd, std::int64_t from, std::int64_t to) {
  for (;;) {
    // The length is to - from, so 4096 to 12288 reserves 8192 bytes; fallocate refuses a length of
    // zero, which gives false.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void ReleaseBlocksPastEnd(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return;
  // Cutting a file to its own size drops what it holds past the end, and
  // stamps it with the time of the cut, which is then set back.
  if (::ftruncate(fd, info.st_size) != 0) return;
  // The access time is left alone; the modification time is the one read before the cut.
  const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
  ::futimens(fd, times);
}

std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory == nullptr || directory[0] == '\0' ? "/tmp" : directory;
}

std::uint8_t Attributes(int fd, const struct stat& info) {
  std::uint8_t attributes = S_ISDIR(info.st_mode) ? dos::kDirectory : dos::kArchive;
  // The descriptor's own entry in /proc names exactly the file it holds.
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  char text[32] = {};
  // The path is used because fgetxattr does not work on an O_PATH descriptor. One byte is held
  // back so the text stays zero-terminated; a missing or too long value leaves the defaults.
  const ssize_t length = ::getxattr(path, "user.dos.attributes", text, sizeof text - 1);
  if (length > 0) {
    const unsigned long value = std::strtoul(text, nullptr, 0);
    // A stored value replaces the default archive bit: "0x02" on a file gives hidden alone. The
    // directory bit still comes from the host's file type, and a read-only bit in the value is
    // ignored.
    attributes = static_cast<std::uint8_t>((attributes & dos::kDirectory) |
                                           (value & (dos::kHidden | dos::kSystem | dos::kVolumeLabel | dos::kArchive)));
  }
  if ((info.st_mode & S_IWUSR) == 0) attributes |= dos::kReadOnly;
  return attributes;
}

void UseComponentWalk(bool on) { gBeneath = !on; }

}  // namespace host_drive
