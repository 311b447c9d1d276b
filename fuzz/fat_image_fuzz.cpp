// The strict FAT reader over arbitrary disk images: the boot sector, the
// FAT, every directory and chain, never crashing, hanging or reading past
// the image; the content of every file it accepts lies inside the image.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/drives/fat_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  fat_image::Volume volume;
  std::string error;
  if (fat_image::ReadVolume(fd, volume, error)) {
    for (const fat_image::Entry& entry : volume.Entries) {
      if (entry.IsDirectory()) continue;
      std::uint64_t bytes = 0;
      for (const fat_image::Extent& extent : fat_image::ContentExtents(volume, entry)) {
        if (extent.Offset + extent.Bytes > size) std::abort();
        bytes += extent.Bytes;
      }
      if (bytes != entry.Size) std::abort();
    }
  }
  ::close(fd);
  return 0;
}
