#include "platform/dos/inheritance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/dos/machine_state.h"

namespace dos {
namespace {

using machine::Machine;
using OpenHandle = machine::OpenFile;

OpenHandle DeviceHandle(Device device) {
  OpenHandle entry;
  entry.InUse = true;
  entry.Device = device;
  entry.CanRead = true;
  entry.CanWrite = true;
  entry.DosPath = std::string(DeviceName(device));
  return entry;
}

// The console's three handles, then AUX and PRN, as DOS opens them.
constexpr Device kStandardDevices[machine::kFirstHandle] = {Device::Con, Device::Con, Device::Con, Device::Aux,
                                                            Device::Prn};

bool ReadFlag(std::istringstream& words, bool& flag) {
  int value = 0;
  if (!(words >> value) || (value != 0 && value != 1)) return false;
  flag = value == 1;
  return true;
}

// "N device NAME" or "N file FD DRIVE READ WRITE PROTECTED PATH".
bool TakeHandle(const std::string& rest) {
  std::istringstream words(rest);
  int handle = -1;
  std::string kind;
  if (!(words >> handle >> kind) || handle < 0 || handle >= machine::kFirstHandle) return true;
  OpenHandle entry;
  if (kind == "device") {
    std::string name;
    if (!(words >> name)) return true;
    const Device device = DeviceOfName(name);
    if (device != Device::None && DeviceName(device) == name) Machine().Standard[handle] = DeviceHandle(device);
    return true;
  }
  if (kind != "file") return true;
  int fd = -1;
  if (!(words >> fd >> entry.Drive) || fd < 0 || entry.Drive < 0 || entry.Drive >= 26) return true;
  if (!ReadFlag(words, entry.CanRead) || !ReadFlag(words, entry.CanWrite) || !ReadFlag(words, entry.WriteProtected)) {
    return true;
  }
  std::getline(words, entry.DosPath);
  if (!entry.DosPath.empty() && entry.DosPath.front() == ' ') entry.DosPath.erase(0, 1);
  // Only a descriptor this process holds on a regular file: never one the
  // line merely names.
  struct stat info;
  if (::fcntl(fd, F_GETFD) < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return true;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // this program's own children get it only when it hands it on
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  entry.InUse = true;
  entry.HostFd = fd;
  entry.Position = position < 0 ? 0 : static_cast<std::uint64_t>(position);
  Machine().Standard[handle] = entry;
  return true;
}

}  // namespace

void StartInheritance(const std::vector<std::string>& environment) {
  for (int handle = 0; handle < machine::kFirstHandle; ++handle) {
    Machine().Standard[handle] = DeviceHandle(kStandardDevices[handle]);
  }
  Machine().Environment = environment;
}

std::string InheritedStateLines() {
  std::ostringstream out;
  for (const std::string& entry : Machine().Environment) {
    if (entry.find_first_of("\r\n") == std::string::npos) out << "env " << entry << '\n';
  }
  for (int handle = 0; handle < machine::kFirstHandle; ++handle) {
    const OpenHandle& entry = Machine().Standard[handle];
    if (!entry.InUse) continue;
    if (entry.Device != Device::None) {
      out << "handle " << handle << " device " << DeviceName(entry.Device) << '\n';
    } else if (entry.DosPath.find_first_of("\r\n") == std::string::npos) {
      out << "handle " << handle << " file " << entry.HostFd << ' ' << entry.Drive << ' ' << int{entry.CanRead} << ' '
          << int{entry.CanWrite} << ' ' << int{entry.WriteProtected} << ' ' << entry.DosPath << '\n';
    }
  }
  return out.str();
}

std::vector<int> InheritedDescriptors() {
  std::vector<int> descriptors;
  for (const OpenHandle& entry : Machine().Standard) {
    if (entry.InUse && entry.HostFd >= 0) descriptors.push_back(entry.HostFd);
  }
  return descriptors;
}

bool TakeInheritedLine(std::string_view key, const std::string& rest) {
  if (key == "env") {
    if (rest.find('=') != std::string::npos && rest.front() != '=') Machine().Environment.push_back(rest);
    return true;
  }
  if (key == "handle") return TakeHandle(rest);
  return false;
}

void AfterChild() {
  for (OpenHandle& entry : Machine().Standard) {
    if (!entry.InUse || entry.HostFd < 0) continue;
    const off_t position = ::lseek(entry.HostFd, 0, SEEK_CUR);
    if (position >= 0) entry.Position = static_cast<std::uint64_t>(position);
  }
}

void AfterWriterOutside() {
  for (OpenHandle& entry : Machine().Standard) {
    if (!entry.InUse || entry.HostFd < 0 || !entry.CanWrite) continue;
    const off_t end = ::lseek(entry.HostFd, 0, SEEK_END);
    if (end >= 0) entry.Position = static_cast<std::uint64_t>(end);
  }
}

void CloseStandardHandles() {
  for (OpenHandle& entry : Machine().Standard) {
    if (entry.InUse && entry.HostFd >= 0) ::close(entry.HostFd);
    entry = OpenHandle{};
  }
}

}  // namespace dos
