// Volume serial numbers, as DIR and VOL show them ("1A2B-3C4D"): a FAT
// image's own, from its boot sector's extended parameter block (none when
// the image has no such block, as disks formatted before DOS 4 have not);
// a host directory's made from its path, so that the same directory always
// shows the same number.
#pragma once

#include <cstdint>
#include <string>

namespace volume_serial {

// The serial number in a FAT boot sector (the first 512 bytes of the
// image); false when it has none.
bool FromBootSector(const std::uint8_t* sector, std::size_t size, std::uint32_t& serial);
// The same read from an image file; false when it cannot be read or has none.
bool FromImage(const std::string& imagePath, std::uint32_t& serial);
// A host directory's: the 32-bit FNV-1a hash of its path.
std::uint32_t FromDirectory(const std::string& hostDir);

}  // namespace volume_serial
