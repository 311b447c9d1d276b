// A FAT file system (FAT12, FAT16 or FAT32) read from its image's bytes,
// strictly: the image drive's source of truth for what an image holds, and
// the ground that its writer (fat_writer.h) stands on.
//
// The reader exists because mtools, the independent check of what the
// platform reads, neither notices nor reports damage that makes it run
// away or lie: a directory entry that leads back to a directory above it
// (the tools recurse without end), two entries sharing clusters, a cluster
// chain that loops or leaves the file system, a file whose chain is shorter
// than its size; and its listings are made for people, printing names as
// they stand (a line end inside a long name starts a line of its own, a NUL
// inside a short name cuts it). The reader takes the bytes themselves and
// refuses what does not add up:
// - the boot sector's layout must describe a file system that fits its own
//   numbers (sector and cluster sizes, a FAT large enough for every
//   cluster); the FAT type follows from the cluster count, as DOS decides
//   it; a FAT32 volume that keeps one active FAT of several is read from
//   that one;
// - every cluster chain (files, directories, a FAT32 root) is followed once,
//   and each cluster belongs to one chain at most: a loop, a cross-link
//   (which is what a directory containing itself is), a cluster outside the
//   file system, a free or bad cluster inside a chain, or a file's chain not
//   exactly as long as its size needs, refuses the image with the reason;
// - directories are read breadth first, each once (their chains are claimed
//   before they are read), so the work and the memory are bounded by the
//   image's own size whatever its directories say.
// Names that FAT can hold but DOS cannot use (a blank inside, a control
// character, a character DOS forbids) are reported as such and their
// directories are not entered; directories whose DOS path would be longer
// than DOS can reach are not entered either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fat_image {

// The longest DOS path of a directory that DOS can make current or reach,
// from the root's backslash on ("\SUB\INNER"): its current-directory field
// holds 64 characters.
inline constexpr std::size_t kLongestDirectoryPath = 64;

// Byte offsets in a 32-byte directory entry.
inline constexpr std::size_t kEntryBytes = 32;
inline constexpr std::size_t kAttributeOffset = 11;
inline constexpr std::size_t kHighClusterOffset = 20;  // FAT32; from here to the end: cluster, time, date, size

// A directory entry's first byte and attribute bits that both sides read.
inline constexpr std::uint8_t kDeleted = 0xE5;
inline constexpr std::uint8_t kDeletedLead = 0x05;  // stands for 0xE5 as a name's first byte
inline constexpr std::uint8_t kLongNameSlot = 0x0F;
inline constexpr std::uint8_t kVolumeBit = 0x08;

// Little-endian fields, and a whole read at an offset of the image (false
// when the image ends before it or the host fails it).
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size);

// The layout a boot sector gives.
struct Layout {
  std::uint32_t SectorBytes = 0;
  std::uint32_t ClusterSectors = 0;
  std::uint32_t ReservedSectors = 0;
  std::uint32_t FatCount = 0;
  std::uint32_t FatSectors = 0;   // sectors of one FAT
  std::uint32_t RootEntries = 0;  // slots of the fixed root directory (FAT12, FAT16); 0 on FAT32
  std::uint32_t RootCluster = 0;  // the root directory's first cluster (FAT32)
  std::uint64_t TotalSectors = 0;
  std::uint32_t Clusters = 0;  // data clusters, numbered 2 to Clusters + 1
  int Bits = 0;                // 12, 16 or 32
  std::uint32_t ActiveFat = 0;  // the FAT that is read: the first, or FAT32's one active FAT
  bool Mirrored = true;         // every FAT holds the same (FAT32 may keep the active one alone)
  std::uint32_t FsInfoSector = 0;  // FAT32: the sector of the free-cluster count and hint; 0 when none

