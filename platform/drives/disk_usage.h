// What files and directories take on a disk of clusters, as DOS counts it:
// the arithmetic behind a host-directory drive of a set size (the DOS
// services' free space) and behind an image drive's capacity (the image
// backend), and the disk builder's check that a floppy holds its files. In
// namespace dos, as the disk's own rules; here, below the DOS services,
// because the backends use it too.
#pragma once

#include <cstdint>
#include <string>

namespace dos {

// What a file of `bytes` takes on a disk of clusters of `clusterBytes`
// (whole clusters; 0 or 1: just its bytes).
std::int64_t OccupiedBytes(std::int64_t bytes, std::int64_t clusterBytes);
// What a subdirectory of `entries` names takes there: whole clusters of
// 32-byte entries, "." and ".." included; nothing on a disk without clusters.
std::int64_t SubdirectoryBytes(std::int64_t entries, std::int64_t clusterBytes);
// The bytes that the files (and, with clusters, the subdirectories) below a
// host directory take on such a disk.
std::int64_t CountUsage(const std::string& hostDir, std::int64_t clusterBytes);

}  // namespace dos
