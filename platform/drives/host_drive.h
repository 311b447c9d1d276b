// The host-directory drive backend: a DOS drive whose root is a host
// directory, held open as a descriptor. Every host operation on the drive
// goes through that descriptor and cannot leave the directory, not even by a
// link that appears between a lookup and the call that uses it:
// - openat2 with RESOLVE_BENEATH where the kernel has it (a link that stays
//   inside the drive is followed; one that leads out fails);
// - else a walk of the components, each opened with O_NOFOLLOW (no link is
//   followed at all).
// Paths here are host paths relative to the drive's root, components
// separated by "/" ("" is the root itself); they come from the DOS side's
// canonical names and the directory index, so they hold no "." or "..".
//
// Name lookup without regard to case keeps one index per directory: its
// entries are read once, the index is refreshed when the directory changes on
// the host (its inode or modification time) and updated by this backend's own
// changes, so that installing N files costs time proportional to N. (Where
// the file system keeps modification times only to a clock tick, a change
// on the host in the same tick as the index was last brought up to date
// goes unseen until the next one; kernels with fine-grained timestamps
// give a change after a look at the time a time of its own.)
//
// Host errors become DOS error codes in DosError, the one such mapping of
// the platform.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>

namespace host_drive {

// The one place where host errors become DOS errors. `inPath` is true when
// the failing name was a directory on the way to the last name.
int DosError(int hostError, bool inPath = false);

// An owned host descriptor, closed when it goes.
struct UniqueFd {
  int Fd = -1;
  UniqueFd() = default;
  explicit UniqueFd(int fd) : Fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : Fd(other.Fd) { other.Fd = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int Release();
};

// The case-folded names of one host directory.
struct DirectoryIndex {
  dev_t Device = 0;
  ino_t Inode = 0;
  timespec Modified{};  // the directory's modification time when the index was last current
  std::unordered_map<std::string, std::string> Names;  // upper-case CP437 form -> host name
};

struct DriveRoot {
  int Fd = -1;  // the root directory (O_PATH); -1 until first used
  dev_t Device = 0;
  ino_t Inode = 0;
  std::unordered_map<std::string, DirectoryIndex> Directories;  // by relative path
};

// Holds the drive's root directory open, again when the host directory was
// replaced since. False (root closed) when it is not a directory.
bool OpenRoot(DriveRoot& root, const std::string& hostDir);
void CloseRoot(DriveRoot& root);

// Opens a relative path with open(2) flags (O_CLOEXEC always added) without
// leaving the drive. Returns the descriptor, or -errno (EXDEV or ELOOP for
// a link that leads out).
int OpenBeneath(const DriveRoot& root, const std::string& relative, int flags, mode_t mode = 0);

// A directory of the drive, opened O_PATH, for the *at calls on its entries.
int OpenDirectory(const DriveRoot& root, const std::string& relative);

std::string JoinPath(const std::string& directory, std::string_view name);

// The host name of a DOS name (CP437, 8.3) in a directory of the drive held
// open as `directoryFd`: the name in the given case when an entry has it,
// else any entry that matches without regard to case; "" when none does.
std::string FindEntry(DriveRoot& root, const std::string& directory, int directoryFd, std::string_view dosName);

// Around a change that this backend makes in a directory: Before says whether
// the index is current; After records the change (an added or a removed host
// name, "" for none) when it was, so that no re-reading is needed.
bool IndexCurrentBefore(DriveRoot& root, const std::string& directory, int directoryFd);
void IndexAfter(DriveRoot& root, const std::string& directory, int directoryFd, bool wasCurrent,
                std::string_view removed, std::string_view added);

// The DOS name (CP437, 8.3, case as on the host) under which a host name is
// seen; false for a host name that is not a valid DOS name, which DOS does
// not see at all.
bool DosNameOf(const std::string& hostName, std::string& dosName);

// Reserves the host blocks of bytes [from, to) of a file, its size
// unchanged, so that the writes that follow find them allocated; false when
// the host cannot (not every file system can, and a full one cannot).
bool ReserveBlocks(int fd, std::int64_t from, std::int64_t to);
// Gives back the blocks a file holds past its end, its modification time
// kept as it was.
void ReleaseBlocksPastEnd(int fd);

// Where temporary files go: TMPDIR, else /tmp.
std::string TemporaryDirectory();

// A host entry's DOS attribute byte from its O_PATH (or any) descriptor: the
// directory bit, read-only from the user-write bit, and hidden, system,
// volume label and archive from "user.dos.attributes" when it is set.
std::uint8_t Attributes(int fd, const struct stat& info);

// Tests only: force the component walk even where openat2 is there.
void UseComponentWalk(bool on);

}  // namespace host_drive
