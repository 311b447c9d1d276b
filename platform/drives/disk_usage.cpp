/*
 * Adds up what a host directory tree would occupy on a drive with clusters of a given size,
 * rounding files and subdirectories up to whole clusters.
 */
#include "platform/drives/disk_usage.h"

#include <algorithm>
#include <filesystem>

namespace dos {

std::int64_t OccupiedBytes(std::int64_t bytes, std::int64_t clusterBytes) {
  if (clusterBytes <= 1) return bytes;
  // With 4096-byte clusters, 1 byte takes 4096 and 4097 take 8192; an empty file takes none.
  return (bytes + clusterBytes - 1) / clusterBytes * clusterBytes;
}

std::int64_t SubdirectoryBytes(std::int64_t entries, std::int64_t clusterBytes) {
  if (clusterBytes <= 0) return 0;
  // The 2 stands for the "." and ".." entries, 32 bytes each: at 4096, 126 names fill one cluster
  // and 127 need two.
  return OccupiedBytes(std::max<std::int64_t>(1, (entries + 2) * 32), clusterBytes);
}

std::int64_t CountUsage(const std::string& hostDir, std::int64_t clusterBytes) {
  std::int64_t total = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(hostDir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) {
      // A link to a file counts with its target's size.
      total += OccupiedBytes(static_cast<std::int64_t>(it->file_size(ignored)), clusterBytes);
    } else if (clusterBytes > 0 && it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::int64_t entries = 0;
      for (auto inner = std::filesystem::directory_iterator(it->path(), ignored);
           !ignored && inner != std::filesystem::directory_iterator(); inner.increment(ignored)) {
        ++entries;
      }
      total += SubdirectoryBytes(entries, clusterBytes);
    }
  }
  return total;
}

}  // namespace dos
