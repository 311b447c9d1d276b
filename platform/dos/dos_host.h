// DOS paths on the host, for the rest of the platform (program execution).
// Not for the programs' own code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/host_drive.h"

namespace dos {

// A program file of a drive, held open (O_PATH) where resolution found it.
struct ProgramImage {
  host_drive::UniqueFd Fd;
  std::string HostPath;  // where it lies on the host, as resolution found it
};

// Resolves a DOS program path: a regular file with its owner's execute bit
// (kInvalidFormat without it), inside its drive.
int OpenProgram(std::string_view program, ProgramImage& image);

// The argument or environment vector of texts for exec and posix_spawn,
// ending in a null pointer (pointing into the texts, which must outlive it).
std::vector<char*> ArgumentPointers(std::vector<std::string>& texts);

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
