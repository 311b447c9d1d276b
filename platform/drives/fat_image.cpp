/*
 * Builds an in-memory Volume from an open image and gives up at the first inconsistency.
 * ReadVolume drives the work in a fixed order: ParseBootSector derives the geometry, DecodeFat
 * widens the active FAT into one value per cluster, and a Reader walks the directories. The
 * Reader's Owner table, shared by all chains, is what turns a loop or a cross-link into an error:
 * Claim fills it before a chain is read, so later passes over that chain need no loop check of
 * their own. ContentExtents relies on a Volume that went through these checks. Reasons for a
 * failure travel up as text, which ReadVolume completes.
 */
#include "platform/drives/fat_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/cp437.h"
#include "platform/dos/dos_names.h"

namespace fat_image {

// pread may deliver fewer bytes than asked, so buffer, offset and count advance together until
// nothing is left. A size of 0 succeeds without a call, and the descriptor's own file position is
// not moved.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

namespace {

constexpr std::size_t kLongNameUnits = 13;   // UTF-16 units in one long-name slot
// Both marks are negative, so neither can be mistaken for an index into Volume::Entries.
constexpr int kNoOwner = -1;
constexpr int kRootOwner = -2;  // the FAT32 root directory's chain


// Subtracting 1 clears the lowest set bit and sets those below it: 512 & 511 is 0, while 768 & 767
// leaves 512. Zero would pass this test and is excluded separately.
bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Reading stays inside `bytes` because ParseBootSector has checked that the FAT holds Clusters + 2
// values. The two extra ones belong to the reserved numbers 0 and 1 and are kept so that a cluster
// number is its own index.
std::vector<std::uint32_t> DecodeFat(const std::vector<std::uint8_t>& bytes, const Layout& layout) {
  const std::size_t count = std::size_t{layout.Clusters} + 2;
  std::vector<std::uint32_t> fat(count);
  for (std::size_t cluster = 0; cluster < count; ++cluster) {
    if (layout.Bits == 12) {
      // Two 12-bit values share three bytes. Cluster 4 starts at byte 6 and takes the low 12 bits
      // of the pair there; cluster 5 starts at byte 7 and takes the high 12.
      const std::size_t at = cluster + cluster / 2;
      const std::uint16_t pair = Get16(&bytes[at]);
      fat[cluster] = (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
    } else if (layout.Bits == 16) {
      fat[cluster] = Get16(&bytes[cluster * 2]);
    } else {
      fat[cluster] = Get32(&bytes[cluster * 4]) & 0x0FFFFFFFu;
    }
  }
  return fat;
}

// A code page 437 name as a message shows it: each byte as its character,
// control bytes as the PC's glyphs for them, NUL as <00>.
std::string Shown(const std::string& cp437Text) {
  std::string shown;
  for (char c : cp437Text) {
    if (c == '\0') {
      shown += "<00>";
    } else {
      shown += cp437::Cp437ToUtf8(std::string(1, c));
    }
  }
  return shown;
}

std::string TrimBlanks(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

// Rotates the sum right by one bit, then adds the next raw byte modulo 256; a sum of 0x03 turns
// into 0x81 before the addition. It works on the bytes as stored, so a first byte of 0x05 counts
// as 0x05.
std::uint8_t ShortNameChecksum(const std::uint8_t* raw) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
  return sum;
}

// The long-name slots met since the last entry, checked as they come: the
// first slot carries the count (0x40 with the highest number), each next
// one the number below, all the same checksum of the short name they
// belong to.
struct LongNameRun {
  // Stays true after the last slot has come: Active together with Expected at 0 is what marks a
  // complete run.
  bool Active = false;
  int Expected = 0;  // the number the next slot must carry
  std::uint8_t Checksum = 0;
  std::vector<std::uint16_t> Units;  // in the order of the name
  std::vector<std::uint64_t> Slots;  // where its slots lie, in the directory's order
  void Reset() { *this = LongNameRun{}; }
  // Slots come in directory order, which runs from the end of the name to its beginning. One that
  // does not fit drops the whole run; the short entry after it then has no long name, but the
  // image is not refused for that.
  void Add(const std::uint8_t* slot, std::uint64_t offset) {
    const int number = slot[0] & 0x1F;
    const bool last = (slot[0] & 0x40) != 0;
    if (last) {
      Reset();
      if (number == 0) return;
      Active = true;
      Expected = number;
      Checksum = slot[13];
      // Sized at once because the slots arrive backwards: of two slots, number 2 comes first and
      // fills units 13 to 25, then number 1 fills units 0 to 12.
      Units.assign(std::size_t(number) * kLongNameUnits, 0xFFFF);
    } else if (!Active || Expected == 0 || number != Expected || slot[13] != Checksum) {  // none after the first
      Reset();
      return;
    }
    Slots.push_back(offset);
    static constexpr std::size_t kOffsets[kLongNameUnits] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < kLongNameUnits; ++i) {
      Units[std::size_t(number - 1) * kLongNameUnits + i] = Get16(slot + kOffsets[i]);
    }
    --Expected;
  }
  // The long name of the short entry that follows the run, when the run
  // is complete and belongs to it, and the slots that hold it; printable
  // when no character would break a listing's line.
  bool Take(const std::uint8_t* shortEntry, std::string& name, bool& printable, std::vector<std::uint64_t>& slots) {
    const bool complete = Active && Expected == 0 && Checksum == ShortNameChecksum(shortEntry);
    // Moved out and reset before any return, so a run can serve the entry directly after it and no
    // later one, whether it matched or not.
    std::vector<std::uint16_t> units = std::move(Units);
    std::vector<std::uint64_t> held = std::move(Slots);
    Reset();
    name.clear();
    printable = true;
    slots.clear();
    if (!complete) return false;
    // Handed out even if the name then proves empty, so that the writer deletes these slots
    // together with their entry.
    slots = std::move(held);
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
      char32_t character = units[i];
      if (character >= 0xD800 && character < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] < 0xE000) {
        // Joins a surrogate pair into one character: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The increment skips the second half.
        character = 0x10000 + ((character - 0xD800) << 10) + (units[++i] - 0xDC00);
      } else if (character >= 0xD800 && character < 0xE000) {
        printable = false;  // half a pair
        character = 0xFFFD;
      }
      if (character < 0x20 || character == 0x7F) printable = false;
      cp437::AppendUtf8(character, name);
    }
    return !name.empty();
  }
};

