// What the builder takes in, checked before a byte is packed or written:
// the options, the demo's and the auxiliary folder's files (8.3 DOS names,
// no two alike, no subdirectories), and where the disk may be written (never
// where the builder reads, and over an existing folder only with Force and
// only when it holds a disk that mkdemodisk wrote).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "programs/disk_programs.h"
#include "tools/diskbuilder/disk_builder.h"

namespace diskbuilder {

inline constexpr std::uint64_t kLargestMember = 0xFFFFFFFFu;  // sizes are 32-bit in both layouts

// The programs' files that a disk carries: the launcher, the installer and
// the machine's command interpreter, which the launcher runs beside itself,
// and the overlay that the three run (programs/disk_programs.h).
inline constexpr const auto& kPrograms = disk_programs::kDiskFiles;
inline constexpr const char* kDescriptionName = "zephyr_q.inc";
inline constexpr const char* kAuxName = "auxf";
inline constexpr const char* kLaunchBatchName = "zephyr_q.bat";  // what the installer writes into the disk's root

// A file of the demo or the auxiliary folder.
struct SourceFile {
  std::string HostPath;
  std::string DosName;  // code page 437, upper case
  std::uint64_t Size = 0;
  std::time_t Modified = 0;
};

// A code page 437 name in its host form (UTF-8), as the platform stores it.
std::string HostName(const std::string& dosName);
// Whether one of the files has the DOS name.
bool HasFile(const std::vector<SourceFile>& files, const std::string& dosName);

// The ordinary files of a folder, checked for what the installer can take,
// in the order of their DOS names; `what` names the folder in messages.
bool CollectFiles(const std::string& dir, const char* what, std::vector<SourceFile>& files, std::string& error);

// Why a space requirement cannot go into the description file, or empty.
std::string SpaceProblem(std::int64_t megabytes);

// Everything that can be refused before a byte is packed or written; sets
// `disk` to the disk folder's absolute path.
bool CheckOptions(const DiskOptions& options, std::filesystem::path& disk, std::string& error);

}  // namespace diskbuilder
