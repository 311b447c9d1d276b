/*
 * Maps DOS device names to devices and carries out reads and writes on them. NUL reads as empty
 * and swallows what is written, CON goes through the callbacks that InstallConsoleDevice sets, and
 * the others fail with a read or write fault. The callbacks and the unread rest of an input line
 * are shared by all callers.
 */
#include "platform/dos/devices.h"

#include <algorithm>

#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"

namespace dos {
namespace {

struct DeviceEntry {
  Device Which;
  std::string_view Name;
};
constexpr DeviceEntry kDevices[] = {
    {Device::Nul, "NUL"},   {Device::Con, "CON"},   {Device::Prn, "PRN"},   {Device::Aux, "AUX"},
    {Device::Lpt1, "LPT1"}, {Device::Lpt2, "LPT2"}, {Device::Lpt3, "LPT3"}, {Device::Com1, "COM1"},
    {Device::Com2, "COM2"}, {Device::Com3, "COM3"}, {Device::Com4, "COM4"}, {Device::Clock, "CLOCK$"},
};

ConsoleDevice gConsole;
std::string gConsoleInput;  // what is left of the line a read of CON took

}  // namespace

Device DeviceOfName(std::string_view name) {
  // Only the part before the first dot counts, so nul.txt is the NUL device too.
  const std::string base = dos_names::UpperAscii(name.substr(0, name.find('.')));
  for (const DeviceEntry& entry : kDevices) {
    if (base == entry.Name) return entry.Which;
  }
  return Device::None;
}

std::string_view DeviceName(Device device) {
  for (const DeviceEntry& entry : kDevices) {
    if (device == entry.Which) return entry.Name;
  }
  return "";
}

void InstallConsoleDevice(const ConsoleDevice& console) {
  gConsole = console;
  gConsoleInput.clear();
}

int ReadDevice(Device device, char* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  switch (device) {
    case Device::Nul: return kOk;
    case Device::Con:
      if (count == 0 || gConsole.ReadLine == nullptr) return kOk;
      // A new line is asked for only when the last one is used up. With count 3 and the line DIR,
      // one read gets DIR and the next gets the carriage return and line feed.
      if (gConsoleInput.empty()) gConsoleInput = gConsole.ReadLine() + "\r\n";
      got = static_cast<std::uint32_t>(std::min<std::size_t>(count, gConsoleInput.size()));
      gConsoleInput.copy(buffer, got);
      gConsoleInput.erase(0, got);
      return kOk;
    default: return kReadFault;  // nothing is connected
  }
}

int WriteDevice(Device device, const char* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  switch (device) {
    case Device::Nul: written = count; return kOk;
    case Device::Con:
      if (gConsole.Write != nullptr) gConsole.Write(std::string_view(buffer, count));
      written = count;
      return kOk;
    default: return kWriteFault;  // nothing is connected
  }
}

}  // namespace dos