// State of one walk over one volume. Methods answer false or -1 with the cause in Error, and the
// first failure ends the walk; Out is filled in on the way and is complete only when Walk returns
// true.
struct Reader {
  int Fd = -1;
  Volume& Out;
  std::vector<int> Owner;  // per cluster: the entry whose chain holds it
  std::string Error;

  std::string PathOf(int owner) const {
    return owner == kRootOwner ? std::string("the root directory") : Out.Entries[std::size_t(owner)].Path;
  }

  // The climb ends because a directory is in Entries before the entries it holds, so the index
  // falls with each step until the root's -1.
  bool IsAncestor(int candidate, int entry) const {
    for (int at = Out.Entries[std::size_t(entry)].Parent; at >= 0; at = Out.Entries[std::size_t(at)].Parent) {
      if (at == candidate) return true;
    }
    return false;
  }

  // Follows the chain from `first` and makes its clusters `owner`'s; the
  // number of clusters, or -1 with the reason.
  std::int64_t Claim(std::uint32_t first, int owner) {
    const Layout& layout = Out.Boot;
    const std::uint32_t end = EndMark(layout.Bits);
    const std::uint32_t bad = BadMark(layout.Bits);
    std::int64_t count = 0;
    for (std::uint32_t cluster = first;;) {
      if (cluster < 2 || cluster > layout.Clusters + 1) {
        Error = "the cluster chain of " + PathOf(owner) + " leads out of the file system (to cluster " +
                std::to_string(cluster) + "; it has clusters 2 to " + std::to_string(layout.Clusters + 1) + ")";
        return -1;
      }
      const int other = Owner[cluster];
      // Meeting its own mark means that the chain has come back to itself. This also bounds the
      // loop, as each turn either claims a fresh cluster or returns.
      if (other == owner) {
        Error = "the cluster chain of " + PathOf(owner) + " runs in a loop (back to cluster " +
                std::to_string(cluster) + ")";
        return -1;
      }
      if (other != kNoOwner) {
        if (owner >= 0 && other >= 0 && IsAncestor(other, owner)) {
          Error = PathOf(owner) + " leads back to " + PathOf(other) + ", a directory that holds it (cluster " +
                  std::to_string(cluster) + ")";
        } else {
          Error = PathOf(owner) + " and " + PathOf(other) + " share cluster " + std::to_string(cluster);
        }
        return -1;
      }
      Owner[cluster] = owner;
      ++count;
      const std::uint32_t next = Out.Fat[cluster];
      // End marks are a range, so this is a comparison and not a test for one value. The bad mark
      // lies just below that range and above the highest cluster number a layout can have, so it
      // cannot be a real link.
      if (next >= end) return count;
      if (next == 0 || next == 1 || next == bad) {
        Error = "the cluster chain of " + PathOf(owner) + " meets a " + (next == bad ? "bad" : "free") +
                " cluster (after cluster " + std::to_string(cluster) + ")";
        return -1;
      }
      cluster = next;
    }
  }

