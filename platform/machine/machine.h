// The emulated machine's configuration and start-up, for the run time and
// for in-process tests. The programs' own code never needs this header.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"

namespace machine {

struct DriveMapping {
  bool Mapped = false;
  std::string HostDir;         // absolute host directory of the drive's root
  bool ReadOnly = false;       // a write-protected disk
  std::int64_t Capacity = -1;  // size=N: the disk's capacity in bytes; -1: the host's free space
  std::int64_t ClusterBytes = 0;  // cluster=N: files and directories take whole clusters of N bytes; 0: bytes
  // A disk image (image_drive.h): the image file, when the entry named one.
  // Once the image is brought in, HostDir is its working directory; until
  // then HostDir is empty, a drive that is not ready.
  std::string ImagePath;
};

struct MachineConfig {
  DriveMapping Drives[26];
  bool HasPath = false;  // DOS_PATH set
  std::string Path;
  bool HasComspec = false;  // COMSPEC set (DOS_COMSPEC, or the default interpreter)
  std::string Comspec;
  bool DefaultComspec = false;  // COMSPEC names the machine's own interpreter
  dos::Version Version{6, 22};
  std::uint32_t MemoryKb = 640;
  std::uint32_t Heap = 540000;
  bool Fast = false;
  std::string ScreenFile;
  int StateFd = -1;     // DOS_MACHINE_STATE: the machine state handed over by the parent program
  int HandoverFd = -1;  // DOS_HANDOVER: the screen handed over by the parent program
};

// Reads DOS_DRIVES, DOS_PATH, DOS_COMSPEC, DOS_VERSION, DOS_MEMORY,
// DOS_HEAP, DOS_FAST and DOS_SCREEN, and the hand-over channels
// DOS_MACHINE_STATE and DOS_HANDOVER that a parent program sets (descriptors
// of channel.h; anything else is malformed). False with a message for a
// malformed value.
bool ReadMachineConfig(MachineConfig& config, std::string& error);

// COMSPEC when DOS_COMSPEC is not set. While no program of that name exists
// on drive C, running it runs the machine's own command interpreter: the
// host program `command` beside the running program (the sample disk and
// every disk the builder writes carry it beside starter and deployr).
inline constexpr const char* kDefaultComspec = "C:\\COMMAND.COM";
// The host program of the machine's own command interpreter.
std::string DefaultInterpreter();

// Parses a DOS_DRIVES value into config.Drives (replacing all mappings; an
// empty value maps no drive). A letter given twice is malformed. An entry
// that names a regular file rather than a directory is a disk image. In a
// host path "%2C", "%3B" and "%25" stand for ",", ";" and "%".
bool ParseDriveMap(const std::string& text, MachineConfig& config, std::string& error);
// The effective drive map in DOS_DRIVES syntax (handed to child programs):
// an image drive appears as its working directory with the image's size;
// a "," ";" or "%" in a host path is written as its "%" form, so that the
// child maps every drive as its parent did.
std::string FormatDriveMap(const MachineConfig& config);

// Starts the DOS side of the machine (drives, current directories, memory,
// heap, command line). A program started by another continues its current
// drive and directories from the parent's state channel (config.StateFd).
void StartMachine(const MachineConfig& config, int argc, char** argv);
// Closes every file still open and writes the state back for the parent.
void StopMachine();

const MachineConfig& Config();

// Used by program execution: the state a child continues from, and back,
// through a channel (channel.h).
bool SaveState(int channelFd);
bool LoadState(int channelFd);

// Bytes in use on a sized drive changed outside this process (a child ran).
void ForgetDriveUsage();

}  // namespace machine
