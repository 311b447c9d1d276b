// Writes archives in the two member header layouts that the installer reads,
// from members that are already packed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PackedMember {
  std::string Name;
  // The installer's method number: 2, 10, 11 (ARC layout); 100, 101,
  // 106-109 (ZIP layout: ZIP method 0, 1 or 6 with flag bits 1 and 2).
  std::uint16_t Method = 2;
  std::vector<std::uint8_t> Packed;  // the compressed bytes
  std::uint32_t Crc = 0;             // CRC-16 (ARC layout) or CRC-32 (ZIP layout) of the expanded bytes
  std::uint32_t ExpandedSize = 0;
  std::uint16_t Date = 0;  // DOS packed date
  std::uint16_t Time = 0;  // DOS packed time
};

// ARC layout: a 29-byte header before each member, then the end marker 1A 00.
std::vector<std::uint8_t> WriteArcArchive(const std::vector<PackedMember>& members);

// ZIP layout: local headers with the data, a central directory and its end record.
std::vector<std::uint8_t> WriteZipArchive(const std::vector<PackedMember>& members);

// The same archives piece by piece, for members whose packed bytes are
// written on their own (`packedSize` of them after each header); member.Packed
// is not looked at.
std::vector<std::uint8_t> ArcMemberHeader(const PackedMember& member, std::uint32_t packedSize);
std::vector<std::uint8_t> ArcEndMarker();
std::vector<std::uint8_t> ZipLocalHeader(const PackedMember& member, std::uint32_t packedSize);
// The central directory and its end record, which begins at `directoryOffset`;
// packedSizes[k] and localOffsets[k] belong to members[k].
std::vector<std::uint8_t> ZipDirectory(const std::vector<PackedMember>& members,
                                       const std::vector<std::uint32_t>& packedSizes,
                                       const std::vector<std::uint32_t>& localOffsets, std::uint32_t directoryOffset);

// An "MZ" executable image of `imageSize` bytes (at least 28) in front of the
// archive, its header's page counts giving that size.
std::vector<std::uint8_t> BehindExecutableImage(const std::vector<std::uint8_t>& archive, std::uint32_t imageSize);
// The image's header; the rest of the image is zero bytes.
std::vector<std::uint8_t> ExecutableImageHeader(std::uint32_t imageSize);
inline constexpr std::uint32_t kImageHeaderSize = 28;  // the header's bytes, the smallest image

// DOS packed dates and times, as member headers hold them: the year from
// 1980 in bits 9-15, the month in 5-8, the day in 0-4; the hour in 11-15,
// the minute in 5-10, the second in 2-second steps in 0-4 (odd seconds round
// down). No range checks: callers clamp.
std::uint16_t PackDosDate(int year, int month, int day);
std::uint16_t PackDosTime(int hour, int minute, int second);

// The ZIP method and general purpose flags of an installer method number.
void ZipMethodAndFlags(std::uint16_t method, std::uint16_t& zipMethod, std::uint16_t& flags);