  std::uint64_t ClusterBytes() const { return std::uint64_t{SectorBytes} * ClusterSectors; }
  std::uint64_t FileSystemBytes() const { return TotalSectors * SectorBytes; }
  std::uint64_t FatOffset() const { return std::uint64_t{ReservedSectors} * SectorBytes; }
  std::uint64_t FatBytes() const { return std::uint64_t{FatSectors} * SectorBytes; }  // of one FAT
  std::uint64_t FatOffset(std::uint32_t fat) const { return FatOffset() + fat * FatBytes(); }
  std::uint64_t RootOffset() const { return FatOffset() + std::uint64_t{FatCount} * FatSectors * SectorBytes; }
  std::uint64_t DataOffset() const;
  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return DataOffset() + std::uint64_t{cluster - 2} * ClusterBytes();
  }
};

// The layout of the boot sector in `sector` (at least 512 bytes); false
// with the reason when it describes no FAT file system.
bool ParseBootSector(const std::uint8_t* sector, std::size_t size, Layout& layout, std::string& error);

// The FAT value that ends a chain (the lowest of them; the writer writes
// the highest) and the one that marks a bad cluster.
std::uint32_t EndMark(int bits);
std::uint32_t BadMark(int bits);

// The name of an 11-byte directory entry as DOS shows it ("BASE.EXT",
// code page 437, 0x05 read as 0xE5), and whether DOS can use it: no blank
// inside either part, no control character, no lower case letter (DOS
// looks names up in upper case), nothing DOS forbids.
bool DosName(const std::uint8_t* raw, std::string& name);

// One file or directory of the image (never "." or "..", deleted entries,
// long-name slots or the volume label).
struct Entry {
  int Parent = -1;        // index of its directory in Volume::Entries; -1: the root
  std::string Name;       // "BASE.EXT" or "BASE", code page 437, upper case (0x05 read as 0xE5)
  std::string Path;       // for messages: the DOS path from the root ("\SUB\FILE.TXT"), UTF-8, every
                          // byte shown as a character (a control byte as its PC glyph, NUL as <00>)
  std::size_t PathLength = 0;  // characters of the DOS path ("\SUB\FILE.TXT": 13)
  std::string LongName;   // UTF-8; empty when it has none (or an invalid one)
  bool LongNamePrintable = true;  // no control character in it: a listing prints it on one line
  std::uint8_t Attributes = 0;
  std::uint16_t Time = 0;  // DOS's packed forms
  std::uint16_t Date = 0;
  std::uint32_t FirstCluster = 0;
  std::uint32_t Size = 0;
  std::uint32_t Clusters = 0;  // in its chain
  std::uint64_t Slot = 0;      // byte offset of its directory entry in the image
  std::vector<std::uint64_t> LongNameSlots;  // byte offsets of the long-name slots that belong to it
  bool Usable = true;          // DOS can use its name
  bool Entered = false;        // a directory whose entries were read
  bool IsDirectory() const { return (Attributes & 0x10) != 0; }
};

struct Volume {
  Layout Boot;  // what its boot sector says
  std::vector<std::uint32_t> Fat;  // the first FAT, one value per cluster number
  std::vector<Entry> Entries;      // each directory's entries in their order, directories breadth first
  bool HasLabel = false;
  std::string Label;  // the root directory's volume label, code page 437, trailing blanks cut
  bool LabelUsable = true;  // no control character in it
  std::uint64_t FreeClusters = 0;
  std::uint64_t FreeBytes() const { return FreeClusters * Boot.ClusterBytes(); }
};

// Reads the file system of the image open as `fd` (the whole file holds it).
// False with the reason (a sentence naming the entry, its path) when the
// image is not one, is cut short, or is damaged as above.
bool ReadVolume(int fd, Volume& volume, std::string& error);

// Where a file's content lies in the image: byte ranges in order, runs of
// consecutive clusters as one range (at most 1 MB), the last cut at the size.
struct Extent {
  std::uint64_t Offset = 0;
  std::uint64_t Bytes = 0;
};
std::vector<Extent> ContentExtents(const Volume& volume, const Entry& entry);

}  // namespace fat_image
