// The demo-disk builder behind `mkdemodisk`: from a folder of demo files it
// writes a complete demonstration disk as a directory: the install
// description file zephyr_q.inc, the demo archive (demo name + ".exe") in the
// ARC or ZIP layout, possibly behind an executable image, the auxiliary
// directory "auxf", the programs starter and deployr with the machine's
// command interpreter `command`, which starter runs from beside itself, and
// the overlay DEPLOYR.OVL that the three run, and the batch INSTALL.BAT,
// which installs the demo and then starts it.
//
// It refuses, before anything is written, what the installer could not
// install, and it writes the disk into a temporary directory beside the
// target that it renames at the end, so that a failure leaves nothing. It
// never deletes or overwrites what it did not write: a disk folder that is,
// contains or lies inside the demo, auxiliary or programs folder is refused
// (with or without Force), and Force replaces only an empty folder or one
// that holds a disk this builder wrote. A floppy image of the disk is made
// the same way, beside its file; Force replaces only a floppy image that
// holds a demo disk.
#pragma once

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace diskbuilder {

inline constexpr std::uint16_t kBestMethod = 0;  // the smallest per member within the layout
// The disk's own INSTALL.BAT, which the user starts from the disk in drive
// A: (A:, then INSTALL): starter installs the demo, and deployr writes its
// launch batch zephyr_q.bat into the disk's root; the installer leaves the
// demo directory current, and DOS keeps the current drive across programs,
// so the batch changes back to drive A:, where zephyr_q is that launch
// batch, which starts the demo once and deletes itself. When no launch
// batch was written (the installation was left with ESC), zephyr_q is
// starter's self-deleting scratch batch on the search path.
inline constexpr const char* kInstallBatchName = "INSTALL.BAT";
inline constexpr const char* kInstallBatch = "@echo off\r\nstarter\r\nA:\r\nzephyr_q\r\n";
// The largest space line any DOS drive can meet: free space reads at most
// 2,147,483,647 bytes, and the line counts megabytes of 1,000,000 bytes.
inline constexpr std::int64_t kLargestSpaceMegabytes = 2147;

struct DiskOptions {
  std::string DemoDir;   // the demo's files (no subdirectories)
  std::string AuxDir;    // optional: files copied as they are into auxf/
  std::string DemoName;  // 1 to 8 DOS characters; stored upper case
  std::int64_t SpaceMegabytes = 0;  // the space line (at most 2147); 0: the files' total size, rounded up to whole megabytes
  bool ZipLayout = false;
  std::uint16_t Method = kBestMethod;  // a method of the layout in the encoders' table, or kBestMethod
  std::uint32_t ImageSize = 0;  // > 0: behind a plain executable image of this size
  std::string ImageFile;        // or behind the image of this executable file
  std::string ProgramsDir;      // where starter, deployr and command are
  std::string Target;           // the disk directory to write ("" for none, with a floppy image)
  std::string FloppyImage;      // also (or only) write the disk as a FAT12 floppy image here
  std::uint32_t FloppyKilobytes = 0;  // its size: 360, 720, 1200, 1440 or 2880; 0: the smallest that holds the disk
  bool Force = false;           // replace an existing target that is empty or a disk this builder wrote
  bool InstallBatch = true;     // write INSTALL.BAT (kInstallBatch) into the disk's root
  bool Verify = true;           // decode every packed member back before writing
};

// Builds the disk; false with the reason in `error` (nothing is left behind
// then). Progress lines go to `out`.
bool BuildDemoDisk(const DiskOptions& options, std::ostream& out, std::string& error);

// Why a text cannot be the demo name, or empty: 1 to 8 characters of DOS
// file names, and no device name.
std::string DemoNameProblem(const std::string& name);
// Why a file name (in code page 437) cannot be a member or auxiliary file,
// or empty: an 8.3 DOS name (1 to 8 characters, optionally "." and 1 to 3
// more; characters above 127 allowed). A host name comes here in code page
// 437, from its UTF-8 form as the platform maps it.
std::string DosFileNameProblem(const std::string& name);

// The member data of `data` packed with `method` (a row of the encoders'
// table).
std::vector<std::uint8_t> PackWith(std::uint16_t method, const std::vector<std::uint8_t>& data);

// The check that runs beside the packing: whether `packed`, handed over in
// pieces of `piece` bytes as the packer hands them over, decodes back to
// the file at `sourcePath` of `sourceSize` bytes, whose member checksum
// (CRC-16 for the ARC layout, CRC-32 for the ZIP layout) is `crc`.
bool PackedDecodesBack(std::uint16_t method, bool zipLayout, const std::vector<std::uint8_t>& packed, std::size_t piece,
                       const std::string& sourcePath, std::uint32_t sourceSize, std::uint32_t crc);

// A host time as DOS date and time (local time, 2-second steps, clamped to
// 1980-01-01 00:00:00 ... 2107-12-31 23:59:58).
void PackDosDateTime(std::time_t when, std::uint16_t& date, std::uint16_t& time);

}  // namespace diskbuilder
