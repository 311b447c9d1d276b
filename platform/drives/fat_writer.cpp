/*
 * Edits a FAT image through structures held in memory. Open takes over a Volume and loads the raw
 * FAT beside its decoded values; the operations then find entries by keys with '/' between the
 * names, through Existing for those read and Made for those of this session, and change
 * directories kept in Directories. TakeChain and FreeChain hold the FAT, the free count and the
 * search position in step. File content collects in Pending and may reach the image early, but
 * directories, FATs and FSInfo are written by Finish alone, so a session has to end with it.
 */
#include "platform/drives/fat_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cp437.h"

namespace fat_writer {
namespace {

using fat_image::Get16;
using fat_image::Get32;
using fat_image::kAttributeOffset;
using fat_image::kDeleted;
using fat_image::kDeletedLead;
using fat_image::kEntryBytes;
using fat_image::kHighClusterOffset;
using fat_image::kLongNameSlot;
using fat_image::kVolumeBit;
using fat_image::ReadAt;

constexpr std::uint8_t kDirectoryBit = 0x10;
constexpr std::uint8_t kArchiveBit = 0x20;
constexpr std::uint8_t kKeptBits = 0x27;  // read-only, hidden, system, archive
constexpr std::size_t kTimeOffset = 22;
constexpr std::size_t kDateOffset = 24;
constexpr std::size_t kClusterOffset = 26;
constexpr std::size_t kSizeOffset = 28;
// A directory holds at most 65,536 entries: DOS numbers them in 16 bits.
constexpr std::size_t kMostSlots = 65536;
// Content waiting to be written, and one piece of a file read at once.
constexpr std::size_t kPendingBytes = 4u << 20;
// FSInfo's signatures and fields.
constexpr std::uint32_t kFsInfoLead = 0x41615252u;
constexpr std::uint32_t kFsInfoMiddle = 0x61417272u;
constexpr std::uint32_t kFsInfoTrail = 0xAA550000u;
constexpr std::size_t kFsInfoFree = 488;
constexpr std::size_t kFsInfoNext = 492;
constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;

// Stores the low 16 bits and drops the rest, which Put32 relies on when it passes its whole value
// for the lower half.
void Put16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t value) {
  Put16(p, value);
  Put16(p + 2, value >> 16);
}

// pwrite may take fewer bytes than offered, so the loop goes on from where it stopped. Callers
// explain a false through errno, so no other system call may come between the failure and the
// message.
bool WriteAt(int fd, std::uint64_t offset, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    offset += static_cast<std::uint64_t>(put);
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::string WriteFailure() { return "cannot write the image: " + std::string(std::strerror(errno)); }

// "SUB/FILE.TXT" as DOS names it: "\SUB\FILE.TXT".
std::string DosPath(const std::string& key) {
  std::string path = "\\" + key;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A name in the root gives the empty key, by which DirectoryOf recognises the root.
std::string ParentOf(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? "" : key.substr(0, slash);
}

// The 11 bytes a directory entry holds for the last name of `key`; false
// when it is not an 8.3 name that DOS can use.
bool ShortName(const std::string& key, std::string& raw) {
  std::string name;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole key is the name.
  if (!cp437::Utf8ToCp437(key.substr(key.rfind('/') + 1), name)) return false;
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  raw = base + std::string(8 - base.size(), ' ') + extension + std::string(3 - extension.size(), ' ');
  // Left as 0xE5, this byte would make the new entry read as a deleted one.
  if (static_cast<std::uint8_t>(raw[0]) == kDeleted) raw[0] = static_cast<char>(kDeletedLead);
  std::string shown;
  // The 11 bytes must read back as the same name. That refuses "NAME.", which would come back as
  // "NAME", and "A.B.C", whose second dot would lie inside the extension.
  return fat_image::DosName(reinterpret_cast<const std::uint8_t*>(raw.data()), shown) && shown == name;
}

const fat_image::Layout& LayoutOf(const Image& image) { return image.Volume.Boot; }

std::size_t SlotsPerCluster(const Image& image) {
  return static_cast<std::size_t>(LayoutOf(image).ClusterBytes() / kEntryBytes);
}

// FAT values.
void SetFat(Image& image, std::uint32_t cluster, std::uint32_t value) {
  const fat_image::Layout& layout = LayoutOf(image);
  // The decoded value and the raw bytes have to change together: chain walks and the search for
  // free clusters use the first, and WriteFats puts the second into the image.
  image.Volume.Fat[cluster] = value;
  std::size_t at = 0;
  std::size_t width = 2;
  if (layout.Bits == 12) {
    at = cluster + cluster / 2;
    std::uint8_t* p = &image.Fat[at];
    // Neighbouring values share a byte, so the half that belongs to the other cluster is kept.
    // Setting cluster 5 to 0xABC puts 0xC into the high half of byte 7 and 0xAB into byte 8.
    if ((cluster & 1) != 0) {
      p[0] = static_cast<std::uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
      p[1] = static_cast<std::uint8_t>(value >> 4);
    } else {
      p[0] = static_cast<std::uint8_t>(value);
      p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  } else if (layout.Bits == 16) {
    at = std::size_t{cluster} * 2;
    Put16(&image.Fat[at], value);
  } else {
    at = std::size_t{cluster} * 4;
    width = 4;
    const std::uint32_t kept = Get32(&image.Fat[at]) & 0xF0000000u;  // four bits FAT32 leaves reserved
    Put32(&image.Fat[at], kept | (value & 0x0FFFFFFFu));
  }
  // A 12-bit value can straddle two sectors: cluster 341 starts at byte 511, so with sectors of
  // 512 bytes both sector 0 and sector 1 are marked.
  image.FatDirty[at / layout.SectorBytes] = true;
  image.FatDirty[(at + width - 1) / layout.SectorBytes] = true;
}

std::uint32_t ChainEnd(const Image& image) {
  const int bits = LayoutOf(image).Bits;
  return bits == 12 ? 0xFFFu : bits == 16 ? 0xFFFFu : 0x0FFFFFFFu;
}

// Accepts the whole range of end marks, not just the one ChainEnd writes, since chains already in
// the image may end in another.
bool IsEnd(const Image& image, std::uint32_t value) { return value >= fat_image::EndMark(LayoutOf(image).Bits); }

// Frees the chain from `first` (one that the reader or this session made).
void FreeChain(Image& image, std::uint32_t first) {
  const std::uint32_t last = LayoutOf(image).Clusters + 1;
  for (std::uint32_t cluster = first, left = LayoutOf(image).Clusters; cluster >= 2 && cluster <= last && left > 0;
       --left) {
    // Read before SetFat clears the link to the rest of the chain.
    const std::uint32_t next = image.Volume.Fat[cluster];
    if (next == 0) break;
    SetFat(image, cluster, 0);
    ++image.FreeClusters;
    // TakeChain searches upwards from here and does not look below, so a freed cluster has to pull
    // the start back or it would not be found again.
    image.SearchFrom = std::min(image.SearchFrom, cluster);
    if (IsEnd(image, next)) break;
    cluster = next;
  }
}

// Takes `count` free clusters, first-fit, and links them into a chain
// ending after the last; false with the reason when the image has fewer.
bool TakeChain(Image& image, std::uint64_t count, const std::string& what, std::vector<std::uint32_t>& chain,
               std::string& error) {
  // A count of 0 yields an empty chain and true, which is how an empty file ends up without a
  // cluster.
  chain.clear();
  // Compared before anything is taken, so a refusal for lack of room leaves the FAT as it was.
  if (count > image.FreeClusters) {
    error = "there is no room for " + what + ": it takes " + std::to_string(count * LayoutOf(image).ClusterBytes()) +
            " bytes, the image has " + std::to_string(image.FreeClusters * LayoutOf(image).ClusterBytes()) +
            " bytes free";
    return false;
  }
  const std::uint32_t last = LayoutOf(image).Clusters + 1;
  chain.reserve(static_cast<std::size_t>(count));
  while (chain.size() < count) {
    while (image.SearchFrom <= last && image.Volume.Fat[image.SearchFrom] != 0) ++image.SearchFrom;
    if (image.SearchFrom > last) {  // cannot happen while the count is right
      error = "the image's free clusters are not where its FAT says";
      return false;
    }
    const std::uint32_t cluster = image.SearchFrom++;
    if (!chain.empty()) SetFat(image, chain.back(), cluster);
    // The end mark goes in at once, which terminates the chain at each step and stops the cluster
    // from counting as free. The next turn turns it into a link: taking 7 and 9 sets 7 to the end
    // mark, then 7 to 9 and 9 to the end mark.
    SetFat(image, cluster, ChainEnd(image));
    --image.FreeClusters;
    image.LastTaken = cluster;
    chain.push_back(cluster);
  }
  return true;
}

// Content writing: consecutive clusters go out in one write.
bool FlushPending(Image& image, std::string& error) {
  // Pending is one unbroken stretch of the image that starts at PendingOffset. Once it is empty,
  // Reserve may choose a new start.
  if (image.Pending.empty()) return true;
  if (!WriteAt(image.Fd, image.PendingOffset, image.Pending.data(), image.Pending.size())) {
    error = WriteFailure();
    return false;
  }
  image.Pending.clear();
  return true;
}

// Room for `bytes` bytes of content at `offset`, zeroed.
std::uint8_t* Reserve(Image& image, std::uint64_t offset, std::size_t bytes, std::string& error) {
  // New content joins the buffer only if it continues exactly where the buffer ends and still
  // fits; otherwise the waiting bytes are written first. Small files in neighbouring clusters can
  // thus share one write.
  if (!image.Pending.empty() &&
      (image.PendingOffset + image.Pending.size() != offset || image.Pending.size() + bytes > kPendingBytes)) {
    if (!FlushPending(image, error)) return nullptr;
  }
  if (image.Pending.empty()) image.PendingOffset = offset;
  const std::size_t at = image.Pending.size();
  // The zeros fill the rest of a file's last cluster, which is written whole. The returned pointer
  // holds until the next Reserve, because growing may move the buffer.
  image.Pending.resize(at + bytes, 0);
  return image.Pending.data() + at;
}

// Writes the content of a host file into a chain: runs of consecutive
// clusters, each at most kPendingBytes.
bool WriteContent(Image& image, const std::vector<std::uint32_t>& chain, int contentFd, std::uint64_t size,
                  const std::string& key, std::string& error) {
  const fat_image::Layout& layout = LayoutOf(image);
  const std::uint64_t clusterBytes = layout.ClusterBytes();
  // A run has to fit into the buffer: 4 MB allow 1024 clusters of 4096 bytes.
  const std::size_t runLimit = std::max<std::size_t>(1, static_cast<std::size_t>(kPendingBytes / clusterBytes));
  std::uint64_t done = 0;
  for (std::size_t at = 0; at < chain.size();) {
    if (image.Stop && image.Stop()) {
      // An empty error tells the caller that the work was stopped on request and did not fail.
      error.clear();
      return false;
    }
    std::size_t run = 1;
    while (at + run < chain.size() && run < runLimit && chain[at + run] == chain[at] + run) ++run;
    const std::uint64_t runBytes = run * clusterBytes;
    // Only the last run can be partly filled: 5000 bytes in three consecutive clusters of 2048
    // reserve 6144 bytes and read 5000.
    const std::uint64_t wanted = std::min<std::uint64_t>(runBytes, size - done);
    std::uint8_t* buffer = Reserve(image, layout.ClusterOffset(chain[at]), static_cast<std::size_t>(runBytes), error);
    if (buffer == nullptr) return false;
    // Reaching the end of the file does not set errno, so a 0 that is still here after a failed
    // read means that the host file has become shorter.
    errno = 0;
    if (!ReadAt(contentFd, done, buffer, static_cast<std::size_t>(wanted))) {
      error = "cannot read " + DosPath(key) + " (" + (errno != 0 ? std::strerror(errno) : "it is shorter now") + ")";
      return false;
    }
    done += wanted;
    at += run;
  }
  std::uint8_t extra = 0;
  // Asks for one byte right behind the expected size; 0 means that the file still ends there. An
  // empty file skips the loop above but not this check.
  if (::pread(contentFd, &extra, 1, static_cast<off_t>(size)) != 0) {
    error = "cannot read " + DosPath(key) + " (it is longer now)";
    return false;
  }
  return true;
}

// Directories.
std::size_t SlotCount(const Directory& directory) { return directory.Bytes.size() / kEntryBytes; }
std::uint8_t* SlotAt(Directory& directory, std::size_t slot) { return &directory.Bytes[slot * kEntryBytes]; }

void MarkSlot(const Image& image, Directory& directory, std::size_t slot) {
  // The fixed root has a single flag and is written as a whole; other directories have one flag
  // per cluster.
  directory.Dirty[directory.FixedRoot ? 0 : slot / SlotsPerCluster(image)] = true;
}

bool LiveLongNameSlot(Directory& directory, std::size_t slot) {
  const std::uint8_t* raw = SlotAt(directory, slot);
  // Slots from End on may hold leftovers that look like long-name slots, so they do not count as
  // live.
  return slot < directory.End && raw[0] != kDeleted && raw[kAttributeOffset] == kLongNameSlot;
}

// Fills in End and Names from the bytes.
void IndexSlots(Directory& directory) {
  directory.End = SlotCount(directory);
  for (std::size_t slot = 0; slot < SlotCount(directory); ++slot) {
    const std::uint8_t* raw = SlotAt(directory, slot);
    if (raw[0] == 0x00) {
      directory.End = slot;
      break;
    }
    const std::uint8_t attributes = raw[kAttributeOffset];
    if (raw[0] == kDeleted || attributes == kLongNameSlot || (attributes & kVolumeBit) != 0) continue;
    // Kept as the raw 11 bytes, the form that ShortName produces, so a clash is found even with an
    // entry whose name DOS cannot use.
    directory.Names.emplace(reinterpret_cast<const char*>(raw), 11);
  }
}

std::uint32_t FirstClusterOf(const Image& image, const std::uint8_t* raw) {
  std::uint32_t cluster = Get16(raw + kClusterOffset);
  if (LayoutOf(image).Bits == 32) cluster |= std::uint32_t{Get16(raw + kHighClusterOffset)} << 16;
  return cluster;
}

void SetFirstCluster(const Image& image, std::uint8_t* raw, std::uint32_t cluster) {
  Put16(raw + kClusterOffset, cluster & 0xFFFFu);
  if (LayoutOf(image).Bits == 32) Put16(raw + kHighClusterOffset, cluster >> 16);
}

// The directory named by `key`, read when it is first needed; null with
// the reason when there is none.
Directory* DirectoryOf(Image& image, const std::string& key, std::string& error) {
  // A held directory has to win over the image: it carries the changes of this session, and one
  // from MakeDirectory can be found nowhere else before Finish.
  const auto held = image.Directories.find(key);
  if (held != image.Directories.end()) return held->second.get();
  const fat_image::Layout& layout = LayoutOf(image);
  auto directory = std::make_unique<Directory>();
  if (key.empty() && layout.Bits != 32) {
    directory->FixedRoot = true;
    directory->Bytes.resize(std::size_t{layout.RootEntries} * kEntryBytes);
    directory->Dirty.assign(1, false);
    if (!ReadAt(image.Fd, layout.RootOffset(), directory->Bytes.data(), directory->Bytes.size())) {
      error = "cannot read the root directory: " + std::string(std::strerror(errno));
      return nullptr;
    }
  } else {
    std::uint32_t first = layout.RootCluster;
    if (!key.empty()) {
      const auto found = image.Existing.find(key);
      if (found == image.Existing.end() || !image.Volume.Entries[std::size_t(found->second)].IsDirectory()) {
        error = "the image holds no directory " + DosPath(key);
        return nullptr;
      }
      first = image.Volume.Entries[std::size_t(found->second)].FirstCluster;
      // Set for subdirectories alone. The root keeps the default value even on FAT32, where it has
      // a chain of its own, and MakeDirectory copies this field into "..".
      directory->FirstCluster = first;
    }
    const std::uint64_t clusterBytes = layout.ClusterBytes();
    for (std::uint32_t cluster = first, left = layout.Clusters; left > 0; --left) {
      // Position gives a cluster's place in the chain, which SlotOfOffset needs to turn an offset
      // in the image into a slot number.
      directory->Position[cluster] = directory->Clusters.size();
      directory->Clusters.push_back(cluster);
      const std::uint32_t next = image.Volume.Fat[cluster];
      if (IsEnd(image, next)) break;
      cluster = next;
    }
    directory->Bytes.resize(directory->Clusters.size() * clusterBytes);
    directory->Dirty.assign(directory->Clusters.size(), false);
    for (std::size_t i = 0; i < directory->Clusters.size(); ++i) {
      if (!ReadAt(image.Fd, layout.ClusterOffset(directory->Clusters[i]), &directory->Bytes[i * clusterBytes],
                  static_cast<std::size_t>(clusterBytes))) {
        error = "cannot read the directory " + (key.empty() ? std::string("\\") : DosPath(key)) + ": " +
                std::strerror(errno);
        return nullptr;
      }
    }
  }
  IndexSlots(*directory);
  Directory* made = directory.get();
  // The map owns the directory through a pointer, so addresses handed out earlier stay valid when
  // further directories are added.
  image.Directories[key] = std::move(directory);
  return made;
}

// The slot of a directory that holds the byte offset `offset` of the image.
bool SlotOfOffset(const Image& image, const Directory& directory, std::uint64_t offset, std::size_t& slot) {
  const fat_image::Layout& layout = LayoutOf(image);
  if (directory.FixedRoot) {
    if (offset < layout.RootOffset()) return false;
    slot = static_cast<std::size_t>((offset - layout.RootOffset()) / kEntryBytes);
    return slot < SlotCount(directory);
  }
  if (offset < layout.DataOffset()) return false;
  const std::uint64_t cluster = (offset - layout.DataOffset()) / layout.ClusterBytes() + 2;
  const auto at = directory.Position.find(static_cast<std::uint32_t>(cluster));
  if (at == directory.Position.end()) return false;
  // With clusters of 2048 bytes, or 64 slots, an offset 96 bytes into the directory's second
  // cluster is slot 1 * 64 + 3 = 67.
  slot = at->second * SlotsPerCluster(image) +
         static_cast<std::size_t>((offset - layout.ClusterOffset(static_cast<std::uint32_t>(cluster))) / kEntryBytes);
  return true;
}

// Where an entry lies, made in the session or read; false with the reason.
bool Locate(Image& image, const std::string& key, Directory*& directory, std::size_t& slot, std::string& error) {
  // An entry of this session is known by its slot number, which stays right because directories
  // grow only at their end. One that was read is known by its offset in the image and has to be
  // converted.
  const auto made = image.Made.find(key);
  if (made != image.Made.end()) {
    directory = DirectoryOf(image, made->second.Directory, error);
    slot = made->second.Slot;
    return directory != nullptr;
  }
  const auto found = image.Existing.find(key);
  if (found == image.Existing.end()) {
    error = "the image holds no " + DosPath(key);
    return false;
  }
  directory = DirectoryOf(image, ParentOf(key), error);
  if (directory == nullptr) return false;
  if (!SlotOfOffset(image, *directory, image.Volume.Entries[std::size_t(found->second)].Slot, slot)) {
    error = "the entry of " + DosPath(key) + " is not in its directory";
    return false;
  }
  return true;
}

// A directory one cluster longer, zeroed; false with the reason.
bool Grow(Image& image, Directory& directory, const std::string& key, std::string& error) {
  const std::string shown = key.empty() ? std::string("the root directory") : "the directory " + DosPath(key);
  if (directory.FixedRoot) {
    error = shown + " is full (its " + std::to_string(SlotCount(directory)) + " entries are taken)";
    return false;
  }
  if (SlotCount(directory) + SlotsPerCluster(image) > kMostSlots) {
    error = shown + " is full (" + std::to_string(kMostSlots) + " entries)";
    return false;
  }
  std::vector<std::uint32_t> cluster;
  if (!TakeChain(image, 1, "another cluster of " + shown, cluster, error)) return false;
  // TakeChain has already put the end mark on the new cluster, so this link completes the longer
  // chain. Clusters, Position, Bytes and Dirty must then grow together, as they describe the same
  // clusters.
  SetFat(image, directory.Clusters.back(), cluster[0]);
  directory.Position[cluster[0]] = directory.Clusters.size();
  directory.Clusters.push_back(cluster[0]);
  directory.Bytes.resize(directory.Bytes.size() + LayoutOf(image).ClusterBytes(), 0);
  // Dirty from the start, since the zeros have to replace whatever the cluster held before.
  directory.Dirty.push_back(true);
  return true;
}

// A new short entry in a directory: the first free slot that no live
// long-name slot comes just before; false with the reason.
bool AddEntry(Image& image, const std::string& directoryKey, const std::string& key, const std::string& raw,
              std::uint8_t attributes, std::uint32_t cluster, std::uint32_t size, std::uint16_t date,
              std::uint16_t time, std::string& error) {
  Directory* directory = DirectoryOf(image, directoryKey, error);
  if (directory == nullptr) return false;
  if (directory->Names.count(raw) != 0) {
    error = DosPath(key) + " is in the image already, where DOS could not see or reach it";
    return false;
  }
  // Each addition moves NextFree on and each deletion pulls it back, so a series of additions does
  // not search the directory from its start every time.
  std::size_t slot = directory->NextFree;
  for (;; ++slot) {
    if (slot == SlotCount(*directory) && !Grow(image, *directory, directoryKey, error)) return false;
    const bool free = slot >= directory->End || SlotAt(*directory, slot)[0] == kDeleted;
    // Directly behind a live long-name slot, the new entry could be taken for the owner of a name
    // that is not its own.
    if (free && (slot == 0 || !LiveLongNameSlot(*directory, slot - 1))) break;
  }
  // Past the end: the slots skipped become deleted ones, and the next
  // slot the new end.
  for (std::size_t skipped = directory->End; skipped < slot; ++skipped) {
    // With End at 5 and a live long-name slot at 4, slot 5 is passed over and 6 is taken. Slot 5
    // must then read as deleted, because a 0 byte there would end the directory before the new
    // entry.
    std::memset(SlotAt(*directory, skipped), 0, kEntryBytes);
    SlotAt(*directory, skipped)[0] = kDeleted;
    MarkSlot(image, *directory, skipped);
  }
  if (slot >= directory->End) {
    directory->End = slot + 1;
    // The slot behind the new end may hold leftovers and needs a 0 byte to stop a reader. When the
    // entry takes the very last slot, the end of the directory's space does that instead.
    if (slot + 1 < SlotCount(*directory)) {
      std::memset(SlotAt(*directory, slot + 1), 0, kEntryBytes);
      MarkSlot(image, *directory, slot + 1);
    }
  }
  // Fetched only now, because Grow may have moved the bytes.
  std::uint8_t* entry = SlotAt(*directory, slot);
  std::memset(entry, 0, kEntryBytes);
  std::memcpy(entry, raw.data(), 11);
  entry[kAttributeOffset] = attributes;
  SetFirstCluster(image, entry, cluster);
  Put16(entry + kTimeOffset, time);
  Put16(entry + kDateOffset, date);
  Put32(entry + kSizeOffset, size);
  MarkSlot(image, *directory, slot);
  directory->Names.insert(raw);
  directory->NextFree = slot + 1;
  image.Made[key] = Place{directoryKey, slot};
  return true;
}

// Marks an entry deleted, its long-name slots with it.
bool DeleteEntry(Image& image, const std::string& key, std::string& error) {
  Directory* directory = nullptr;
  std::size_t slot = 0;
  if (!Locate(image, key, directory, slot, error)) return false;
  std::vector<std::size_t> slots = {slot};
  const auto found = image.Existing.find(key);
  if (found != image.Existing.end()) {
    for (std::uint64_t offset : image.Volume.Entries[std::size_t(found->second)].LongNameSlots) {
      std::size_t longSlot = 0;
      if (SlotOfOffset(image, *directory, offset, longSlot)) slots.push_back(longSlot);
    }
  }
  // Looked up before the loop below overwrites the first byte of the name, after which it would no
  // longer match.
  const auto name = directory->Names.find(std::string(reinterpret_cast<const char*>(SlotAt(*directory, slot)), 11));
  if (name != directory->Names.end()) directory->Names.erase(name);
  for (std::size_t each : slots) {
    SlotAt(*directory, each)[0] = kDeleted;
    MarkSlot(image, *directory, each);
    directory->NextFree = std::min(directory->NextFree, each);
  }
  // With the key gone from both maps, WriteFile or MakeDirectory can create the same name again as
  // a new entry.
  image.Existing.erase(key);
  image.Made.erase(key);
  return true;
}

// Serves files and directories alike. Kind and contents are checked before the first change; then
// the entry is marked deleted and its chain is freed.
bool Remove(Image& image, const std::string& key, bool wantDirectory, std::string& error) {
  Directory* parent = nullptr;
  std::size_t slot = 0;
  if (!Locate(image, key, parent, slot, error)) return false;
  const std::uint8_t* raw = SlotAt(*parent, slot);
  if (((raw[kAttributeOffset] & kDirectoryBit) != 0) != wantDirectory) {
    error = DosPath(key) + (wantDirectory ? " is not a directory" : " is a directory");
    return false;
  }
  const std::uint32_t first = FirstClusterOf(image, raw);
  if (wantDirectory) {
    Directory* directory = DirectoryOf(image, key, error);
    if (directory == nullptr) return false;
    // Goes through the slots and not the keys, because entries that were given no key must also
    // prevent the removal.
    for (std::size_t each = 0; each < directory->End; ++each) {
      const std::uint8_t* inner = SlotAt(*directory, each);
      const std::uint8_t attributes = inner[kAttributeOffset];
      if (inner[0] == kDeleted || attributes == kLongNameSlot || (attributes & kVolumeBit) != 0 ||
          (inner[0] == '.' && (std::memcmp(inner, ".          ", 11) == 0 || std::memcmp(inner, "..         ", 11) == 0))) {
        continue;
      }
      error = "the directory " + DosPath(key) + " still holds entries that DOS could not see or reach";
      return false;
    }
    // Dropped so that Finish does not write these slots into clusters that may belong to something
    // else by then.
    image.Directories.erase(key);
  }
  if (!DeleteEntry(image, key, error)) return false;
  if (first != 0) FreeChain(image, first);
  return true;
}

// The directories touched, the clusters of them that changed.
bool WriteDirectories(const Image& image) {
  // Failures here and in WriteFats carry no text of their own; Finish makes the message from
  // errno.
  const fat_image::Layout& layout = LayoutOf(image);
  const std::uint64_t clusterBytes = layout.ClusterBytes();
  for (const auto& [key, directory] : image.Directories) {
    if (directory->FixedRoot) {
      if (directory->Dirty[0] && !WriteAt(image.Fd, layout.RootOffset(), directory->Bytes.data(), directory->Bytes.size())) {
        return false;
      }
      continue;
    }
    for (std::size_t i = 0; i < directory->Clusters.size(); ++i) {
      if (directory->Dirty[i] && !WriteAt(image.Fd, layout.ClusterOffset(directory->Clusters[i]),
                                          &directory->Bytes[i * clusterBytes], static_cast<std::size_t>(clusterBytes))) {
        return false;
      }
    }
  }
  return true;
}

// The FAT's sectors that changed, into every copy (the active one alone
// when the volume keeps one).
bool WriteFats(const Image& image) {
  const fat_image::Layout& layout = LayoutOf(image);
  for (std::size_t sector = 0; sector < image.FatDirty.size(); ++sector) {
    if (!image.FatDirty[sector]) continue;
    for (std::uint32_t fat = 0; fat < layout.FatCount; ++fat) {
      if (!layout.Mirrored && fat != layout.ActiveFat) continue;
      // Sectors are copied whole from the one raw FAT in memory, so a sector written here is the
      // same in all mirrored copies.
      if (!WriteAt(image.Fd, layout.FatOffset(fat) + sector * layout.SectorBytes,
                   &image.Fat[sector * layout.SectorBytes], layout.SectorBytes)) {
        return false;
      }
    }
  }
  return true;
}

// FAT32's FSInfo: the free clusters as counted, the next-free hint after
// the last cluster taken. A sector without its signatures is not FSInfo,
// and stays as it is.
bool WriteFsInfo(const Image& image, std::string& error) {
  const fat_image::Layout& layout = LayoutOf(image);
  if (layout.Bits != 32 || layout.FsInfoSector == 0) return true;
  std::vector<std::uint8_t> sector(layout.SectorBytes);
  const std::uint64_t at = std::uint64_t{layout.FsInfoSector} * layout.SectorBytes;
  if (!ReadAt(image.Fd, at, sector.data(), sector.size())) {
    error = "cannot read the image's FSInfo sector: " + std::string(std::strerror(errno));
    return false;
  }
  if (Get32(&sector[0]) != kFsInfoLead || Get32(&sector[484]) != kFsInfoMiddle || Get32(&sector[508]) != kFsInfoTrail) {
    return true;
  }
  Put32(&sector[kFsInfoFree], static_cast<std::uint32_t>(image.FreeClusters));
  if (image.LastTaken != 0) {
    // With 1000 clusters the highest number is 1001: after taking 500 the hint is 501, after
    // taking 1001 it is the unknown mark. If the session took no cluster, the old hint stays.
    Put32(&sector[kFsInfoNext], image.LastTaken + 1 <= layout.Clusters + 1 ? image.LastTaken + 1 : kUnknown);
  }
  return WriteAt(image.Fd, at, sector.data(), sector.size());
}

}  // namespace

// Packs local time into DOS's two words. The year counts from 1980 in seven bits, so times outside
// 1980 to 2107 are pulled to the first or last stamp that fits, as is a time that cannot be
// converted to the first. 14:30:10 becomes (14 << 11) | (30 << 5) | 5 = 0x73C5.
void DosStamp(std::time_t when, std::uint16_t& date, std::uint16_t& time) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr || local.tm_year + 1900 < 1980) {
    date = (1 << 5) | 1;
    time = 0;
    return;
  }
  if (local.tm_year + 1900 > 2107) {
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // Seconds are kept in steps of two. A leap second of 60 is lowered to 59 first, since 30 is not
  // a valid count of steps.
  time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
}

bool Open(int fd, fat_image::Volume volume, const std::vector<std::string>& keys, Image& image, std::string& error) {
  // Clears the whole session, so a Stop callback has to be set after this call.
  image = Image{};
  image.Fd = fd;
  image.Volume = std::move(volume);
  const fat_image::Layout& layout = image.Volume.Boot;
  if (keys.size() != image.Volume.Entries.size()) {
    error = "the entries to change do not match the image";
    return false;
  }
  // The raw bytes are loaded although the volume has the decoded values, because decoding drops
  // the reserved bits of FAT32, which SetFat has to preserve.
  image.Fat.resize(static_cast<std::size_t>(layout.FatBytes()));
  if (!ReadAt(fd, layout.FatOffset(layout.ActiveFat), image.Fat.data(), image.Fat.size())) {
    error = "cannot read the image's FAT: " + std::string(std::strerror(errno));
    return false;
  }
  image.FatDirty.assign(layout.FatSectors, false);
  image.FreeClusters = image.Volume.FreeClusters;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // `keys` runs parallel to Entries. An entry with an empty key is not registered, so Locate
    // does not find it.
    if (!keys[i].empty()) image.Existing.emplace(keys[i], static_cast<int>(i));
  }
  return true;
}

bool RemoveFile(Image& image, const std::string& key, std::string& error) { return Remove(image, key, false, error); }

bool RemoveDirectory(Image& image, const std::string& key, std::string& error) {
  return Remove(image, key, true, error);
}

bool MakeDirectory(Image& image, const std::string& key, std::uint16_t date, std::uint16_t time, std::string& error) {
  std::string raw;
  if (!ShortName(key, raw)) {
    error = DosPath(key) + " is not a name that DOS can keep";
    return false;
  }
  const std::string parentKey = ParentOf(key);
  Directory* parent = DirectoryOf(image, parentKey, error);
  if (parent == nullptr) return false;
  // AddEntry makes the same test, but here it comes before a cluster has been taken for the
  // directory.
  if (parent->Names.count(raw) != 0) {
    error = DosPath(key) + " is in the image already, where DOS could not see or reach it";
    return false;
  }
  std::vector<std::uint32_t> chain;
  if (!TakeChain(image, 1, "the directory " + DosPath(key), chain, error)) return false;
  auto directory = std::make_unique<Directory>();
  directory->FirstCluster = chain[0];
  directory->Clusters = chain;
  directory->Position[chain[0]] = 0;
  directory->Bytes.assign(static_cast<std::size_t>(LayoutOf(image).ClusterBytes()), 0);
  directory->Dirty.assign(1, true);
  const std::pair<const char*, std::uint32_t> dots[] = {{".          ", chain[0]},
                                                        {"..         ", parent->FirstCluster}};
  for (std::size_t i = 0; i < 2; ++i) {
    std::uint8_t* entry = SlotAt(*directory, i);
    std::memcpy(entry, dots[i].first, 11);
    entry[kAttributeOffset] = kDirectoryBit;
    SetFirstCluster(image, entry, dots[i].second);
    Put16(entry + kTimeOffset, time);
    Put16(entry + kDateOffset, date);
  }
  // The rest of the cluster is zero, so this finds the end right behind the two dot entries, and
  // records their names.
  IndexSlots(*directory);
  directory->NextFree = 2;
  // The directory is registered below only after its parent has accepted the entry.
  if (!AddEntry(image, parentKey, key, raw, kDirectoryBit, chain[0], 0, date, time, error)) return false;
  image.Directories[key] = std::move(directory);
  return true;
}

// Leaves the entry in place as a valid empty file, with first cluster and size both 0. A second
// call finds no chain and changes nothing more, so content may be freed well ahead of the
// WriteFile that replaces it.
bool FreeContent(Image& image, const std::string& key, std::string& error) {
  Directory* directory = nullptr;
  std::size_t slot = 0;
  if (!Locate(image, key, directory, slot, error)) return false;
  std::uint8_t* entry = SlotAt(*directory, slot);
  if ((entry[kAttributeOffset] & kDirectoryBit) != 0) {
    error = DosPath(key) + " is a directory";
    return false;
  }
  const std::uint32_t first = FirstClusterOf(image, entry);
  if (first != 0) FreeChain(image, first);
  SetFirstCluster(image, entry, 0);
  Put32(entry + kSizeOffset, 0);
  MarkSlot(image, *directory, slot);
  return true;
}

// Replaces the content of a known key or creates a new file. The entry gets its cluster and size
// only after the content has been read in full, and `size` must match the host file exactly, which
// WriteContent checks.
bool WriteFile(Image& image, const std::string& key, int contentFd, std::uint64_t size, std::uint16_t date,
               std::uint16_t time, std::string& error) {
  if (size > 0xFFFFFFFFu) {
    error = DosPath(key) + " has " + std::to_string(size) + " bytes, more than a FAT file can hold";
    return false;
  }
  const bool existing = image.Existing.count(key) != 0 || image.Made.count(key) != 0;
  std::string raw;
  if (!existing && !ShortName(key, raw)) {
    error = DosPath(key) + " is not a name that DOS can keep";
    return false;
  }
  // The old clusters are freed before new ones are taken, so a replacement may use the room of
  // what it replaces.
  if (existing && !FreeContent(image, key, error)) return false;
  const std::uint64_t clusterBytes = LayoutOf(image).ClusterBytes();
  std::vector<std::uint32_t> chain;
  // Rounds up to whole clusters: 5000 bytes take 3 of 2048, and 0 bytes take none.
  if (!TakeChain(image, (size + clusterBytes - 1) / clusterBytes, DosPath(key), chain, error) ||
      !WriteContent(image, chain, contentFd, size, key, error)) {
    return false;
  }
  const std::uint32_t first = chain.empty() ? 0 : chain[0];
  if (!existing) {
    // A new file starts with the archive bit. An existing one, below, keeps its name, its
    // attributes and its long-name slots.
    return AddEntry(image, ParentOf(key), key, raw, kArchiveBit, first, static_cast<std::uint32_t>(size), date, time,
                    error);
  }
  Directory* directory = nullptr;
  std::size_t slot = 0;
  if (!Locate(image, key, directory, slot, error)) return false;
  std::uint8_t* entry = SlotAt(*directory, slot);
  SetFirstCluster(image, entry, first);
  Put16(entry + kTimeOffset, time);
  Put16(entry + kDateOffset, date);
  Put32(entry + kSizeOffset, static_cast<std::uint32_t>(size));
  MarkSlot(image, *directory, slot);
  return true;
}

bool SetAttributes(Image& image, const std::string& key, std::uint8_t attributes, std::string& error) {
  Directory* directory = nullptr;
  std::size_t slot = 0;
  if (!Locate(image, key, directory, slot, error)) return false;
  std::uint8_t* entry = SlotAt(*directory, slot);
  // Bits outside the mask survive, so a directory stays one: 0x30 with a request of 0x02 becomes
  // 0x12.
  entry[kAttributeOffset] = static_cast<std::uint8_t>((entry[kAttributeOffset] & ~kKeptBits) | (attributes & kKeptBits));
  MarkSlot(image, *directory, slot);
  return true;
}

// Writes in the order content, directories, FATs, FSInfo, and stops at the first failure. The
// error is cleared first because an empty one afterwards means that a plain write failed and errno
// has the cause.
bool Finish(Image& image, std::string& error) {
  error.clear();
  if (!FlushPending(image, error) || !WriteDirectories(image) || !WriteFats(image) || !WriteFsInfo(image, error)) {
    if (error.empty()) error = WriteFailure();
    return false;
  }
  return true;
}

}  // namespace fat_writer