  // A directory's slots: the fixed root's region, or its chain's clusters.
  bool ReadDirectory(int directory, std::vector<std::uint8_t>& bytes, std::vector<std::uint64_t>& offsets) {
    const Layout& layout = Out.Boot;
    bytes.clear();
    offsets.clear();
    std::vector<std::uint64_t> runs;  // start offsets of each piece, one per cluster (or the root region)
    std::uint64_t pieceBytes = 0;
    if (directory < 0 && layout.Bits != 32) {
      runs.push_back(layout.RootOffset());
      pieceBytes = std::uint64_t{layout.RootEntries} * kEntryBytes;
    } else {
      std::uint32_t cluster = directory < 0 ? layout.RootCluster : Out.Entries[std::size_t(directory)].FirstCluster;
      pieceBytes = layout.ClusterBytes();
      // Needs no loop check because the chain was claimed before: a subdirectory's by ClaimEntry
      // before it was queued, the FAT32 root's by ReadVolume before Walk.
      while (cluster >= 2 && cluster <= layout.Clusters + 1) {
        runs.push_back(layout.ClusterOffset(cluster));
        const std::uint32_t next = Out.Fat[cluster];
        if (next >= EndMark(layout.Bits)) break;
        cluster = next;
      }
    }
    bytes.resize(runs.size() * pieceBytes);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (!ReadAt(Fd, runs[i], &bytes[i * pieceBytes], pieceBytes)) {
        Error = "the directory " + (directory < 0 ? std::string("\\") : Out.Entries[std::size_t(directory)].Path) +
                " cannot be read: " + std::strerror(errno);
        return false;
      }
      for (std::uint64_t slot = 0; slot < pieceBytes; slot += kEntryBytes) offsets.push_back(runs[i] + slot);
    }
    return true;
  }

  // The queue holds directory indexes, with -1 for the root. An entry is appended, then claimed,
  // and only then queued, so a directory that leads into a chain already taken fails before its
  // slots are read.
  bool Walk() {
    std::deque<int> pending = {-1};
    while (!pending.empty()) {
      const int directory = pending.front();
      pending.pop_front();
      std::vector<std::uint8_t> bytes;
      std::vector<std::uint64_t> offsets;
      if (!ReadDirectory(directory, bytes, offsets)) return false;
      // A copy rather than a reference, because Entries grows below and may move its elements.
      const std::string prefix = directory < 0 ? "" : Out.Entries[std::size_t(directory)].Path;
      LongNameRun longName;
      for (std::size_t slot = 0; slot < offsets.size(); ++slot) {
        const std::uint8_t* raw = &bytes[slot * kEntryBytes];
        if (raw[0] == 0x00) break;  // the end of the directory
        const std::uint8_t attributes = raw[kAttributeOffset];
        // Tested before the attributes: a deletion changes the first byte alone, so a deleted
        // long-name slot still carries its attribute and would otherwise join a run.
        if (raw[0] == kDeleted) {
          longName.Reset();
          continue;
        }
        // Has to come before the volume test, since 0x0F contains the volume bit 0x08.
        if (attributes == kLongNameSlot) {
          longName.Add(raw, offsets[slot]);
          continue;
        }
        if ((attributes & kVolumeBit) != 0) {
          longName.Reset();
          if (directory < 0 && !Out.HasLabel) {
            Out.HasLabel = true;
            Out.Label = TrimBlanks(std::string(reinterpret_cast<const char*>(raw), 11));
            Out.LabelUsable = std::none_of(Out.Label.begin(), Out.Label.end(),
                                           [](char c) { return static_cast<std::uint8_t>(c) < 0x20; });
          }
          continue;
        }
        // The dot entries point back to directories already claimed, so treating them as entries
        // would refuse an ordinary subdirectory. In the root they get no exception and become
        // entries with a name that DosName rejects.
        if (directory >= 0 && (std::memcmp(raw, ".          ", 11) == 0 || std::memcmp(raw, "..         ", 11) == 0)) {
          longName.Reset();
          continue;
        }
        Entry entry;
        entry.Parent = directory;
        entry.Usable = DosName(raw, entry.Name);
        entry.Path = prefix + "\\" + Shown(entry.Name);
        // Counted from the code page 437 name, one byte per character, because Path is UTF-8 and
        // spells out NUL: "\SUB" has 4, and "\SUB\FILE.TXT" has 4 + 1 + 8 = 13.
        entry.PathLength = (directory < 0 ? 0 : Out.Entries[std::size_t(directory)].PathLength) + 1 + entry.Name.size();
        longName.Take(raw, entry.LongName, entry.LongNamePrintable, entry.LongNameSlots);
        entry.Attributes = attributes;
        entry.Time = Get16(raw + 22);
        entry.Date = Get16(raw + 24);
        entry.FirstCluster = Get16(raw + 26);
        if (Out.Boot.Bits == 32) entry.FirstCluster |= std::uint32_t{Get16(raw + kHighClusterOffset)} << 16;
        entry.Size = Get32(raw + 28);
        entry.Slot = offsets[slot];
        const int index = static_cast<int>(Out.Entries.size());
        Out.Entries.push_back(entry);
        if (!ClaimEntry(index)) return false;
        Entry& added = Out.Entries.back();
        // A directory that is not entered keeps its claimed chain, so a cross-link with it is
        // still found; just its contents stay unread.
        if (added.IsDirectory() && added.Usable && added.PathLength <= kLongestDirectoryPath) {
          added.Entered = true;
          pending.push_back(index);
        }
      }
    }
    return true;
  }

  bool ClaimEntry(int index) {
    Entry& entry = Out.Entries[std::size_t(index)];
    const std::uint64_t clusterBytes = Out.Boot.ClusterBytes();
    if (entry.IsDirectory()) {
      if (entry.FirstCluster == 0) {
        Error = "the directory " + entry.Path + " has no cluster";
        return false;
      }
    } else if (entry.FirstCluster == 0) {
      if (entry.Size == 0) return true;
      Error = entry.Path + " has no cluster for its " + std::to_string(entry.Size) + " bytes";
      return false;
    }
    const std::uint32_t first = entry.FirstCluster;
    const std::int64_t count = Claim(first, index);
    if (count < 0) return false;
    Entry& claimed = Out.Entries[std::size_t(index)];
    claimed.Clusters = static_cast<std::uint32_t>(count);
    // Rounds up: 5000 bytes on clusters of 2048 need 3. An empty file that has a chain all the
    // same is refused here, as it needs 0 clusters and has at least 1.
    const std::uint64_t needed = (std::uint64_t{claimed.Size} + clusterBytes - 1) / clusterBytes;
    if (!claimed.IsDirectory() && static_cast<std::uint64_t>(count) != needed) {
      Error = "the cluster chain of " + claimed.Path + " has " + std::to_string(count) + " clusters, where its " +
              std::to_string(claimed.Size) + " bytes take " + std::to_string(needed);
      return false;
    }
    return true;
  }
};

}  // namespace

