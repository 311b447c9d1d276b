// The demo-disk builder behind `mkdemodisk`: from a folder of demo files it
// writes a complete demonstration disk as a directory: the install
// description file zephyr_q.inc, the demo archive (demo name + ".exe") in the
// ARC or ZIP layout, possibly behind an executable image, the auxiliary
// directory "auxf", and the two programs starter and deployr.
//
// It refuses, before anything is written, what the installer could not
// install, and it writes the disk into a temporary directory beside the
// target that it renames at the end, so that a failure leaves nothing. A
// floppy image of the disk is made the same way, beside its file.
#pragma once

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace diskbuilder {

inline constexpr std::uint16_t kBestMethod = 0;  // the smallest per member within the layout

struct DiskOptions {
  std::string DemoDir;   // the demo's files (no subdirectories)
  std::string AuxDir;    // optional: files copied as they are into auxf/
  std::string DemoName;  // 1 to 8 DOS characters; stored upper case
  std::int64_t SpaceMegabytes = 0;  // the space line; 0: the files' total size, rounded up to whole megabytes
  bool ZipLayout = false;
  std::uint16_t Method = kBestMethod;  // 2, 10, 11 (ARC layout); 101, 106-109 (ZIP layout); or kBestMethod
  std::uint32_t ImageSize = 0;  // > 0: behind a plain executable image of this size
  std::string ImageFile;        // or behind the image of this executable file
  std::string ProgramsDir;      // where starter and deployr are
  std::string Target;           // the disk directory to write ("" for none, with a floppy image)
  std::string FloppyImage;      // also (or only) write the disk as a FAT12 floppy image here
  std::uint32_t FloppyKilobytes = 1440;  // its size: 360, 720, 1200, 1440 or 2880
  bool Force = false;           // replace an existing target (directory or image)
  bool Verify = true;           // decode every packed member back before writing
};

// Builds the disk; false with the reason in `error` (nothing is left behind
// then). Progress lines go to `out`.
bool BuildDemoDisk(const DiskOptions& options, std::ostream& out, std::string& error);

// Why a text cannot be the demo name, or empty: 1 to 8 characters of DOS
// file names, and no device name.
std::string DemoNameProblem(const std::string& name);
// Why a file name cannot be a member or auxiliary file, or empty: an 8.3 DOS
// name (1 to 8 characters, optionally "." and 1 to 3 more).
std::string DosFileNameProblem(const std::string& name);

// The methods that a layout can hold.
bool MethodFitsLayout(std::uint16_t method, bool zipLayout);
// The member data of `data` packed with `method`.
std::vector<std::uint8_t> PackWith(std::uint16_t method, const std::vector<std::uint8_t>& data);

// A host time as DOS date and time (local time, 2-second steps, clamped to
// 1980-01-01 00:00:00 ... 2107-12-31 23:59:58).
void PackDosDateTime(std::time_t when, std::uint16_t& date, std::uint16_t& time);

}  // namespace diskbuilder
