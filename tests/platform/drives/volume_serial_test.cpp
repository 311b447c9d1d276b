// Volume serial numbers: a FAT boot sector's own (FAT12/16 and FAT32, the
// old and the new extended block, none), and a host directory's.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/drives/volume_serial.h"

namespace {

// A boot sector with its end marker; on FAT32 no 16-bit FAT size.
std::vector<std::uint8_t> BootSector(bool fat32, std::uint8_t signature, std::uint32_t serial) {
  std::vector<std::uint8_t> sector(512, 0);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  if (!fat32) sector[0x16] = 9;  // sectors per FAT
  const std::size_t at = fat32 ? 0x42 : 0x26;
  sector[at] = signature;
  for (int i = 0; i < 4; ++i) sector[at + 1 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  return sector;
}

TEST(VolumeSerial, TheBootSectorsOwn) {
  struct Case {
    const char* Name;
    std::vector<std::uint8_t> Sector;
    bool Has;
    std::uint32_t Serial;
  } cases[] = {
      {"FAT12/16, DOS 4's extended block", BootSector(false, 0x29, 0x1A2B3C4D), true, 0x1A2B3C4D},
      {"the older block with the serial alone", BootSector(false, 0x28, 0x00000001), true, 0x00000001},
      {"FAT32", BootSector(true, 0x29, 0xDEADBEEF), true, 0xDEADBEEF},
      {"no extended block (before DOS 4)", BootSector(false, 0x00, 0x1A2B3C4D), false, 0},
      {"FAT32's block read where FAT16 keeps it", BootSector(true, 0x00, 0), false, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t serial = 0;
    EXPECT_EQ(volume_serial::FromBootSector(c.Sector.data(), c.Sector.size(), serial), c.Has) << c.Name;
    if (c.Has) {
      EXPECT_EQ(serial, c.Serial) << c.Name;
    }
  }
  std::vector<std::uint8_t> unmarked = BootSector(false, 0x29, 5);
  unmarked[511] = 0;
  std::uint32_t serial = 0;
  EXPECT_FALSE(volume_serial::FromBootSector(unmarked.data(), unmarked.size(), serial));  // no boot sector
  EXPECT_FALSE(volume_serial::FromBootSector(unmarked.data(), 100, serial));              // too short
  EXPECT_FALSE(volume_serial::FromImage("/nonexistent/disk.img", serial));
}

TEST(VolumeSerial, AHostDirectorysIsMadeFromItsPath) {
  EXPECT_EQ(volume_serial::FromDirectory("/home/user/harddisk"), volume_serial::FromDirectory("/home/user/harddisk"));
  EXPECT_NE(volume_serial::FromDirectory("/home/user/harddisk"), volume_serial::FromDirectory("/home/user/harddisk2"));
  EXPECT_EQ(volume_serial::FromDirectory(""), 2166136261u);  // FNV-1a's offset basis: nothing hashed
  EXPECT_EQ(volume_serial::FromDirectory("a"), 0xE40C292Cu);  // FNV-1a of "a"
}

}  // namespace
