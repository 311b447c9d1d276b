// The emulated machine's settings as plain data: the drive map and the
// values of DOS_PATH, DOS_COMSPEC, DOS_VERSION, DOS_MEMORY, DOS_HEAP,
// DOS_FAST, DOS_SCREEN, DOS_DOSBOX_UNCONFINED and the hand-over channels. The machine room reads
// them from the environment (machine/machine.h) and hands them to the rooms
// below, which each read their part (the DOS services their drives and
// values, the image backend its drives to bring in); so the record sits at
// the bottom of the platform, with no functions of its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos_codes.h"

namespace machine {

struct DriveMapping {
  bool Mapped = false;
  std::string HostDir;         // absolute host directory of the drive's root
  bool ReadOnly = false;       // a write-protected disk
  std::int64_t Capacity = -1;  // size=N: the disk's capacity in bytes; -1: the host's free space
  std::int64_t ClusterBytes = 0;  // cluster=N: files and directories take whole clusters of N bytes; 0: bytes
  // A disk image (drives/image_drive.h): the image file, when the entry named one.
  // Once the image is brought in, HostDir is its working directory; until
  // then HostDir is empty, a drive that is not ready.
  std::string ImagePath;
  // label=TEXT: the drive's volume label (UTF-8, at most 11 characters of
  // code page 437), which a directory search with the volume attribute
  // finds in the root, as DOS finds it; an image's own label is taken from
  // the image. Empty: no label.
  std::string Label;
  // serial=XXXXXXXX (8 hexadecimal digits) or serial=none: the Volume
  // Serial Number that DIR and VOL show. An image's is its boot sector's,
  // carried here once it is brought in, so that a program run again on its
  // working directory shows it too. Empty: a host directory's own (made
  // from its path).
  std::string Serial;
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
  bool DosBoxUnconfined = false;  // DOS_DOSBOX_UNCONFINED=1: DOSBox runs without its sandbox
  int StateFd = -1;     // DOS_MACHINE_STATE: the machine state handed over by the parent program
  int HandoverFd = -1;  // DOS_HANDOVER: the screen handed over by the parent program
};

}  // namespace machine
