// The checksums' three paths, for the tests that compare them: the plain
// rule (one table lookup per byte), slicing by 16 bytes (16 tables, one
// lookup per byte but 16 bytes independent of each other), and folding by
// carry-less multiplication where the processor has it, 64 bytes at a time
// or, with 64-byte registers, 256. Crc16Arc and
// Crc32Zip choose among them; all three give the same value for every
// length, alignment and running value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace checksums {

std::uint32_t Crc16ArcPlain(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);
std::uint32_t Crc32ZipPlain(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

std::uint32_t Crc16ArcSliced(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);
std::uint32_t Crc32ZipSliced(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// Whether this processor multiplies without carries (x86-64 PCLMULQDQ);
// false on every other processor, where the folded paths are not built.
bool CanFold();

// Pre: CanFold(). Fold 64 bytes at a time, the rest by slicing.
std::uint32_t Crc16ArcFolded(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);
std::uint32_t Crc32ZipFolded(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// Whether it also multiplies four pairs at once in 64-byte registers
// (AVX-512 with VPCLMULQDQ).
bool CanFoldWide();

// Pre: CanFoldWide(). Fold 256 bytes at a time, then as the folded paths.
std::uint32_t Crc16ArcFoldedWide(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);
std::uint32_t Crc32ZipFoldedWide(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

}  // namespace checksums