std::uint32_t EndMark(int bits) { return bits == 12 ? 0xFF8u : bits == 16 ? 0xFFF8u : 0x0FFFFFF8u; }
std::uint32_t BadMark(int bits) { return EndMark(bits) - 1; }

// Fills in `name` even when the answer is false, because Walk builds the path for messages from
// it.
bool DosName(const std::uint8_t* raw, std::string& name) {
  std::string bytes(reinterpret_cast<const char*>(raw), 11);
  // Replaced before the checks below, which would refuse 0x05 as a control character.
  if (static_cast<std::uint8_t>(bytes[0]) == kDeletedLead) bytes[0] = static_cast<char>(kDeleted);
  const std::string base = TrimBlanks(bytes.substr(0, 8));
  const std::string extension = TrimBlanks(bytes.substr(8, 3));
  name = extension.empty() ? base : base + "." + extension;
  if (base.empty() || base.find(' ') != std::string::npos || extension.find(' ') != std::string::npos) return false;
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F || (c >= 'a' && c <= 'z') || c == '.' || c == '*' || c == '?') return false;
  }
  std::string normal;
  return dos_names::NormaliseName(name, false, normal) && normal == name;
}

// The root region is rounded up to whole sectors: 224 slots take 7168 bytes, which is 14 sectors
// of 512. With RootEntries at 0, as on FAT32, the data starts right behind the FATs.
std::uint64_t Layout::DataOffset() const {
  const std::uint64_t rootBytes = std::uint64_t{RootEntries} * kEntryBytes;
  const std::uint64_t rootSectors = (rootBytes + SectorBytes - 1) / SectorBytes;
  return RootOffset() + rootSectors * SectorBytes;
}

