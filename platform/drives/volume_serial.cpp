/*
 * Finds the 32-bit serial number for a volume. For an image, FromImage reads the first sector and
 * FromBootSector checks and decodes it; for a host directory, FromDirectory computes a number from
 * the path text without touching the disk.
 */
#include "platform/drives/volume_serial.h"

#include <fcntl.h>
#include <unistd.h>

namespace volume_serial {
namespace {

constexpr std::size_t kSectorBytes = 512;
constexpr std::size_t kSectorsPerFat = 0x16;     // 16 bits; 0 on FAT32
constexpr std::size_t kSignature16 = 0x26;       // FAT12 and FAT16: the extended block's signature
constexpr std::size_t kSignature32 = 0x42;       // FAT32
constexpr std::uint8_t kExtendedBlock = 0x29;    // a block with the serial, label and type
constexpr std::uint8_t kOldExtendedBlock = 0x28;  // the serial alone
constexpr std::uint32_t kFnvOffset = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

// Widening each byte first matters: a plain byte would be promoted to a signed int, which a shift
// by 24 can overflow. The bytes F2 5C 75 01 give 0x01755CF2, shown as 0175-5CF2.
std::uint32_t Little32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

}  // namespace

bool FromBootSector(const std::uint8_t* sector, std::size_t size, std::uint32_t& serial) {
  // The size test comes first, as it makes the fixed offsets below valid.
  if (size < kSectorBytes || sector[510] != 0x55 || sector[511] != 0xAA) return false;
  // FAT32 keeps its extended block further on, so the signature's place depends on the type. The
  // serial follows directly after the signature in both.
  const bool fat32 = sector[kSectorsPerFat] == 0 && sector[kSectorsPerFat + 1] == 0;
  const std::size_t signature = fat32 ? kSignature32 : kSignature16;
  if (sector[signature] != kExtendedBlock && sector[signature] != kOldExtendedBlock) return false;
  serial = Little32(sector + signature + 1);
  return true;
}

bool FromImage(const std::string& imagePath, std::uint32_t& serial) {
  const int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::uint8_t sector[kSectorBytes] = {};
  const ssize_t got = ::pread(fd, sector, sizeof sector, 0);
  ::close(fd);
  // An image shorter than one sector fails here, as does a read error, where `got` is -1.
  return got == static_cast<ssize_t>(sizeof sector) && FromBootSector(sector, sizeof sector, serial);
}

std::uint32_t FromDirectory(const std::string& hostDir) {
  std::uint32_t hash = kFnvOffset;
  for (const char c : hostDir) {
    // The cast keeps bytes above 0x7F from being sign-extended where char is signed, which would
    // change the upper 24 bits too. The path is hashed as given, so "/a" and "/a/" differ.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

}  // namespace volume_serial
