// Changes to a FAT file system (FAT12, FAT16 or FAT32) made in its image's
// bytes, as DOS makes them: the image drive's one engine for its write-back,
// on the copy of the image that then replaces it (image_drive.h). It stands
// on what the strict reader (fat_image.h) has read and checked, and never
// follows a chain or a directory the reader did not accept.
//
// Entries are named by their keys, the image drive's own paths below the
// root ("SUB/FILE.TXT", code page 437 in UTF-8, upper case): those that
// came in from the image, and those made since.
// - A new file or directory gets a plain 8.3 entry, as DOS made one: its
//   name, its attributes, the date and time given, its first cluster and
//   size, and zeros in the fields DOS leaves alone (no long name, no case
//   bits, no creation or access date). It takes the first free slot of its
//   directory (a deleted one, or the end), as DOS does, but never a slot
//   just after a live long-name slot, which would lend the new entry a long
//   name it was never given. A name that a live entry of the directory has
//   already (one DOS could not see or reach) is refused. A subdirectory, and
//   FAT32's root, grow by a cluster (zeroed) when they are full, up to the
//   65,536 entries DOS can number; the fixed root of FAT12 and FAT16 does
//   not, and a new entry that finds it full is refused.
// - A new directory gets one cluster, zeroed, with "." and ".." (the parent's
//   first cluster, 0 for the root, on FAT32 too).
// - A file written anew keeps its entry (its slot, name, long name and
//   attributes): the old chain is freed, the content goes into clusters
//   taken first-fit from cluster 2 on (free ones before a later one), and
//   the entry gets the new first cluster, size, date and time. A cluster's
//   bytes after the content are zeros.
// - A removed entry is marked deleted (0xE5), its long-name slots with it,
//   and its chain is freed; a directory only when it holds no entry but "."
//   and "..": one whose entries DOS could not see or reach stays, and the
//   change is refused.
// Every change is held in memory (the FAT, the directories touched) or, for
// files' content, written into clusters no entry uses yet, consecutive
// clusters (several small files') in one write; Finish
// writes the directories, the FAT into every copy (the active one alone
// when a FAT32 volume keeps one) and FAT32's FSInfo (the free count as
// counted, the next-free hint after the last cluster taken). The cost is
// the entries changed, the directories touched and the content written:
// each directory is read once, names and places are looked up in sorted
// indexes (a logarithm per change; ordered maps cost the disk programs
// less code than hash tables), and free clusters are found by one forward
// search (which starts again below a cluster freed; the write-back frees
// all it frees before it takes any).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/drives/fat_image.h"

namespace fat_writer {

// The packed DOS date and time of a host time, in local time, to the two
// seconds FAT keeps (the odd second dropped); a time before 1980 is
// 1980-01-01 00:00:00, one after 2107 is 2107-12-31 23:59:58.
void DosStamp(std::time_t when, std::uint16_t& date, std::uint16_t& time);

// One directory as the writer holds it while it changes.
struct Directory {
  bool FixedRoot = false;                // the root region of FAT12/16, which cannot grow
  std::uint32_t FirstCluster = 0;        // 0 for the root (the fixed one, and as ".." names FAT32's)
  std::vector<std::uint32_t> Clusters;   // its chain (empty for the fixed root)
  std::map<std::uint32_t, std::size_t> Position;  // cluster -> its place in the chain
  std::vector<std::uint8_t> Bytes;       // all its slots
  std::vector<bool> Dirty;               // per cluster (one flag for the fixed root)
  std::size_t End = 0;                   // the first slot of the end (0x00), or the slot count
  std::size_t NextFree = 0;              // no free slot before it
  std::multiset<std::string> Names;  // 11-byte names of its live entries (a damaged one may hold one twice)
};

// Where an entry's short slot lies: its directory's key and the slot.
struct Place {
  std::string Directory;
  std::size_t Slot = 0;
};

// A write session on an image file open for reading and writing.
struct Image {
  int Fd = -1;
  fat_image::Volume Volume;       // as read; its FAT kept up to date
  std::vector<std::uint8_t> Fat;  // the active FAT's bytes, changed in place
  std::vector<bool> FatDirty;     // per sector of one FAT
  std::uint64_t FreeClusters = 0;
  std::uint32_t SearchFrom = 2;   // no free cluster below it
  std::uint32_t LastTaken = 0;    // the last cluster given out; 0: none
  std::map<std::string, int> Existing;  // key -> index in Volume.Entries, of entries not removed
  std::map<std::string, Place> Made;    // key -> where an entry made in the session lies
  std::map<std::string, std::unique_ptr<Directory>> Directories;  // by key ("" the root), as read
  std::vector<std::uint8_t> Pending;  // content waiting to be written, from PendingOffset
  std::uint64_t PendingOffset = 0;
  std::function<bool()> Stop;  // when set and true, the content's writing stops (with no reason)
};

// Opens a session: `keys` names each entry of `volume` (read from `fd`)
// by its key, "" for an entry that is not to be changed (one DOS could not
// use or reach). False with the reason.
bool Open(int fd, fat_image::Volume volume, const std::vector<std::string>& keys, Image& image, std::string& error);

// Each change; false with the reason (the image full, a directory full, a
// name taken, an entry that is not there). The session is not to be
// finished after a failure.
bool RemoveFile(Image& image, const std::string& key, std::string& error);
bool RemoveDirectory(Image& image, const std::string& key, std::string& error);
bool MakeDirectory(Image& image, const std::string& key, std::uint16_t date, std::uint16_t time, std::string& error);
// Frees the content of an existing file (its entry then says 0 bytes), so
// that its clusters may be taken before it is written again.
bool FreeContent(Image& image, const std::string& key, std::string& error);
// Writes `size` bytes read from `contentFd` as the content of the file
// `key`: a new entry when there is none, else the existing one rewritten.
bool WriteFile(Image& image, const std::string& key, int contentFd, std::uint64_t size, std::uint16_t date,
               std::uint16_t time, std::string& error);
// Gives an entry the read-only, hidden, system and archive bits of
// `attributes`; its other bits stay.
bool SetAttributes(Image& image, const std::string& key, std::uint8_t attributes, std::string& error);

// Writes what the session holds: content still pending, the directories
// touched, the FAT into its copies, FAT32's FSInfo. False with the reason.
bool Finish(Image& image, std::string& error);

}  // namespace fat_writer