bool ParseBootSector(const std::uint8_t* sector, std::size_t size, Layout& layout, std::string& error) {
  layout = Layout{};
  if (size < 512) {
    error = "it is shorter than a boot sector";
    return false;
  }
  layout.SectorBytes = Get16(sector + 11);
  layout.ClusterSectors = sector[13];
  layout.ReservedSectors = Get16(sector + 14);
  layout.FatCount = sector[16];
  layout.RootEntries = Get16(sector + 17);
  // A total that does not fit 16 bits is stored as 0 here and in full at offset 32. The FAT size
  // below follows the same scheme.
  const std::uint16_t smallTotal = Get16(sector + 19);
  layout.TotalSectors = smallTotal != 0 ? smallTotal : Get32(sector + 32);
  const std::uint16_t smallFat = Get16(sector + 22);
  layout.FatSectors = smallFat != 0 ? smallFat : Get32(sector + 36);
  // Stands before the divisions below, so that a sector or cluster size of 0 never reaches them.
  if (!PowerOfTwo(layout.SectorBytes) || layout.SectorBytes < 512 || layout.SectorBytes > 4096 ||
      !PowerOfTwo(layout.ClusterSectors) || layout.ClusterSectors > 128 || layout.ReservedSectors == 0 ||
      layout.FatCount == 0 || layout.FatSectors == 0 || layout.TotalSectors == 0) {
    error = "its boot sector gives no FAT layout";
    return false;
  }
  const std::uint64_t rootSectors =
      (std::uint64_t{layout.RootEntries} * kEntryBytes + layout.SectorBytes - 1) / layout.SectorBytes;
  const std::uint64_t systemSectors =
      std::uint64_t{layout.ReservedSectors} + std::uint64_t{layout.FatCount} * layout.FatSectors + rootSectors;
  // Also keeps the subtraction below from wrapping around.
  if (systemSectors >= layout.TotalSectors) {
    error = "its boot sector leaves no room for data";
    return false;
  }
  const std::uint64_t clusters = (layout.TotalSectors - systemSectors) / layout.ClusterSectors;
  // The upper limit keeps the highest cluster number, Clusters + 1, below the FAT32 bad mark
  // 0x0FFFFFF7.
  if (clusters == 0 || clusters > 0x0FFFFFF5u) {
    error = "its boot sector gives " + std::to_string(clusters) + " clusters";
    return false;
  }
  layout.Clusters = static_cast<std::uint32_t>(clusters);
  // For example, 2880 sectors with 1 reserved, 2 FATs of 9 and 14 for the root leave 2847 clusters
  // of one sector, hence FAT12.
  layout.Bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  if (layout.Bits == 32) {
    layout.RootCluster = Get32(sector + 44);
    if (smallFat != 0 || layout.RootEntries != 0) {
      error = "its boot sector mixes the FAT32 layout with another";
      return false;
    }
    // Bit 7 of the flags: only the FAT numbered in bits 0-3 is kept.
    const std::uint16_t flags = Get16(sector + 40);
    layout.Mirrored = (flags & 0x80) == 0;
    layout.ActiveFat = layout.Mirrored ? 0 : flags & 0x0Fu;
    if (layout.ActiveFat >= layout.FatCount) {
      error = "its boot sector names FAT " + std::to_string(layout.ActiveFat) + " of " +
              std::to_string(layout.FatCount) + " as the active one";
      return false;
    }
    const std::uint16_t fsInfo = Get16(sector + 48);
    // An absent or impossible FSInfo number does not refuse the image; it becomes 0, and the
    // writer then leaves FSInfo alone.
    layout.FsInfoSector = fsInfo != 0 && fsInfo != 0xFFFF && fsInfo < layout.ReservedSectors ? fsInfo : 0;
  } else if (layout.RootEntries == 0 || smallFat == 0) {
    error = layout.RootEntries == 0 ? "its boot sector gives no root directory"
                                    : "its boot sector mixes the FAT32 layout with another";
    return false;
  }
  // The two reserved values count as well: 2847 clusters need 2849 * 12 = 34,188 bits, and a FAT
  // of 9 sectors of 512 bytes holds 36,864.
  const std::uint64_t fatBits = (clusters + 2) * static_cast<std::uint64_t>(layout.Bits);
  if (std::uint64_t{layout.FatSectors} * layout.SectorBytes * 8 < fatBits) {
    error = "its FAT is too small for its " + std::to_string(clusters) + " clusters";
    return false;
  }
  return true;
}

