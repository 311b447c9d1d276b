/*
 * Serves single-byte reads and writes from a sparse store in the machine state, except for four
 * bytes that come from the console's live type-ahead pointers. Both directions make the address
 * linear, test for those four bytes, and only then check the installed size. Pokes to the four
 * never reach the store.
 */
#include "platform/console/bios.h"

#include "platform/console/console_internal.h"
#include "platform/dos/machine_state.h"

namespace bios {
namespace {


// 0040:001A gives 0x400 + 0x1A = 0x41A, and 0000:041A gives the same, so later tests hold however
// a program splits the address.
std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
  return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

// The head pointer's two bytes and the tail pointer's two bytes.
bool IsKeyboardPointer(std::uint32_t address) {
  return address >= Linear(kDataSegment, kKeyboardHead) && address < Linear(kDataSegment, kKeyboardTail) + 2;
}

bool Installed(std::uint32_t address) { return address < machine::Machine().Config.MemoryKb * 1024u; }

}  // namespace

std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) {
  const std::uint32_t address = Linear(segment, offset);
  if (IsKeyboardPointer(address)) {
    console::PollTypeAhead();
    // 0 and 1 are the head's low and high bytes, 2 and 3 the tail's: 0x41D gives 3, the tail's
    // high byte.
    const std::uint32_t which = address - Linear(kDataSegment, kKeyboardHead);
    const std::uint16_t pointer = which < 2 ? console::TypeAheadHead() : console::TypeAheadTail();
    return static_cast<std::uint8_t>((which % 2) == 0 ? pointer & 0xFF : pointer >> 8);
  }
  if (!Installed(address)) return 0xFF;  // no memory answers there
  const auto& memory = machine::Machine().Memory;
  // A lookup adds no entry; a byte without one reads as 0.
  const auto found = memory.find(address);
  return found == memory.end() ? 0 : found->second;
}

void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  const std::uint32_t address = Linear(segment, offset);
  if (IsKeyboardPointer(address)) {
    const std::uint32_t which = address - Linear(kDataSegment, kKeyboardHead);
    if (which < 2) {
      const std::uint16_t head = console::TypeAheadHead();
      // The other half is kept: head 0x001E with 0x22 poked at 0x41A becomes 0x0022.
      const std::uint16_t updated = which == 0 ? static_cast<std::uint16_t>((head & 0xFF00) | value)
                                               : static_cast<std::uint16_t>((head & 0x00FF) | (value << 8));
      console::SetTypeAheadHead(updated);
    }
    return;  // the tail belongs to the keyboard handler
  }
  if (!Installed(address)) return;
  machine::Machine().Memory[address] = value;
}

}  // namespace bios
