// The demo disk as a floppy image: a FAT12 file system made with mformat,
// the disk's files copied in with mcopy (mtools.h), under their DOS names in
// upper case and with their modification times.
#pragma once

#include <cstdint>
#include <string>

namespace diskbuilder {

// The floppy sizes, in KB: 360, 720, 1200, 1440 and 2880. The size of a
// text such as "1.44M" or "720K" (also "1440"); 0 for any other text.
std::uint32_t FloppyKilobytes(const std::string& text);
// A size's name: "360K", "720K", "1.2M", "1.44M" or "2.88M".
std::string FloppySizeName(std::uint32_t kilobytes);

// Why an existing file may not be replaced by a new floppy image, or "":
// without `force` any file there; with it, anything but a floppy image that
// holds a demo disk (a zephyr_q.inc in its root).
std::string ExistingImageProblem(const std::string& imagePath, bool force);

// Writes the disk directory `diskDir` (its files and one level of
// subdirectories) as a new floppy image of `kilobytes` beside `imagePath`,
// whose name it returns in `written`, and its size in `kilobytesWritten`;
// the caller renames it into place. A size of 0 is the smallest floppy that
// holds the disk. False with the reason (nothing left behind), notably when
// the files do not fit: how much too large the disk is, and the smallest
// floppy that holds it, if one does.
bool WriteFloppyImage(const std::string& diskDir, std::uint32_t kilobytes, const std::string& imagePath,
                      std::string& written, std::uint32_t& kilobytesWritten, std::string& error);

}  // namespace diskbuilder
