// The emulated machine's state as the DOS services keep it: the settings it
// started with, the current drive and directories, open files and searches,
// the drives' roots, the memory written, the command line and the heap.
// For the platform's rooms, not for the programs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/devices.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/runtime_report.h"
#include "platform/drives/host_drive.h"
#include "platform/machine_config.h"

namespace machine {

struct OpenFile {
  bool InUse = false;
  dos::Device Device = dos::Device::None;  // a device (no host descriptor), or a file
  int HostFd = -1;
  std::string DosPath;  // the file's full DOS path ("C:\SUB\F.TXT"), as it was opened
  int Drive = 0;
  bool CanRead = false;
  bool CanWrite = false;
  bool WriteProtected = false;  // the host lets this process read the file but not write it
  // The host descriptor's offset as this program last moved it: the
  // descriptor is this handle's alone, so no other call moves it.
  std::uint64_t Position = 0;
  // Where the host blocks reserved ahead of a growing file end (0: none
  // reserved); a failed reservation stops further ones for the handle.
  std::int64_t ReservedTo = 0;
  bool ReserveFailed = false;
  bool Written = false;  // made or written through this handle: dated by DOS's clock when closed
  bool Dated = false;    // its date was set through this handle: kept when closed
};

struct Search {
  bool InUse = false;
  std::vector<dos::SearchRecord> Entries;  // what the search returns, in order
  std::size_t Next = 0;
};

struct State {
  bool Started = false;
  MachineConfig Config;
  dos_names::CurrentDirectories Current;
  OpenFile Standard[5];           // DOS's standard handles 0-4 (kFirstHandle of them)
  std::vector<OpenFile> Files;    // index = handle - kFirstHandle
  std::vector<std::string> Environment;  // the program's environment, "NAME=value" each
  std::int64_t ClockOffset = 0;   // milliseconds that DATE and TIME moved the clock by, for the run
  int Nesting = 0;                // programs of the machine around this one (0: the outermost)
  // Each drive's volume serial number, once known (an image's comes from
  // the outermost program, which has the image, through the hand-over).
  bool SerialKnown[26] = {};
  bool HasSerial[26] = {};
  std::uint32_t Serial[26] = {};
  std::vector<Search> Searches;
  host_drive::DriveRoot Roots[26];  // each drive's root directory, held open while in use
  std::int64_t DriveUsage[26];    // bytes of files on a sized drive; -1 = not yet counted
  std::map<std::uint32_t, std::uint8_t> Memory;  // conventional memory bytes written
  std::vector<std::string> Arguments;
  std::uint32_t HeapUsed = 0;
  int StateFd = -1;               // DOS_MACHINE_STATE of a nested program: the parent's channel
  // What the last DOS call worked on (a file, a drive, the keys), for the
  // run time's report in words (dos/runtime_report.h).
  runtime::ErrorSubject LastOperation;
  // The host's line of the run-time error that ended the program of this
  // machine that ended last (this one, or a child since this one started);
  // "" when that program ended otherwise. The outermost program writes it.
  std::string ErrorLine;
};

inline constexpr int kFirstHandle = 5;  // 0-4 are DOS's standard handles

State& Machine();
const MachineConfig& Config();

// Bytes in use on a sized drive changed outside this process (a child ran).
void ForgetDriveUsage();

}  // namespace machine
