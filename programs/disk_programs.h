// The disk programs as files. starter, deployr and the machine's command
// interpreter command are each a small program of their own that runs the
// overlay beside it, DEPLOYR.OVL, which holds the three programs' code and
// everything they share (the platform, the installer, the extraction, the
// interpreter): that code goes onto a demo disk once instead of three times.
//
// The names are agreed here, and only here: the build reads them from this
// file (cmake/disk_programs.cmake), and the stubs, the overlay, mkdemodisk
// and the tests take them from it. This header is plain constants, so that
// a stub, which links nothing but the C library, can include it.
#pragma once

namespace disk_programs {

// The overlay: an 8.3 name in upper case, as a FAT floppy keeps it and an
// image drive brings it in; a stub finds it beside itself in any case.
inline constexpr char kOverlayFile[] = "DEPLOYR.OVL";

// The programs, by the names of their files (a program's name is also the
// identity that its stub hands to the overlay).
inline constexpr const char* kProgramFiles[] = {"starter", "deployr", "command"};

// Every file of the programs, as a disk carries them: the programs and the
// overlay that they run.
inline constexpr const char* kDiskFiles[] = {kProgramFiles[0], kProgramFiles[1], kProgramFiles[2], kOverlayFile};
static_assert(sizeof kDiskFiles / sizeof kDiskFiles[0] == sizeof kProgramFiles / sizeof kProgramFiles[0] + 1,
              "every program's file and the overlay");

// How a stub names its program to the overlay: the overlay's argument 1 is
// kProgramSwitch, the program's name, '/' and the version of the stub
// (a stub and an overlay of different versions refuse to run together).
inline constexpr char kProgramSwitch[] = "--disk-program=";

// Whether `name` is one of the programs (for the build's static checks).
constexpr bool IsProgramFile(const char* name) {
  for (const char* program : kProgramFiles) {
    int at = 0;
    while (program[at] != '\0' && program[at] == name[at]) ++at;
    if (program[at] == '\0' && name[at] == '\0') return true;
  }
  return false;
}

}  // namespace disk_programs
