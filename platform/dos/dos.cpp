// DOS services over the host file system, through the host-directory
// drive backend (drives/host_drive.h): every operation works relative to the
// drive's root descriptor, so no DOS path leaves its drive, not even by a
// link planted between a lookup and its use.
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
// - Files are 32-bit as DOS has them: a host file of 4 GiB or more does not
//   open, and no read or write moves a position past 4 GiB - 1.
// - A file the host lets this process read but not write opens for writing
//   as on a write-protected disk: the first write fails with error 19.
#include "platform/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/cp437.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/host_drive.h"
#include "platform/drives/volume_serial.h"
#include "platform/dos/machine_state.h"
#include "platform/drives/disk_usage.h"

namespace dos {
namespace {

using host_drive::DosError;
using host_drive::UniqueFd;
using machine::Machine;

// The largest file and the last position DOS's 32-bit offsets reach.
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;

host_drive::DriveRoot& Root(int drive) { return Machine().Roots[drive]; }

bool DriveUsable(int drive) {
  if (drive < 0 || drive >= 26) return false;
  const machine::DriveMapping& mapping = Machine().Config.Drives[drive];
  if (!mapping.Mapped) return false;
  return host_drive::OpenRoot(Root(drive), mapping.HostDir);
}

int DriveError(int drive) {
  if (drive < 0 || drive >= 26 || !Machine().Config.Drives[drive].Mapped) return kInvalidDrive;
  return DriveUsable(drive) ? kOk : kNotReady;
}

struct HostPath {
  int Drive = 0;
  std::string Directory;  // relative host path of the directory that holds the last name
  UniqueFd DirectoryFd;   // that directory (O_PATH)
  std::string Name;       // host name of the last part ("" for the root)
  std::string DosName;    // the last part as DOS gave it (cut to 8.3)
  bool Exists = false;    // the last part exists on the host, inside the drive
  UniqueFd Entry;         // when it exists: the last part (O_PATH), a link inside the drive followed
  struct stat Info {};    // when it exists: the last part's status
  dos::Device Device = dos::Device::None;  // the last part names a device: nothing of the host is looked at
  std::string DosPath;    // the full DOS path, upper case ("C:\SUB\F.TXT")
  std::string Relative() const { return host_drive::JoinPath(Directory, Name); }
};

// What the call works on, for the run time's report of an error that no
// operation tests: a drive and a path, or a device.
void NoteOperation(int drive, const std::string& path, bool device = false) {
  runtime::ErrorSubject& last = Machine().LastOperation;
  last.Drive = device ? -1 : drive;
  last.Path = device ? std::string() : path;
  last.Device = device ? path : std::string();
}

// Resolves a DOS path to the host: every directory on the way must exist.
int Resolve(std::string_view path, HostPath& result, bool allowWildcards = false) {
  dos_names::CanonicalPath canonical;
  if (const int error = dos_names::Canonicalise(path, Machine().Current, allowWildcards, canonical)) {
    NoteOperation(error == kInvalidDrive ? -1 : canonical.Drive, std::string(path));
    return error;
  }
  result = HostPath{};
  result.Drive = canonical.Drive;
  result.DosPath = std::string(1, static_cast<char>('A' + canonical.Drive)) + ":";
  for (const std::string& part : canonical.Parts) result.DosPath += "\\" + dos_names::UpperAscii(part);
  if (canonical.Parts.empty()) result.DosPath += "\\";
  NoteOperation(canonical.Drive, result.DosPath);
  if (const int error = DriveError(canonical.Drive)) return error;
  host_drive::DriveRoot& root = Root(canonical.Drive);
  result.DirectoryFd = UniqueFd(host_drive::OpenDirectory(root, ""));
  if (result.DirectoryFd.Fd < 0) return kNotReady;
  if (canonical.Parts.empty()) {
    if (::fstat(result.DirectoryFd.Fd, &result.Info) != 0) return DosError(errno);
    result.Exists = true;
    return kOk;
  }
  for (std::size_t i = 0; i + 1 < canonical.Parts.size(); ++i) {
    const std::string name = host_drive::FindEntry(root, result.Directory, result.DirectoryFd.Fd, canonical.Parts[i]);
    if (name.empty()) return kPathNotFound;
    const std::string next = host_drive::JoinPath(result.Directory, name);
    UniqueFd nextFd(host_drive::OpenDirectory(root, next));
    if (nextFd.Fd < 0) return kPathNotFound;  // not a directory, or a link that leads off the drive
    result.Directory = next;
    result.DirectoryFd = std::move(nextFd);
  }
  result.DosName = canonical.Parts.back();
  if (allowWildcards && result.DosName.find_first_of("*?") != std::string::npos) return kOk;
  // A device's name stands for the device in every directory that exists.
  result.Device = DeviceOfName(result.DosName);
  if (result.Device != Device::None) return kOk;
  result.Name = host_drive::FindEntry(root, result.Directory, result.DirectoryFd.Fd, result.DosName);
  if (result.Name.empty()) {
    result.Name = cp437::Cp437ToUtf8(result.DosName);
    return kOk;
  }
  // A host link that leads off the drive (or nowhere) is not followed.
  result.Entry = UniqueFd(host_drive::OpenBeneath(root, result.Relative(), O_PATH));
  if (result.Entry.Fd < 0 || ::fstat(result.Entry.Fd, &result.Info) != 0) return kAccessDenied;
  result.Exists = true;
  return kOk;
}

// A failing Resolve of a path whose last part is to be made: a missing
// name on the way is a missing path.
int ResolveForNew(std::string_view path, HostPath& host) {
  const int error = Resolve(path, host);
  return error == kFileNotFound ? kPathNotFound : error;
}

bool DriveReadOnly(int drive) { return Machine().Config.Drives[drive].ReadOnly; }

std::int64_t ClusterBytes(int drive) { return Machine().Config.Drives[drive].ClusterBytes; }

std::int64_t Occupied(int drive, std::int64_t bytes) { return OccupiedBytes(bytes, ClusterBytes(drive)); }

std::int64_t DirectoryBytes(int drive, std::int64_t entries) {
  return SubdirectoryBytes(entries, ClusterBytes(drive));
}

// Bytes in use on a drive with a set capacity. The files' clusters follow
// every change this program makes; a directory's own clusters are counted
// when the drive is counted (at the first need, and after a child ran).
std::int64_t DriveUsage(int drive) {
  std::int64_t& usage = Machine().DriveUsage[drive];
  if (usage < 0) usage = CountUsage(Machine().Config.Drives[drive].HostDir, ClusterBytes(drive));
  return usage;
}

void AddUsage(int drive, std::int64_t delta) {
  if (Machine().Config.Drives[drive].Capacity < 0) return;
  DriveUsage(drive);
  Machine().DriveUsage[drive] = std::max<std::int64_t>(0, Machine().DriveUsage[drive] + delta);
}

std::int64_t FreeBytes(int drive) {
  const machine::DriveMapping& mapping = Machine().Config.Drives[drive];
  if (mapping.Capacity >= 0) return std::max<std::int64_t>(0, mapping.Capacity - DriveUsage(drive));
  struct statvfs info;
  if (::statvfs(mapping.HostDir.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

// The open file of a handle, noted as what the call works on.
machine::OpenFile* Noted(machine::OpenFile& open) {
  NoteOperation(open.Drive, open.DosPath, open.Device != dos::Device::None);
  return &open;
}

machine::OpenFile* Lookup(File file) {
  if (file.Handle >= 0 && file.Handle < machine::kFirstHandle) {
    machine::OpenFile& standard = Machine().Standard[file.Handle];
    return standard.InUse ? Noted(standard) : nullptr;
  }
  auto& files = Machine().Files;
  const int index = file.Handle - machine::kFirstHandle;
  if (index < 0 || index >= static_cast<int>(files.size()) || !files[index].InUse) return nullptr;
  return Noted(files[index]);
}

File Register(const machine::OpenFile& open) {
  auto& files = Machine().Files;
  std::size_t index = 0;
  while (index < files.size() && files[index].InUse) ++index;
  if (index == files.size()) files.emplace_back();
  files[index] = open;
  files[index].InUse = true;
  return File{static_cast<int>(index) + machine::kFirstHandle};
}

File Register(int hostFd, const HostPath& host, bool canRead, bool canWrite, bool writeProtected = false) {
  machine::OpenFile open;
  open.HostFd = hostFd;
  open.Drive = host.Drive;
  open.CanRead = canRead;
  open.CanWrite = canWrite;
  open.WriteProtected = writeProtected;
  open.DosPath = host.DosPath;
  return Register(open);
}

File RegisterDevice(const HostPath& host) {
  machine::OpenFile open;
  open.Device = host.Device;
  open.Drive = host.Drive;
  open.CanRead = true;
  open.CanWrite = true;
  open.DosPath = std::string(DeviceName(host.Device));
  return Register(open);
}

bool UserWritable(const struct stat& info) { return (info.st_mode & S_IWUSR) != 0; }

// Opens an existing entry for DOS: regular files only (a FIFO or device
// would block or act), and none of 4 GiB or more (EFBIG). Returns a
// blocking descriptor, or -errno.
int OpenRegular(const HostPath& host, int flags) {
  UniqueFd fd(host_drive::OpenBeneath(Root(host.Drive), host.Relative(), flags | O_NONBLOCK | O_NOCTTY));
  if (fd.Fd < 0) return fd.Fd;
  struct stat info;
  if (::fstat(fd.Fd, &info) != 0) return -errno;
  if (!S_ISREG(info.st_mode)) return -EPERM;
  if (static_cast<std::uint64_t>(info.st_size) > kLargestFile) return -EFBIG;
  ::fcntl(fd.Fd, F_SETFL, ::fcntl(fd.Fd, F_GETFL) & ~O_NONBLOCK);
  return fd.Release();
}

// Bytes that a read or write may move from the handle's position without
// passing DOS's last offset.
std::uint32_t RoomTo32BitEnd(const machine::OpenFile& open, std::uint32_t count) {
  if (open.Position >= kLargestFile) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kLargestFile - open.Position));
}

// A file that its writes make grow past kReserveFrom bytes has its next
// host blocks reserved ahead of them, each time as many more as it then
// holds (at least kReserveFrom, at most kReserveMost): the writes then find
// their blocks allocated instead of claiming them one page at a time. Its
// size stays what the writes make it; closing the handle gives back what
// they left unused. A reservation the host refuses ends them for the handle,
// and the writes go on as before (a full disk stops them where it did).
constexpr std::int64_t kReserveFrom = std::int64_t{1} << 20;
constexpr std::int64_t kReserveMost = std::int64_t{16} << 20;

// Before a write that ends at `end`.
void ReserveAhead(machine::OpenFile& open, std::int64_t end) {
  if (open.ReserveFailed || end <= open.ReservedTo || end < kReserveFrom) return;
  struct stat info;
  if (::fstat(open.HostFd, &info) != 0 || end <= static_cast<std::int64_t>(info.st_size)) return;
  const std::int64_t from = std::max<std::int64_t>(open.ReservedTo, static_cast<std::int64_t>(info.st_size));
  const std::int64_t to = end + std::clamp(end, kReserveFrom, kReserveMost);
  // Part of a refused reservation may stand all the same: it is given back too.
  open.ReserveFailed = !host_drive::ReserveBlocks(open.HostFd, from, to);
  open.ReservedTo = to;
}

// Closes a handle's descriptor, giving back the blocks reserved past the
// file's end; the host's result.
int CloseHost(machine::OpenFile& open) {
  if (open.ReservedTo > 0) host_drive::ReleaseBlocksPastEnd(open.HostFd);
  return ::close(open.HostFd);
}

void PackDateTime(std::time_t when, std::uint16_t& date, std::uint16_t& time) {
  std::tm local{};
  ::localtime_r(&when, &local);
  int year = local.tm_year + 1900;
  if (year < 1980) {
    date = (1 << 5) | 1;  // 1 January 1980
    time = 0;
    return;
  }
  if (year > 2107) year = 2107;
  date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

}  // namespace

Version GetVersion() { return Machine().Config.Version; }

std::int32_t FreeSpace(std::uint8_t drive) {
  const int index = drive == 0 ? Machine().Current.Drive : drive - 1;
  if (!DriveUsable(index)) return -1;
  const std::int64_t free = FreeBytes(index);
  if (free < 0) return -1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(free, INT32_MAX));
}

int GetVolumeSerial(std::uint8_t drive, bool& has, std::uint32_t& serial) {
  const int index = drive == 0 ? Machine().Current.Drive : drive - 1;
  if (const int error = DriveError(index)) return error;
  machine::State& state = Machine();
  if (!state.SerialKnown[index]) {
    const machine::DriveMapping& mapping = state.Config.Drives[index];
    if (!mapping.Serial.empty()) {
      state.HasSerial[index] = mapping.Serial != "none";
      state.Serial[index] = state.HasSerial[index] ? static_cast<std::uint32_t>(std::stoul(mapping.Serial, nullptr, 16)) : 0;
    } else if (mapping.ImagePath.empty()) {
      state.Serial[index] = volume_serial::FromDirectory(mapping.HostDir);
      state.HasSerial[index] = true;
    } else {
      state.HasSerial[index] = volume_serial::FromImage(mapping.ImagePath, state.Serial[index]);
    }
    state.SerialKnown[index] = true;
  }
  has = state.HasSerial[index];
  serial = state.Serial[index];
  return kOk;
}

std::uint8_t CurrentDrive() { return static_cast<std::uint8_t>(Machine().Current.Drive); }

std::uint8_t SelectDrive(std::uint8_t index) {
  if (index < 26 && Machine().Config.Drives[index].Mapped) Machine().Current.Drive = index;
  return 26;
}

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

int ChangeDirectory(std::string_view path) {
  dos_names::CanonicalPath canonical;
  if (const int error = dos_names::Canonicalise(path, Machine().Current, false, canonical)) return error;
  HostPath host;
  if (const int error = ResolveForNew(path, host)) return error;
  if (host.Device != Device::None || !host.Exists || !S_ISDIR(host.Info.st_mode)) return kPathNotFound;
  std::vector<std::string> parts;
  for (const std::string& part : canonical.Parts) parts.push_back(dos_names::UpperAscii(part));
  Machine().Current.Directory[canonical.Drive] = parts;
  return kOk;
}

int MakeDirectory(std::string_view path) {
  HostPath host;
  if (const int error = ResolveForNew(path, host)) return error;
  if (host.Name.empty() && host.Device == Device::None) return kAccessDenied;  // the root exists
  if (DriveReadOnly(host.Drive)) return kWriteProtected;
  if (host.Exists || host.Device != Device::None) return kAccessDenied;
  host_drive::DriveRoot& root = Root(host.Drive);
  const bool indexed = host_drive::IndexCurrentBefore(root, host.Directory, host.DirectoryFd.Fd);
  if (::mkdirat(host.DirectoryFd.Fd, host.Name.c_str(), 0777) != 0) return DosError(errno, true);
  host_drive::IndexAfter(root, host.Directory, host.DirectoryFd.Fd, indexed, "", host.Name);
  AddUsage(host.Drive, DirectoryBytes(host.Drive, 0));
  return kOk;
}

int RemoveDirectory(std::string_view path) {
  HostPath host;
  if (const int error = ResolveForNew(path, host)) return error;
  if (host.Name.empty() || host.Device != Device::None) return kAccessDenied;
  if (DriveReadOnly(host.Drive)) return kWriteProtected;
  if (!host.Exists) return kPathNotFound;
  host_drive::DriveRoot& root = Root(host.Drive);
  const bool indexed = host_drive::IndexCurrentBefore(root, host.Directory, host.DirectoryFd.Fd);
  // Removes the entry itself: a link is never followed here.
  if (::unlinkat(host.DirectoryFd.Fd, host.Name.c_str(), AT_REMOVEDIR) != 0) return DosError(errno, true);
  host_drive::IndexAfter(root, host.Directory, host.DirectoryFd.Fd, indexed, host.Name, "");
  root.Directories.erase(host.Relative());
  AddUsage(host.Drive, -DirectoryBytes(host.Drive, 0));
  return kOk;
}

namespace {

// Milliseconds of pauses skipped under DOS_FAST: the emulated clock's lead
// over the host's.
std::uint64_t gSkippedMilliseconds = 0;

}  // namespace

std::uint64_t SkippedMilliseconds() { return gSkippedMilliseconds; }

void SetSkippedMilliseconds(std::uint64_t milliseconds) { gSkippedMilliseconds = milliseconds; }

void SkipMilliseconds(std::uint64_t milliseconds) { gSkippedMilliseconds += milliseconds; }

namespace {

// The emulated clock: the host's, ahead by the pauses skipped under
// DOS_FAST and moved by SetDate and SetTime.
std::int64_t EmulatedMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 +
         static_cast<std::int64_t>(gSkippedMilliseconds) + Machine().ClockOffset;
}

void EmulatedNow(std::time_t& seconds, long& milliseconds) {
  const std::int64_t now = EmulatedMilliseconds();
  // Rounded down, so that a time before 1970 has its milliseconds 0-999 too.
  const std::int64_t whole = now / 1000 - (now % 1000 < 0 ? 1 : 0);
  seconds = static_cast<std::time_t>(whole);
  milliseconds = static_cast<long>(now - whole * 1000);
}

std::tm EmulatedLocalTime() {
  std::time_t seconds = 0;
  long milliseconds = 0;
  EmulatedNow(seconds, milliseconds);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

// Moves the emulated clock so that it reads `wanted` now: to the first
// timer tick of that second, as the clock reads in ticks (GetTime).
int MoveClockTo(std::tm wanted) {
  wanted.tm_isdst = -1;
  const std::time_t to = std::mktime(&wanted);
  if (to == static_cast<std::time_t>(-1)) return kInvalidFunction;
  const std::int64_t dayMilliseconds = (std::int64_t{wanted.tm_hour} * 3600 + wanted.tm_min * 60 + wanted.tm_sec) * 1000;
  const std::int64_t ticks = (dayMilliseconds * 1193180 + 65536000 - 1) / 65536000;
  const std::int64_t tickMilliseconds = (ticks * 65536000 + 1193180 - 1) / 1193180;
  const std::int64_t target = static_cast<std::int64_t>(to) * 1000 + (tickMilliseconds - dayMilliseconds);
  Machine().ClockOffset += target - EmulatedMilliseconds();
  return kOk;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

Date GetDate() {
  const std::tm local = EmulatedLocalTime();
  Date date;
  date.Year = static_cast<std::uint16_t>(local.tm_year + 1900);
  date.Month = static_cast<std::uint8_t>(local.tm_mon + 1);
  date.Day = static_cast<std::uint8_t>(local.tm_mday);
  date.DayOfWeek = static_cast<std::uint8_t>(local.tm_wday);
  return date;
}

int SetDate(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) return kInvalidFunction;
  if (day > kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0)) return kInvalidFunction;
  std::tm wanted = EmulatedLocalTime();
  wanted.tm_year = year - 1900;
  wanted.tm_mon = month - 1;
  wanted.tm_mday = day;
  return MoveClockTo(wanted);
}

int SetTime(const TimeOfDay& time) {
  if (time.Hour > 23 || time.Minute > 59 || time.Second > 59 || time.Hundredths > 99) return kInvalidFunction;
  std::tm wanted = EmulatedLocalTime();
  wanted.tm_hour = time.Hour;
  wanted.tm_min = time.Minute;
  wanted.tm_sec = time.Second;
  return MoveClockTo(wanted);
}

TimeOfDay GetTime() {
  std::time_t seconds = 0;
  long milliseconds = 0;
  EmulatedNow(seconds, milliseconds);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  const std::uint64_t sinceMidnight =
      (static_cast<std::uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
      static_cast<std::uint64_t>(milliseconds);
  // DOS counts timer ticks of 65536 / 1193180 s and derives the time from them.
  const std::uint64_t ticks = sinceMidnight * 1193180 / 65536 / 1000;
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
  if (const int error = ResolveForNew(path, host)) return error;
  if (host.Device != Device::None) {
    file = RegisterDevice(host);
    return kOk;
  }
  if (host.Name.empty()) return kAccessDenied;
  if (DriveReadOnly(host.Drive)) return kWriteProtected;
  int fd = -1;
  std::int64_t oldSize = 0;
  if (host.Exists) {
    if (S_ISDIR(host.Info.st_mode) || !UserWritable(host.Info)) return kAccessDenied;
    fd = OpenRegular(host, O_RDWR);
    if (fd < 0) return DosError(-fd);
    struct stat info;
    if (::fstat(fd, &info) == 0) oldSize = static_cast<std::int64_t>(info.st_size);
    // A drive not yet counted is counted with the file as it stands, so
    // that taking its old size off below is right.
    if (Machine().Config.Drives[host.Drive].Capacity >= 0) DriveUsage(host.Drive);
    if (::ftruncate(fd, 0) != 0) {
      const int error = DosError(errno);
      ::close(fd);
      return error;
    }
  } else {
    // A new name is made new: should it have turned into a link since the
    // lookup, the create fails (access denied) instead of following it.
    host_drive::DriveRoot& root = Root(host.Drive);
    const bool indexed = host_drive::IndexCurrentBefore(root, host.Directory, host.DirectoryFd.Fd);
    fd = host_drive::OpenBeneath(root, host.Relative(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) return DosError(-fd, true);
    host_drive::IndexAfter(root, host.Directory, host.DirectoryFd.Fd, indexed, "", host.Name);
  }
  AddUsage(host.Drive, -Occupied(host.Drive, oldSize));
  file = Register(fd, host, true, true);
  Lookup(file)->Written = true;  // made now
  return kOk;
}

int OpenFile(std::string_view path, Access access, File& file) {
  HostPath host;
  if (const int error = Resolve(path, host)) return error;
  if (host.Device != Device::None) {
    file = RegisterDevice(host);
    return kOk;
  }
  if (host.Name.empty() || !host.Exists) return kFileNotFound;
  if (S_ISDIR(host.Info.st_mode)) return kAccessDenied;
  const bool wantsWrite = access != Access::Read;
  if (wantsWrite && !UserWritable(host.Info)) return kAccessDenied;
  // A write-protected disk lets a file be opened for writing; the first
  // write fails. So does a file that the host lets this process read but
  // not write.
  bool writeProtected = false;
  int fd = -EACCES;
  if (wantsWrite && !DriveReadOnly(host.Drive)) {
    fd = OpenRegular(host, O_RDWR);
    writeProtected = fd == -EACCES || fd == -EROFS;
  }
  if (fd == -EACCES || fd == -EROFS) fd = OpenRegular(host, O_RDONLY);
  if (fd < 0) return DosError(-fd);
  file = Register(fd, host, access != Access::Write, wantsWrite, writeProtected);
  return kOk;
}

int ReadFile(File file, void* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (!open->CanRead) return kAccessDenied;
  if (open->Device != Device::None) return ReadDevice(open->Device, static_cast<char*>(buffer), count, got);
  count = RoomTo32BitEnd(*open, count);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  int error = kOk;
  while (got < count) {
    const ssize_t n = ::read(open->HostFd, bytes + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = DosError(errno);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::uint32_t>(n);
  }
  open->Position += got;
  return error;
}

int WriteFile(File file, const void* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (!open->CanWrite) return kAccessDenied;
  if (open->Device != Device::None) return WriteDevice(open->Device, static_cast<const char*>(buffer), count, written);
  if (DriveReadOnly(open->Drive) || open->WriteProtected) return kWriteProtected;
  // A file never grows past DOS's last offset: what would is not stored, as on a full disk.
  std::uint32_t allowed = RoomTo32BitEnd(*open, count);
  const std::int64_t capacity = Machine().Config.Drives[open->Drive].Capacity;
  const auto position = static_cast<std::int64_t>(open->Position);
  struct stat info;
  std::int64_t growth = 0;
  if (capacity >= 0 && ::fstat(open->HostFd, &info) == 0) {
    const std::int64_t size = static_cast<std::int64_t>(info.st_size);
    const std::int64_t held = Occupied(open->Drive, size);
    const std::int64_t free = std::max<std::int64_t>(0, capacity - DriveUsage(open->Drive));
    // The file may grow into the free space: the end of its last cluster and the free clusters after it.
    const std::int64_t room = std::max<std::int64_t>(0, held + free - position);
    allowed = static_cast<std::uint32_t>(std::min<std::int64_t>(allowed, room));
    // A write of nothing leaves the file as it is, wherever the position stands.
    if (allowed > 0) {
      growth = std::max<std::int64_t>(0, Occupied(open->Drive, std::max(size, position + allowed)) - held);
    }
  }
  if (allowed > 0) ReserveAhead(*open, position + allowed);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  int error = kOk;
  while (written < allowed) {
    const ssize_t n = ::write(open->HostFd, bytes + written, allowed - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // a full disk stores what fits
      error = DosError(errno);
      break;
    }
    written += static_cast<std::uint32_t>(n);
  }
  open->Position += written;
  if (written > 0) open->Written = true;
  if (error != kOk) return error;
  AddUsage(open->Drive, growth);
  return kOk;
}

int SeekFile(File file, std::uint32_t position) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (open->Device != Device::None) return kOk;  // a device has no place to move to
  if (::lseek(open->HostFd, static_cast<off_t>(position), SEEK_SET) < 0) return kSeekError;
  open->Position = position;
  return kOk;
}

int FilePosition(File file, std::uint32_t& position) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (open->Device != Device::None) {
    position = 0;
    return kOk;
  }
  if (open->Position > kLargestFile) return kSeekError;
  position = static_cast<std::uint32_t>(open->Position);
  return kOk;
}

int FileSize(File file, std::uint32_t& size) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (open->Device != Device::None) {
    size = 0;
    return kOk;
  }
  struct stat info;
  if (::fstat(open->HostFd, &info) != 0) return DosError(errno);
  // Grown past 4 GiB by someone else since it was opened: no size DOS can give.
  if (static_cast<std::uint64_t>(info.st_size) > kLargestFile) return kAccessDenied;
  size = static_cast<std::uint32_t>(info.st_size);
  return kOk;
}

int CloseFile(File& file) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (open->Device == Device::None && open->Written && !open->Dated && Machine().ClockOffset != 0) {
    // DOS dates a file it wrote by its own clock, which DATE or TIME moved.
    std::time_t seconds = 0;
    long milliseconds = 0;
    EmulatedNow(seconds, milliseconds);
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::futimens(open->HostFd, times);
  }
  const int result = open->Device != Device::None ? 0 : CloseHost(*open);
  const int hostError = errno;
  *open = machine::OpenFile{};
  file.Handle = -1;
  return result == 0 ? kOk : DosError(hostError);
}

int DeleteFile(std::string_view path) {
  HostPath host;
  if (const int error = Resolve(path, host)) return error;
  if (host.Device != Device::None) return kAccessDenied;
  if (host.Name.empty() || !host.Exists) return kFileNotFound;
  if (DriveReadOnly(host.Drive)) return kWriteProtected;
  struct stat info;
  if (::fstatat(host.DirectoryFd.Fd, host.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return DosError(errno);
  if (S_ISDIR(info.st_mode)) return kFileNotFound;
  if (!S_ISLNK(info.st_mode) && !UserWritable(info)) return kAccessDenied;
  host_drive::DriveRoot& root = Root(host.Drive);
  const bool indexed = host_drive::IndexCurrentBefore(root, host.Directory, host.DirectoryFd.Fd);
  // Removes the entry itself: a link is never followed here.
  if (::unlinkat(host.DirectoryFd.Fd, host.Name.c_str(), 0) != 0) return DosError(errno);
  host_drive::IndexAfter(root, host.Directory, host.DirectoryFd.Fd, indexed, host.Name, "");
  if (S_ISREG(info.st_mode)) AddUsage(host.Drive, -Occupied(host.Drive, static_cast<std::int64_t>(info.st_size)));
  return kOk;
}

int RenameFile(std::string_view from, std::string_view to) {
  HostPath source;
  if (const int error = Resolve(from, source)) return error;
  if (source.Device != Device::None) return kAccessDenied;
  if (source.Name.empty() || !source.Exists) return kFileNotFound;
  HostPath target;
  if (const int error = ResolveForNew(to, target)) return error;
  if (target.Device != Device::None) return kAccessDenied;
  if (target.Drive != source.Drive) return kNotSameDevice;
  if (target.Name.empty() || target.Exists) return kAccessDenied;
  if (DriveReadOnly(source.Drive)) return kWriteProtected;
  host_drive::DriveRoot& root = Root(source.Drive);
  const bool sourceIndexed = host_drive::IndexCurrentBefore(root, source.Directory, source.DirectoryFd.Fd);
  const bool targetIndexed = host_drive::IndexCurrentBefore(root, target.Directory, target.DirectoryFd.Fd);
  // Moves the entry itself, and never over a name that appeared meanwhile.
  if (::renameat2(source.DirectoryFd.Fd, source.Name.c_str(), target.DirectoryFd.Fd, target.Name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    return DosError(errno);
  }
  host_drive::IndexAfter(root, source.Directory, source.DirectoryFd.Fd, sourceIndexed, source.Name, "");
  host_drive::IndexAfter(root, target.Directory, target.DirectoryFd.Fd, targetIndexed, "", target.Name);
  root.Directories.erase(source.Relative());
  return kOk;
}

int ReplaceFile(std::string_view from, std::string_view to) {
  HostPath source;
  if (const int error = Resolve(from, source)) return error;
  HostPath target;
  if (const int error = Resolve(to, target)) return error;
  if (source.Device != Device::None || target.Device != Device::None) return kAccessDenied;
  if (source.Name.empty() || !source.Exists) return kFileNotFound;
  if (target.Name.empty() || !target.Exists) return kFileNotFound;
  if (target.Drive != source.Drive) return kNotSameDevice;
  if (DriveReadOnly(source.Drive)) return kWriteProtected;
  struct stat sourceInfo;
  struct stat targetInfo;
  if (::fstatat(source.DirectoryFd.Fd, source.Name.c_str(), &sourceInfo, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(target.DirectoryFd.Fd, target.Name.c_str(), &targetInfo, AT_SYMLINK_NOFOLLOW) != 0) {
    return DosError(errno);
  }
  // Only a plain file takes the place of a plain file that the host lets us
  // write, as a create would have truncated it; never a link's entry.
  if (!S_ISREG(sourceInfo.st_mode) || !S_ISREG(targetInfo.st_mode) || !UserWritable(targetInfo)) {
    return kAccessDenied;
  }
  const int probe = OpenRegular(target, O_RDWR);
  if (probe < 0) return DosError(-probe);
  ::close(probe);
  if (sourceInfo.st_ino == targetInfo.st_ino && sourceInfo.st_dev == targetInfo.st_dev) return kAccessDenied;
  host_drive::DriveRoot& root = Root(source.Drive);
  const bool indexed = host_drive::IndexCurrentBefore(root, source.Directory, source.DirectoryFd.Fd);
  if (::renameat(source.DirectoryFd.Fd, source.Name.c_str(), target.DirectoryFd.Fd, target.Name.c_str()) != 0) {
    return DosError(errno);
  }
  host_drive::IndexAfter(root, source.Directory, source.DirectoryFd.Fd, indexed, source.Name, "");
  AddUsage(target.Drive, -Occupied(target.Drive, static_cast<std::int64_t>(targetInfo.st_size)));
  return kOk;
}

int SetFileDateTime(File file, std::uint16_t date, std::uint16_t time) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (open->Device != Device::None) return kOk;  // a device keeps no date
  open->Dated = true;
  if (DriveReadOnly(open->Drive) || open->WriteProtected) return kWriteProtected;
  std::tm local{};
  local.tm_year = ((date >> 9) & 0x7F) + 80;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = (time >> 11) & 0x1F;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::futimens(open->HostFd, times) != 0) return DosError(errno);
  return kOk;
}

int GetFileDateTime(File file, std::uint16_t& date, std::uint16_t& time) {
  machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  if (open->Device != Device::None) {
    PackDateTime(std::time(nullptr), date, time);  // a device's date is today's
    return kOk;
  }
  struct stat info;
  if (::fstat(open->HostFd, &info) != 0) return DosError(errno);
  PackDateTime(info.st_mtime, date, time);
  return kOk;
}

namespace {

// Every entry of a directory that answers the mask and the pattern, "." and
// ".." first where the directory is no root.
void FindEntries(const HostPath& host, std::uint8_t attributes, machine::Search& search);

// One entry of a directory search, when it answers the mask and the pattern.
void AdmitEntry(const std::string& dosName, int fd, const struct stat& info, std::uint8_t attributes,
                const std::string& pattern, machine::Search& search) {
  SearchRecord entry;
  entry.Attribute = host_drive::Attributes(fd, info);
  // Hidden, system, volume label and directory entries only when asked for.
  if ((entry.Attribute & (kHidden | kSystem | kVolumeLabel | kDirectory)) & ~attributes) return;
  if (!dos_names::MatchesPattern(dosName, pattern)) return;
  // A file too large for DOS shows the largest size there is; it does not open.
  entry.Size = S_ISDIR(info.st_mode)
                   ? 0
                   : static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size),
                                                                        kLargestFile));
  PackDateTime(info.st_mtime, entry.Date, entry.Time);
  const std::string upper = dos_names::UpperAscii(dosName);
  std::memcpy(entry.Name, upper.c_str(), std::min<std::size_t>(upper.size(), 12));
  search.Entries.push_back(entry);
}

// The drive's volume label as a directory search finds it in the root: the
// 11 characters as a name and an extension ("DEMODISK.123"), when the
// search asks for the volume attribute.
void AdmitLabel(int drive, std::uint8_t attributes, const std::string& pattern, machine::Search& search) {
  const std::string& label = Machine().Config.Drives[drive].Label;
  std::string bytes;
  if ((attributes & kVolumeLabel) == 0 || label.empty() || !cp437::Utf8ToCp437(label, bytes) || bytes.size() > 11) {
    return;
  }
  bytes.resize(11, ' ');
  std::string base = bytes.substr(0, 8);
  std::string extension = bytes.substr(8);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  const std::string name = extension.empty() ? base : base + "." + extension;
  if (pattern != std::string(11, '?') && !dos_names::MatchesPattern(name, pattern)) return;
  SearchRecord entry;
  entry.Attribute = kVolumeLabel;
  entry.Date = (1 << 5) | 1;  // 1980-01-01
  std::memcpy(entry.Name, name.c_str(), std::min<std::size_t>(name.size(), 12));
  search.Entries.push_back(entry);
}

// The DOS names of a directory's host entries, sorted, with their host names.
std::vector<std::pair<std::string, std::string>> DosEntries(const host_drive::DriveRoot& root,
                                                            const std::string& directory) {
  std::vector<std::pair<std::string, std::string>> names;  // DOS name, host name
  const int fd = host_drive::OpenBeneath(root, directory, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return names;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return names;
  }
  while (dirent* entry = ::readdir(listing)) {
    const std::string hostName = entry->d_name;
    if (hostName == "." || hostName == "..") continue;
    std::string dosName;
    if (host_drive::DosNameOf(hostName, dosName)) names.emplace_back(dosName, hostName);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int FindFirst(std::string_view pattern, std::uint8_t attributes, SearchRecord& record) {
  HostPath host;
  if (const int error = Resolve(pattern, host, true)) return error == kFileNotFound ? kNoMoreFiles : error;
  machine::Search search;
  search.InUse = true;
  if (host.Device != Device::None) {
    // A device is found in every directory, by its name alone.
    SearchRecord entry;
    const std::string_view name = DeviceName(host.Device);
    name.copy(entry.Name, sizeof entry.Name - 1);
    PackDateTime(std::time(nullptr), entry.Date, entry.Time);
    search.Entries.push_back(entry);
  } else {
    FindEntries(host, attributes, search);
  }
  auto& searches = Machine().Searches;
  std::size_t index = 0;
  while (index < searches.size() && searches[index].InUse) ++index;
  if (index == searches.size()) searches.emplace_back();
  searches[index] = std::move(search);
  record.Search = static_cast<int>(index);
  return FindNext(record);
}

namespace {

void FindEntries(const HostPath& host, std::uint8_t attributes, machine::Search& search) {
  const std::string wanted = dos_names::PatternForm(host.DosName.empty() ? "*.*" : host.DosName);
  const host_drive::DriveRoot& root = Root(host.Drive);
  struct stat info;
  if (host.Directory.empty()) AdmitLabel(host.Drive, attributes, wanted, search);
  if (!host.Directory.empty() && ::fstat(host.DirectoryFd.Fd, &info) == 0) {
    AdmitEntry(".", host.DirectoryFd.Fd, info, attributes, wanted, search);
    const std::size_t slash = host.Directory.rfind('/');
    const UniqueFd parent(
        host_drive::OpenDirectory(root, slash == std::string::npos ? "" : host.Directory.substr(0, slash)));
    if (parent.Fd >= 0 && ::fstat(parent.Fd, &info) == 0) AdmitEntry("..", parent.Fd, info, attributes, wanted, search);
  }
  for (const auto& [dosName, hostName] : DosEntries(root, host.Directory)) {
    if (!dos_names::MatchesPattern(dosName, wanted)) continue;
    // A link that leads off the drive, or nowhere, is not seen.
    const UniqueFd entry(host_drive::OpenBeneath(root, host_drive::JoinPath(host.Directory, hostName), O_PATH));
    if (entry.Fd < 0 || ::fstat(entry.Fd, &info) != 0) continue;
    AdmitEntry(dosName, entry.Fd, info, attributes, wanted, search);
  }
}

}  // namespace

int FindNext(SearchRecord& record) {
  auto& searches = Machine().Searches;
  if (record.Search < 0 || record.Search >= static_cast<int>(searches.size()) || !searches[record.Search].InUse) {
    return kNoMoreFiles;
  }
  machine::Search& search = searches[record.Search];
  if (search.Next >= search.Entries.size()) {
    search = machine::Search{};
    return kNoMoreFiles;
  }
  const int handle = record.Search;
  record = search.Entries[search.Next++];
  record.Search = handle;
  return kOk;
}

int OpenProgram(std::string_view program, ProgramImage& image) {
  HostPath host;
  if (const int error = Resolve(program, host)) return error;
  if (host.Name.empty() || !host.Exists || host.Device != Device::None) return kFileNotFound;
  if (!S_ISREG(host.Info.st_mode)) return kFileNotFound;
  if ((host.Info.st_mode & S_IXUSR) == 0) return kInvalidFormat;  // not a program this machine can load
  image.HostPath = Machine().Config.Drives[host.Drive].HostDir + "/" + host.Relative();
  image.Fd = std::move(host.Entry);
  return kOk;
}

namespace {

ProgramRunner gProgramRunner = nullptr;

}  // namespace

void SetProgramRunner(ProgramRunner runner) { gProgramRunner = runner; }

int Execute(std::string_view program, std::string_view commandTail, int& exitCode) {
  exitCode = 0;
  if (gProgramRunner == nullptr) return kInvalidFunction;
  return gProgramRunner(program, commandTail, exitCode);
}

bool GetEnvironment(std::string_view name, std::string& value) {
  const std::string wanted = dos_names::UpperAscii(name) + "=";
  for (const std::string& entry : Machine().Environment) {
    if (entry.compare(0, wanted.size(), wanted) == 0) {
      value = entry.substr(wanted.size());
      return true;
    }
  }
  return false;
}

const std::vector<std::string>& Environment() { return Machine().Environment; }

void SetEnvironment(const std::vector<std::string>& environment) { Machine().Environment = environment; }

int DuplicateHandle(File file, File& copy) {
  const machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  machine::OpenFile twin = *open;
  if (twin.HostFd >= 0) {
    twin.HostFd = ::fcntl(open->HostFd, F_DUPFD_CLOEXEC, 0);
    if (twin.HostFd < 0) return kTooManyOpenFiles;
    twin.ReservedTo = 0;  // the reserve is the first handle's to give back
  }
  copy = Register(twin);
  return kOk;
}

int ForceDuplicate(File file, File target) {
  if (target.Handle < 0) return kInvalidHandle;
  if (file.Handle == target.Handle) return Lookup(file) == nullptr ? kInvalidHandle : kOk;
  File copy;
  if (const int error = DuplicateHandle(file, copy)) return error;
  machine::OpenFile moved = *Lookup(copy);
  Machine().Files[static_cast<std::size_t>(copy.Handle - machine::kFirstHandle)] = machine::OpenFile{};
  const int handle = target.Handle;
  if (Lookup(target) != nullptr) CloseFile(target);
  if (handle < machine::kFirstHandle) {
    Machine().Standard[handle] = moved;
    return kOk;
  }
  auto& files = Machine().Files;
  const auto index = static_cast<std::size_t>(handle - machine::kFirstHandle);
  if (index >= files.size()) files.resize(index + 1);
  files[index] = moved;
  return kOk;
}

int HandleDevice(File file, Device& device) {
  const machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  device = open->Device;
  return kOk;
}

int HandlePath(File file, std::string& path) {
  const machine::OpenFile* open = Lookup(file);
  if (open == nullptr) return kInvalidHandle;
  path = open->DosPath;
  return kOk;
}

}  // namespace dos
