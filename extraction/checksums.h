// The two member checksums: CRC-16 of the ARC layout and CRC-32 of the ZIP
// layout. Both are reflected and follow the one-lookup-per-byte table rule;
// they are computed 16 bytes at a time by slicing, or 64 (256 with 64-byte
// registers) at a time by carry-less multiplication where the processor has
// it, with the same results. The caller keeps the running value between blocks.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/ARC: reflected polynomial 0xA001, start 0, no final XOR. Returns
// the running value after the bytes; the high half of the result stays 0.
std::uint32_t Crc16Arc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// CRC-32 of the ZIP format: reflected polynomial 0xEDB88320. The caller
// starts with 0xFFFFFFFF and applies the final XOR 0xFFFFFFFF itself.
std::uint32_t Crc32Zip(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);
