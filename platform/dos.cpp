// DOS services over the host file system. Host errors become DOS error
// codes in DosError and nowhere else.
//
// How host files appear to DOS:
// - A drive is a host directory; no DOS path leaves it ("C:\..\x" is C:\x,
//   and a host link that leads outside the drive is not followed).
// - Names are matched without regard to case; a host name that is not a
//   valid 8.3 DOS name (or has no code page 437 form) is not seen at all.
//   Bytes above 127 are stored on the host as the UTF-8 form of their CP437
//   character.
// - Attributes: directory from the host; read-only when the user-write bit
//   is missing; hidden (02h), system (04h), volume label (08h) and archive
//   (20h) from the extended attribute "user.dos.attributes" (a number such
//   as 0x22) when a file has one, otherwise archive for every file.
#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/console_internal.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/machine_state.h"

namespace dos {
namespace {

using machine::Machine;

// The one place where host errors become DOS errors. `inPath` is true when
// the failing name was a directory on the way to the last name.
int DosError(int hostError, bool inPath = false) {
  // ENOENT is the one case where inPath matters: a missing directory on the way gives path not
  // found, a missing last name gives file not found. Host errors not listed here end as a general
  // failure.
  switch (hostError) {
    case 0: return kOk;
    case ENOENT: return inPath ? kPathNotFound : kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case ENAMETOOLONG: return kPathNotFound;
    case EACCES: case EPERM: case EISDIR: case EEXIST: case ENOTEMPTY: case ETXTBSY: case ELOOP:
      return kAccessDenied;
    case EROFS: return kWriteProtected;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case EIO: return kGeneralFailure;
    case ENOSPC: case EDQUOT: return kWriteFault;
    case ENODEV: case ENXIO: return kNotReady;
    default: return kGeneralFailure;
  }
}

// Takes a zero-based drive index. The host directory is looked at on each call, so a directory
// that disappears while the program runs makes the drive unusable from then on.
bool DriveUsable(int drive) {
  if (drive < 0 || drive >= 26) return false;
  const machine::DriveMapping& mapping = Machine().Config.Drives[drive];
  if (!mapping.Mapped) return false;
  struct stat info;
  return ::stat(mapping.HostDir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Tells two failures apart: a letter with no mapping is an invalid drive, while a mapped letter
// whose host directory is missing is a drive that is not ready. The range test has to come before
// the array access.
int DriveError(int drive) {
  if (drive < 0 || drive >= 26 || !Machine().Config.Drives[drive].Mapped) return kInvalidDrive;
  return DriveUsable(drive) ? kOk : kNotReady;
}

// realpath resolves links and ".." first, so the comparison is made on the real location. root is
// compared as text and must therefore be in resolved form already. The test for the slash keeps
// neighbours out: with root /srv/c, the path /srv/cd/x shares the prefix but is not inside. A path
// that does not exist counts as outside.
bool IsInside(const std::string& root, const std::string& hostPath) {
  char real[PATH_MAX];
  if (::realpath(hostPath.c_str(), real) == nullptr) return false;
  const std::string resolved = real;
  return resolved == root || (resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
                              resolved[root.size()] == '/');
}

// The host name of a DOS name inside a host directory: an existing entry of
// any case, or "" when there is none.
std::string FindHostEntry(const std::string& hostDir, const std::string& dosName) {
  const std::string wanted = dos_names::UpperAscii(dosName);
  const std::string direct = hostDir + "/" + cp437::Cp437ToUtf8(dosName);
  struct stat info;
  // The exact spelling is tried before the directory is scanned, so it wins when several entries
  // differ only in case; otherwise the first match that readdir returns is used. lstat also finds
  // a link whose target is missing, which Resolve then rejects through IsInside.
  if (::lstat(direct.c_str(), &info) == 0) return cp437::Cp437ToUtf8(dosName);
  DIR* directory = ::opendir(hostDir.c_str());
  if (directory == nullptr) return "";
  std::string found;
  while (dirent* entry = ::readdir(directory)) {
    std::string cp437;
    if (!cp437::Utf8ToCp437(entry->d_name, cp437)) continue;
    if (dos_names::UpperAscii(cp437) == wanted) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(directory);
  return found;
}

// The result of Resolve. For a root, Name is empty and Exists is true. For a missing last name,
// Name holds the UTF-8 form to create, so Full() is usable for a new file or directory. For a
// wildcard pattern only DosName is filled, and Name stays empty with Exists false.
struct HostPath {
  int Drive = 0;
  std::string Directory;  // host directory that holds the last name (exists)
  std::string Name;       // host name of the last part ("" for the root)
  std::string DosName;    // the last part as DOS gave it (cut to 8.3)
  bool Exists = false;    // the last part exists on the host
  std::string Full() const { return Name.empty() ? Directory : Directory + "/" + Name; }
};

// Resolves a DOS path to the host: every directory on the way must exist.
int Resolve(std::string_view path, HostPath& result, bool allowWildcards = false) {
  dos_names::CanonicalPath canonical;
  // The tests of this form, here and below, rely on kOk being zero. The drive must be checked
  // before its mapping is read, and result is left as it was if either check fails.
  if (const int error = dos_names::Canonicalise(path, Machine().Current, allowWildcards, canonical)) return error;
  if (const int error = DriveError(canonical.Drive)) return error;
  const std::string& root = Machine().Config.Drives[canonical.Drive].HostDir;
  result = HostPath{};
  result.Drive = canonical.Drive;
  result.Directory = root;
  if (canonical.Parts.empty()) {
    result.Exists = true;
    return kOk;
  }
  // Each directory is checked before the walk goes deeper. stat follows links, so a link to a
  // directory on the same drive works, while one that leads off the drive is reported as a missing
  // path.
  for (std::size_t i = 0; i + 1 < canonical.Parts.size(); ++i) {
    const std::string name = FindHostEntry(result.Directory, canonical.Parts[i]);
    if (name.empty()) return kPathNotFound;
    const std::string next = result.Directory + "/" + name;
    struct stat info;
    if (::stat(next.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !IsInside(root, next)) return kPathNotFound;
    result.Directory = next;
  }
  result.DosName = canonical.Parts.back();
  if (allowWildcards && result.DosName.find_first_of("*?") != std::string::npos) return kOk;
  result.Name = FindHostEntry(result.Directory, result.DosName);
  // A missing last name is not an error at this level. Callers that create something use Name, the
  // others must test Exists.
  if (result.Name.empty()) {
    result.Name = cp437::Cp437ToUtf8(result.DosName);
    return kOk;
  }
  // A host link that leads off the drive (or nowhere) is not followed.
  if (!IsInside(root, result.Full())) return kAccessDenied;
  result.Exists = true;
  return kOk;
}

// The index is not checked here; callers pass a drive that Resolve accepted or that an open file
// was registered with.
bool DriveReadOnly(int drive) { return Machine().Config.Drives[drive].ReadOnly; }

// Adds up file sizes, not the blocks they occupy, and directories add nothing. A failure while
// walking ends the loop, and the sum so far is returned.
std::int64_t CountBytes(const std::string& hostDir) {
  std::int64_t total = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(hostDir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) total += static_cast<std::int64_t>(it->file_size(ignored));
  }
  return total;
}

// Bytes in use on a drive with a set capacity.
std::int64_t DriveUsage(int drive) {
  std::int64_t& usage = Machine().DriveUsage[drive];
  // A negative value means not counted yet. The tree is walked once, and after that the total
  // changes only through AddUsage.
  if (usage < 0) usage = CountBytes(Machine().Config.Drives[drive].HostDir);
  return usage;
}

// Does nothing for a drive without a set capacity, since its free space comes from the host file
// system.
void AddUsage(int drive, std::int64_t delta) {
  if (Machine().Config.Drives[drive].Capacity < 0) return;
  // Replaces the negative "not counted" marker with a real count, so that the delta below is not
  // added to the marker.
  DriveUsage(drive);
  Machine().DriveUsage[drive] = std::max<std::int64_t>(0, Machine().DriveUsage[drive] + delta);
}

// With a capacity of 1000 and 1200 bytes in use the result is 0, not -200, because -1 is kept for
// a failed host query. Both factors of the host figure are widened to 64 bits before the
// multiplication.
std::int64_t FreeBytes(int drive) {
  const machine::DriveMapping& mapping = Machine().Config.Drives[drive];
  if (mapping.Capacity >= 0) return std::max<std::int64_t>(0, mapping.Capacity - DriveUsage(drive));
  struct statvfs info;
  if (::statvfs(mapping.HostDir.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

// A handle is a slot index plus kFirstHandle. Numbers outside the table and slots that were closed
// give nullptr, which the callers report as an invalid handle.
machine::OpenFile* Lookup(File file) {
  auto& files = Machine().Files;
  const int index = file.Handle - machine::kFirstHandle;
  if (index < 0 || index >= static_cast<int>(files.size()) || !files[index].InUse) return nullptr;
  return &files[index];
}

// Uses the first free slot, so a closed handle number is given out again before the table grows.
// The table then owns hostFd, and CloseFile closes it.
File Register(int hostFd, int drive, bool canRead, bool canWrite) {
  auto& files = Machine().Files;
  std::size_t index = 0;
  while (index < files.size() && files[index].InUse) ++index;
  if (index == files.size()) files.emplace_back();
  files[index] = machine::OpenFile{true, hostFd, drive, canRead, canWrite};
  return File{static_cast<int>(index) + machine::kFirstHandle};
}

bool UserWritable(const struct stat& info) { return (info.st_mode & S_IWUSR) != 0; }

// The directory bit comes only from the host type and the read-only bit only from the file mode;
// the extended attribute can change neither.
std::uint8_t HostAttributes(const std::string& hostPath, const struct stat& info) {
  std::uint8_t attributes = 0;
  if (S_ISDIR(info.st_mode)) {
    attributes = kDirectory;
  } else {
    attributes = kArchive;
  }
  char text[32] = {};
  // One byte is held back so that the text stays terminated for strtoul. An absent attribute, or
  // one too long for the buffer, gives a length of -1 and leaves the default in place.
  const ssize_t length = ::getxattr(hostPath.c_str(), "user.dos.attributes", text, sizeof text - 1);
  if (length > 0) {
    // Base 0 accepts decimal, octal and hexadecimal. For a file, 0x22 gives hidden and archive,
    // while 0x02 gives hidden alone, because the stored value replaces the archive default.
    const unsigned long value = std::strtoul(text, nullptr, 0);
    attributes = static_cast<std::uint8_t>((attributes & kDirectory) |
                                           (value & (kHidden | kSystem | kVolumeLabel | kArchive)));
  }
  if (!UserWritable(info)) attributes |= kReadOnly;
  return attributes;
}

// The date holds years since 1980 in its top 7 bits, then 4 bits of month and 5 of day; the time
// holds 5 bits of hour, 6 of minute and 5 of half seconds. 15 March 1995 14:30:45 packs to 0x1E6F
// and 0x73D6, which reads back as 14:30:44.
void PackDateTime(std::time_t when, std::uint16_t& date, std::uint16_t& time) {
  std::tm local{};
  ::localtime_r(&when, &local);
  int year = local.tm_year + 1900;
  if (year < 1980) {
    date = (1 << 5) | 1;  // 1 January 1980
    time = 0;
    return;
  }
  // Seven bits of year end at 1980 + 127; a later year would overflow the field.
  if (year > 2107) year = 2107;
  date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

}  // namespace

Version GetVersion() { return Machine().Config.Version; }

std::int32_t FreeSpace(std::uint8_t drive) {
  // Drive 0 means the current drive and 1 means A:, so the table index is one less.
  const int index = drive == 0 ? Machine().Current.Drive : drive - 1;
  if (!DriveUsable(index)) return -1;
  const std::int64_t free = FreeBytes(index);
  if (free < 0) return -1;
  // A large host disk is reported as 2147483647 bytes; a plain conversion could turn negative and
  // look like the -1 of a failure.
  return static_cast<std::int32_t>(std::min<std::int64_t>(free, INT32_MAX));
}

std::uint8_t CurrentDrive() { return static_cast<std::uint8_t>(Machine().Current.Drive); }

// The index is zero-based here, unlike the drive numbers of FreeSpace and GetCurrentDirectory. An
// unmapped index is ignored and the return value is the same either way, so only CurrentDrive
// tells whether the switch took place.
std::uint8_t SelectDrive(std::uint8_t index) {
  if (index < 26 && Machine().Config.Drives[index].Mapped) Machine().Current.Drive = index;
  return 26;
}

// The text has no drive letter and no leading backslash: DATA\OLD for a subdirectory, empty for
// the root. DriveError also guards the index used below.
int GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  const int index = drive == 0 ? Machine().Current.Drive : drive - 1;
  if (const int error = DriveError(index)) return error;
  directory.clear();
  for (const std::string& part : Machine().Current.Directory[index]) {
    if (!directory.empty()) directory += '\\';
    directory += dos_names::UpperAscii(part);
  }
  return kOk;
}

// Each drive has its own current directory. A path such as D:\X changes the one of D: and leaves
// the current drive as it is.
int ChangeDirectory(std::string_view path) {
  dos_names::CanonicalPath canonical;
  if (const int error = dos_names::Canonicalise(path, Machine().Current, false, canonical)) return error;
  HostPath host;
  if (const int error = Resolve(path, host)) return error == kFileNotFound ? kPathNotFound : error;
  struct stat info;
  if (!host.Exists || ::stat(host.Full().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kPathNotFound;
  std::vector<std::string> parts;
  // The DOS names are stored, not the host spellings, so later paths are matched against the host
  // again by Resolve.
  for (const std::string& part : canonical.Parts) parts.push_back(dos_names::UpperAscii(part));
  Machine().Current.Directory[canonical.Drive] = parts;
  return kOk;
}

int MakeDirectory(std::string_view path) {
  HostPath host;
  if (const int error = Resolve(path, host)) return error == kFileNotFound ? kPathNotFound : error;
  if (host.Name.empty()) return kAccessDenied;  // the root exists
  // Write protection is tested before existence, so a protected drive reports it even for a
  // directory that is already there.
  if (DriveReadOnly(host.Drive)) return kWriteProtected;
  if (host.Exists) return kAccessDenied;
  // Resolve has already found the parent, so ENOENT here means that it vanished since; inPath
  // turns that into path not found.
  if (::mkdir(host.Full().c_str(), 0777) != 0) return DosError(errno, true);
  return kOk;
}

int RemoveDirectory(std::string_view path) {
  HostPath host;
  if (const int error = Resolve(path, host)) return error == kFileNotFound ? kPathNotFound : error;
  if (host.Name.empty()) return kAccessDenied;
  if (DriveReadOnly(host.Drive)) return kWriteProtected;
  if (!host.Exists) return kPathNotFound;
  // A file of that name gives path not found; a directory that still has entries gives access
  // denied through DosError.
  if (::rmdir(host.Full().c_str()) != 0) return errno == ENOTDIR ? kPathNotFound : DosError(errno, true);
  return kOk;
}

TimeOfDay GetTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Time that the console skipped is added to the host clock, so the program sees the clock move
  // on by that amount.
  const std::uint64_t skipped = console::SkippedMilliseconds();
  std::time_t seconds = now.tv_sec + static_cast<std::time_t>(skipped / 1000);
  long milliseconds = now.tv_nsec / 1000000 + static_cast<long>(skipped % 1000);
  // Both millisecond parts can be up to 999, so their sum may hold a full second, which has to be
  // carried before the local time is worked out.
  seconds += milliseconds / 1000;
  milliseconds %= 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  const std::uint64_t sinceMidnight =
      (static_cast<std::uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
      static_cast<std::uint64_t>(milliseconds);
  // DOS counts timer ticks of 65536 / 1193180 s and derives the time from them.
  const std::uint64_t ticks = sinceMidnight * 1193180 / 65536 / 1000;
  // Rounding to whole ticks makes the clock move in steps of about 5.5 hundredths. Noon is
  // 43200000 ms, which gives 786520 ticks and then 4319999 hundredths, so it reads as 11:59:59.99.
  std::uint64_t hundredths = ticks * 6553600 / 1193180;
  TimeOfDay time;
  time.Hour = static_cast<std::uint8_t>(hundredths / 360000 % 24);
  hundredths %= 360000;
  time.Minute = static_cast<std::uint8_t>(hundredths / 6000);
  hundredths %= 6000;
  time.Second = static_cast<std::uint8_t>(hundredths / 100);
  time.Hundredths = static_cast<std::uint8_t>(hundredths % 100);
  return time;
}

int CreateFile(std::string_view path, File& file) {
  HostPath host;
  if (const int error = Resolve(path, host)) return error == kFileNotFound ? kPathNotFound : error;
  if (host.Name.empty()) return kAccessDenied;
  if (DriveReadOnly(host.Drive)) return kWriteProtected;
  const std::string full = host.Full();
  // The old size must be read before the open below, because O_TRUNC empties the file.
  std::int64_t oldSize = 0;
  struct stat info;
  if (host.Exists && ::stat(full.c_str(), &info) == 0) {
    // The write bit is tested here because a host process with enough privilege could open the
    // file in spite of it.
    if (S_ISDIR(info.st_mode) || !UserWritable(info)) return kAccessDenied;
    oldSize = static_cast<std::int64_t>(info.st_size);
  }
  const int fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return DosError(errno, true);
  AddUsage(host.Drive, -oldSize);
  file = Register(fd, host.Drive, true, true);
  return kOk;
}

int OpenFile(std::string_view path, Access access, File& file) {
  HostPath host;
  if (const int error = Resolve(path, host)) return error;
  if (host.Name.empty() || !host.Exists) return kFileNotFound;
  const std::string full = host.Full();
  struct stat info;
  if (::stat(full.c_str(), &info) != 0) return DosError(errno);
  if (S_ISDIR(info.st_mode)) return kAccessDenied;
  const bool wantsWrite = access != Access::Read;
  if (wantsWrite && !UserWritable(info)) return kAccessDenied;
  // A write-protected disk lets a file be opened for writing; the first write fails.
  const int flags = (wantsWrite && !DriveReadOnly(host.Drive) ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  const int fd = ::open(full.c_str(), flags);
  if (fd < 0) return DosError(errno);
  // The access rules are kept in the table, not in the host descriptor: a write-only file is
  // opened O_RDWR on the host, and ReadFile refuses it because CanRead is false. CanWrite stays
  // true on a protected drive, where WriteFile checks the drive before it writes.
  file = Register(fd, host.Drive, access != Access::Write, wantsWrite);
  return kOk;
}

int ReadFile(File file, void* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (!open->CanRead) return kAccessDenied;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // A host read may return less than asked, so the loop goes on until count is reached or the file
  // ends. The end of the file is not an error: the result is kOk with got below count, or 0.
  while (got < count) {
    const ssize_t n = ::read(open->HostFd, bytes + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EISDIR ? kAccessDenied : kReadFault;
    }
    if (n == 0) break;
    got += static_cast<std::uint32_t>(n);
  }
  return kOk;
}

// A full disk is not reported as an error: the result is kOk with written below count, so callers
// must compare the two.
int WriteFile(File file, const void* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (!open->CanWrite) return kAccessDenied;
  if (DriveReadOnly(open->Drive)) return kWriteProtected;
  std::uint32_t allowed = count;
  const std::int64_t capacity = Machine().Config.Drives[open->Drive].Capacity;
  struct stat info;
  std::int64_t growth = 0;
  if (capacity >= 0 && ::fstat(open->HostFd, &info) == 0) {
    const off_t position = ::lseek(open->HostFd, 0, SEEK_CUR);
    const std::int64_t end = static_cast<std::int64_t>(position) + count;
    // Only bytes beyond the present end take space. With capacity 1000, usage 900, file size 300,
    // position 250 and count 200, the write would end at 450 and grow the file by 150. Only 100
    // are free, so 150 bytes are allowed: 50 overwrite old data and 100 extend the file.
    growth = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(info.st_size));
    const std::int64_t free = std::max<std::int64_t>(0, capacity - DriveUsage(open->Drive));
    if (growth > free) {
      allowed = static_cast<std::uint32_t>(count - (growth - free));
      growth = free;
    }
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (written < allowed) {
    const ssize_t n = ::write(open->HostFd, bytes + written, allowed - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) break;  // a full disk stores what fits
      return DosError(errno);
    }
    written += static_cast<std::uint32_t>(n);
  }
  AddUsage(open->Drive, growth);
  return kOk;
}

// The position counts from the start of the file. One past the end is accepted and does not change
// the size until something is written there.
int SeekFile(File file, std::uint32_t position) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (::lseek(open->HostFd, static_cast<off_t>(position), SEEK_SET) < 0) return kSeekError;
  return kOk;
}

int FilePosition(File file, std::uint32_t& position) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  const off_t where = ::lseek(open->HostFd, 0, SEEK_CUR);
  if (where < 0) return kSeekError;
  position = static_cast<std::uint32_t>(where);
  return kOk;
}

// Asks the host for the size instead of seeking to the end, so the file position stays where it
// was.
int FileSize(File file, std::uint32_t& size) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  struct stat info;
  if (::fstat(open->HostFd, &info) != 0) return DosError(errno);
  size = static_cast<std::uint32_t>(info.st_size);
  return kOk;
}

int CloseFile(File& file) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  // The descriptor is closed before the slot is cleared, as the slot holds its number. Slot and
  // handle are given up even when the close fails, so a second CloseFile with the same File
  // returns kInvalidHandle.
  const int result = ::close(open->HostFd);
  *open = machine::OpenFile{};
  file.Handle = -1;
  return result == 0 ? kOk : DosError(errno);
}

int DeleteFile(std::string_view path) {
  HostPath host;
  if (const int error = Resolve(path, host)) return error;
  if (host.Name.empty() || !host.Exists) return kFileNotFound;
  if (DriveReadOnly(host.Drive)) return kWriteProtected;
  const std::string full = host.Full();
  struct stat info;
  // lstat looks at the link itself, since unlink removes the link and not its target. For the same
  // reason the write bit is not asked of a link below.
  if (::lstat(full.c_str(), &info) != 0) return DosError(errno);
  if (S_ISDIR(info.st_mode)) return kFileNotFound;
  if (!S_ISLNK(info.st_mode) && !UserWritable(info)) return kAccessDenied;
  if (::unlink(full.c_str()) != 0) return DosError(errno);
  if (S_ISREG(info.st_mode)) AddUsage(host.Drive, -static_cast<std::int64_t>(info.st_size));
  return kOk;
}

// The reverse of PackDateTime, read as local time. A later write to the file sets a new
// modification time, so call this after the last write.
int SetFileDateTime(File file, std::uint16_t date, std::uint16_t time) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (DriveReadOnly(open->Drive)) return kWriteProtected;
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0: the date 0x1E6F gives year 95, month 2 and day 15.
  local.tm_year = ((date >> 9) & 0x7F) + 80;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = (time >> 11) & 0x1F;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  // -1 lets mktime decide whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  // futimens takes the access time first and the modification time second; both get the same
  // value.
  times[1] = times[0];
  if (::futimens(open->HostFd, times) != 0) return DosError(errno);
  return kOk;
}

int GetFileDateTime(File file, std::uint16_t& date, std::uint16_t& time) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  struct stat info;
  if (::fstat(open->HostFd, &info) != 0) return DosError(errno);
  PackDateTime(info.st_mtime, date, time);
  return kOk;
}

// Collects all matching entries at once, and FindNext then hands them out. Files created or
// deleted during the search do not change its list.
int FindFirst(std::string_view pattern, std::uint8_t attributes, SearchRecord& record) {
  HostPath host;
  if (const int error = Resolve(pattern, host, true)) return error == kFileNotFound ? kNoMoreFiles : error;
  // A path that names only a root has no last part and is searched as "*.*".
  const std::string wanted = dos_names::PatternForm(host.DosName.empty() ? "*.*" : host.DosName);
  const std::string& root = Machine().Config.Drives[host.Drive].HostDir;
  machine::Search search;
  search.InUse = true;
  auto admit = [&](const std::string& dosName, const std::string& hostPath, const struct stat& info) {
    SearchRecord entry;
    entry.Attribute = HostAttributes(hostPath, info);
    // Hidden, system, volume label and directory entries only when asked for.
    if ((entry.Attribute & (kHidden | kSystem | kVolumeLabel | kDirectory)) & ~attributes) return;
    if (!dos_names::MatchesPattern(dosName, wanted)) return;
    // Directories are listed with size 0, whatever size the host gives them.
    entry.Size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint32_t>(info.st_size);
    PackDateTime(info.st_mtime, entry.Date, entry.Time);
    const std::string upper = dos_names::UpperAscii(dosName);
    std::memcpy(entry.Name, upper.c_str(), std::min<std::size_t>(upper.size(), 12));
    search.Entries.push_back(entry);
  };
  const std::string& directory = host.Directory;
  struct stat info;
  // A root directory has no "." and ".." entries; any other directory lists them first, if they
  // pass the attribute and pattern tests.
  if (directory != root && ::stat(directory.c_str(), &info) == 0) {
    admit(".", directory, info);
    admit("..", directory + "/..", info);
  }
  std::vector<std::pair<std::string, std::string>> names;  // DOS name, host name
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string hostName = entry->d_name;
      if (hostName == "." || hostName == "..") continue;
      std::string cp437;
      std::string dosName;
      // A host name counts only if normalising changes nothing but its case. A longer name that
      // would have to be cut is left out, not shown under a shortened name.
      if (!cp437::Utf8ToCp437(hostName, cp437) || !dos_names::NormaliseName(cp437, false, dosName) ||
          dos_names::UpperAscii(dosName) != dos_names::UpperAscii(cp437)) {
        continue;  // not a DOS name
      }
      names.emplace_back(dosName, hostName);
    }
    ::closedir(dir);
  }
  // readdir gives no fixed order, so sorting makes the listing repeatable.
  std::sort(names.begin(), names.end());
  for (const auto& [dosName, hostName] : names) {
    const std::string full = directory + "/" + hostName;
    // stat follows links, so an entry shows the size and date of the target. Links that lead
    // nowhere or off the drive are left out.
    if (::stat(full.c_str(), &info) != 0 || !IsInside(root, full)) continue;
    admit(dosName, full, info);
  }
  // Each search has its own slot, so a program can run one inside another.
  auto& searches = Machine().Searches;
  std::size_t index = 0;
  while (index < searches.size() && searches[index].InUse) ++index;
  if (index == searches.size()) searches.emplace_back();
  searches[index] = std::move(search);
  record.Search = static_cast<int>(index);
  // The first entry comes from FindNext too, so an empty list returns kNoMoreFiles and frees the
  // slot at once.
  return FindNext(record);
}

int FindNext(SearchRecord& record) {
  auto& searches = Machine().Searches;
  if (record.Search < 0 || record.Search >= static_cast<int>(searches.size()) || !searches[record.Search].InUse) {
    return kNoMoreFiles;
  }
  machine::Search& search = searches[record.Search];
  // The slot is freed only when the list has been read to its end. Its number may then go to a new
  // search, so the old record must not be used again.
  if (search.Next >= search.Entries.size()) {
    search = machine::Search{};
    return kNoMoreFiles;
  }
  // Copying the entry overwrites the whole record, including the search number that the next call
  // needs.
  const int handle = record.Search;
  record = search.Entries[search.Next++];
  record.Search = handle;
  return kOk;
}

// Knows only PATH and COMSPEC, in any case, and only when the configuration sets them. A variable
// set to empty text still returns true; value is unchanged on false.
bool GetEnvironment(std::string_view name, std::string& value) {
  const std::string upper = dos_names::UpperAscii(name);
  const machine::MachineConfig& config = Machine().Config;
  if (upper == "PATH" && config.HasPath) {
    value = config.Path;
    return true;
  }
  if (upper == "COMSPEC" && config.HasComspec) {
    value = config.Comspec;
    return true;
  }
  return false;
}

}  // namespace dos