bool ReadVolume(int fd, Volume& volume, std::string& error) {
  volume = Volume{};
  std::uint8_t sector[4096] = {};
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    error = "cannot be read: " + std::string(std::strerror(errno));
    return false;
  }
  const auto fileBytes = static_cast<std::uint64_t>(info.st_size);
  std::string reason;
  if (!ReadAt(fd, 0, sector, std::min<std::uint64_t>(fileBytes, sizeof sector)) ||
      !ParseBootSector(sector, std::min<std::uint64_t>(fileBytes, sizeof sector), volume.Boot, reason)) {
    error = "is not a FAT disk image that can be read (" + (reason.empty() ? "it is empty" : reason) + ")";
    return false;
  }
  const Layout& layout = volume.Boot;
  // Also bounds the allocations that follow, since the FAT lies within a span that the file is now
  // known to cover.
  if (fileBytes < layout.FileSystemBytes()) {
    error = "is cut short: it has " + std::to_string(fileBytes) + " bytes, its file system spans " +
            std::to_string(layout.FileSystemBytes());
    return false;
  }
  std::vector<std::uint8_t> fatBytes(layout.FatBytes());
  if (!ReadAt(fd, layout.FatOffset(layout.ActiveFat), fatBytes.data(), fatBytes.size())) {
    error = "cannot be read: " + std::string(std::strerror(errno));
    return false;
  }
  volume.Fat = DecodeFat(fatBytes, layout);
  // Counted from the FAT itself; the count that FAT32 keeps in FSInfo is not consulted.
  for (std::uint32_t cluster = 2; cluster < layout.Clusters + 2; ++cluster) {
    if (volume.Fat[cluster] == 0) ++volume.FreeClusters;
  }
  Reader reader{fd, volume, std::vector<int>(std::size_t{layout.Clusters} + 2, kNoOwner), ""};
  // The FAT32 root is claimed before any entry, so an entry that points into its chain collides
  // with it.
  if ((layout.Bits == 32 && reader.Claim(layout.RootCluster, kRootOwner) < 0) || !reader.Walk()) {
    error = "is damaged: " + reader.Error;
    return false;
  }
  return true;
}

// Stepping through Fat unchecked works because ReadVolume has matched the chain's length to the
// size. With clusters of 2048, a file of 5000 bytes in clusters 10, 11 and 20 gives two extents:
// 4096 bytes from cluster 10, then the remaining 904 from cluster 20. An empty file gives none.
std::vector<Extent> ContentExtents(const Volume& volume, const Entry& entry) {
  const Layout& layout = volume.Boot;
  const std::uint64_t clusterBytes = layout.ClusterBytes();
  constexpr std::uint64_t kLongestExtent = 1u << 20;
  std::vector<Extent> extents;
  std::uint64_t left = entry.Size;
  std::uint32_t cluster = entry.FirstCluster;
  while (left > 0) {
    std::uint32_t run = 1;
    // The first test stops at the last cluster that the size needs, so the end mark is not
    // followed; the last one asks whether the chain goes on at the next number.
    while (run * clusterBytes < left && (run + 1) * clusterBytes <= kLongestExtent &&
           volume.Fat[cluster + run - 1] == cluster + run) {
      ++run;
    }
    const std::uint64_t bytes = std::min<std::uint64_t>(left, run * clusterBytes);
    extents.push_back({layout.ClusterOffset(cluster), bytes});
    left -= bytes;
    cluster = volume.Fat[cluster + run - 1];
  }
  return extents;
}

}  // namespace fat_image
