// The FAT writer over every image the strict reader accepts: a file
// removed, another written anew, a directory made with a file in it, a new
// file in the root. Whatever the image, the writer never crashes, hangs or
// writes outside the image, and what it finishes is an image the reader
// accepts again, holding the new files with their sizes and content.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/drives/fat_image.h"
#include "platform/drives/fat_writer.h"

namespace {

int MemoryFile(const void* bytes, std::size_t size) {
  const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
  if (fd >= 0 && ::write(fd, bytes, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Each entry's key as the image drive gives it ("" for one that DOS
// cannot use or reach, or a second of one name).
std::vector<std::string> Keys(const fat_image::Volume& volume) {
  std::vector<std::string> keys(volume.Entries.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < volume.Entries.size(); ++i) {
    const fat_image::Entry& entry = volume.Entries[i];
    if (entry.Parent >= 0 && keys[std::size_t(entry.Parent)].empty()) continue;
    const std::string name = cp437::Cp437ToUtf8(entry.Name);
    const std::string key = entry.Parent < 0 ? name : keys[std::size_t(entry.Parent)] + "/" + name;
    if (!entry.Usable || (entry.IsDirectory() && !entry.Entered) || !seen.insert(key).second) continue;
    keys[i] = key;
  }
  return keys;
}

const fat_image::Entry* Find(const fat_image::Volume& volume, const std::string& key) {
  const std::vector<std::string> keys = Keys(volume);
  for (std::size_t i = 0; i < volume.Entries.size(); ++i) {
    if (keys[i] == key) return &volume.Entries[i];
  }
  return nullptr;
}

// Writes the first `bytes` bytes of `content` as the file `key`.
bool Write(fat_writer::Image& image, const std::string& key, const std::string& content, std::size_t bytes,
           std::map<std::string, std::uint64_t>& written, std::string& error) {
  const int fd = MemoryFile(content.data(), bytes);
  if (fd < 0) return false;
  const bool done = fat_writer::WriteFile(image, key, fd, bytes, 0x2821, 0x4A5F, error);
  ::close(fd);
  written[key] = bytes;
  return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = MemoryFile(data, size);
  if (fd < 0) return 0;
  fat_image::Volume volume;
  std::string error;
  if (!fat_image::ReadVolume(fd, volume, error)) {
    ::close(fd);
    return 0;
  }
  const std::vector<std::string> keys = Keys(volume);
  std::vector<std::string> files;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i].empty() && !volume.Entries[i].IsDirectory()) files.push_back(keys[i]);
  }
  std::string content(1500, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  std::uint64_t removedSlot = 0;
  std::string removedName;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!files.empty() && keys[i] == files[0]) {
      removedSlot = volume.Entries[i].Slot;
      removedName = volume.Entries[i].Name;
    }
  }
  fat_writer::Image image;
  bool done = fat_writer::Open(fd, volume, keys, image, error);
  std::map<std::string, std::uint64_t> written;
  if (done && !files.empty()) done = fat_writer::RemoveFile(image, files[0], error);
  if (done && files.size() > 1) done = Write(image, files[1], content, 700, written, error);
  if (done) done = fat_writer::MakeDirectory(image, "FUZZDIR", 0x2821, 0x4A5F, error);
  if (done) done = Write(image, "FUZZDIR/IN.TXT", content, 1500, written, error);
  if (done) done = Write(image, "FUZZ.TXT", content, 1, written, error);
  if (done) done = fat_writer::Finish(image, error);
  if (done) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) != size) std::abort();  // written outside
    fat_image::Volume after;
    if (!fat_image::ReadVolume(fd, after, error)) std::abort();
    for (const auto& [key, bytes] : written) {
      const fat_image::Entry* entry = Find(after, key);
      if (entry == nullptr || entry->Size != bytes) std::abort();
      std::string read;
      for (const fat_image::Extent& extent : fat_image::ContentExtents(after, *entry)) {
        std::string piece(extent.Bytes, '\0');
        if (::pread(fd, piece.data(), piece.size(), static_cast<off_t>(extent.Offset)) !=
            static_cast<ssize_t>(piece.size())) {
          std::abort();
        }
        read += piece;
      }
      if (read != content.substr(0, bytes)) std::abort();
    }
    // The removed file's slot holds it no more (a new entry may hold it).
    for (const fat_image::Entry& entry : after.Entries) {
      if (!files.empty() && entry.Slot == removedSlot && entry.Name == removedName && removedName != "FUZZDIR" &&
          removedName != "FUZZ.TXT") {
        std::abort();
      }
    }
  }
  ::close(fd);
  return 0;
}
