// The emulated PC's memory as the programs may address it directly: the
// conventional memory (as much as DOS_MEMORY gives; beyond it reads 0xFF
// and writes are lost, as on a machine without memory there) and the BIOS
// data area's keyboard type-ahead pointers at 0040:001A (head) and
// 0040:001C (tail). Reading the tail collects the keys waiting at the
// terminal into the type-ahead buffer; writing the head's low byte with the
// tail's value empties it.
#pragma once

#include <cstdint>

namespace bios {

// The BIOS data area and its keyboard type-ahead pointers.
inline constexpr std::uint16_t kDataSegment = 0x40;
inline constexpr std::uint16_t kKeyboardHead = 0x1A;
inline constexpr std::uint16_t kKeyboardTail = 0x1C;

std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset);
void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);

}  // namespace bios
