// DOS's character devices: names that stand for a device in every
// directory of every drive and with any extension ("NUL", "C:\SUB\nul.txt",
// "CON.BAT"), so that no file of such a name is ever opened or made.
//
// - NUL: reads find the end at once, writes take everything.
// - CON: the console; writes are shown at the cursor (tabs to the next
//   multiple of eight columns), reads take a line typed with DOS's editing
//   keys and its CR LF. The console room installs what does this; until
//   it has, CON behaves as NUL.
// - PRN, LPT1-LPT3, AUX, COM1-COM4 and CLOCK$: the machine has no printer,
//   serial port or clock device, so a write fails with DOS's "write fault"
//   (29) and a read with "read fault" (30), as on a PC where nothing is
//   connected and the critical error is answered with Fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

enum class Device : std::uint8_t { None, Nul, Con, Prn, Aux, Lpt1, Lpt2, Lpt3, Com1, Com2, Com3, Com4, Clock };

// The device a name (the last part of a path, with or without extension)
// stands for; Device::None for a file's name.
Device DeviceOfName(std::string_view name);
// "NUL", "CON", ..., "CLOCK$"; "" for Device::None.
std::string_view DeviceName(Device device);

// What the console room gives the CON device.
struct ConsoleDevice {
  void (*Write)(std::string_view text) = nullptr;  // shows text at the cursor
  std::string (*ReadLine)() = nullptr;             // a line typed, without its end
};
void InstallConsoleDevice(const ConsoleDevice& console);

// A device's reads and writes, as ReadFile and WriteFile give them.
int ReadDevice(Device device, char* buffer, std::uint32_t count, std::uint32_t& got);
int WriteDevice(Device device, const char* buffer, std::uint32_t count, std::uint32_t& written);

}  // namespace dos
