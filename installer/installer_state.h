// The installer's program-wide values: created at start, alive until the
// program ends, never freed or reset. Every part of the installer may read
// them; the comment on each field says who writes it.
#pragma once

#include <cstdint>

#include "support/short_text.h"

struct InstallerState {
  bool DebugMode = false;          // main sequence: "debug" is argument 1 or 2
  std::uint16_t DosMajor = 0;      // main sequence: the DOS version as DOS reports it
  std::uint16_t DosMinor = 0;
  bool MemoryPresent = false;      // main sequence: the outcome of CheckMemory
  std::int8_t SourceDrive = 0;     // main sequence: 1 = A; below 1 means none
  std::int32_t RequiredMegabytes = 2;  // description file: units of 1,000,000 bytes
  ShortText DemoName;              // description file: base name of the demo
  ShortText PreferredDir;          // main sequence ("\" + DemoName), or a name the user types
  std::uint16_t DestDrive = 0;     // destination: 1 = A
  ShortText TargetDir;             // destination: "D:\NAME", at most 11 characters
  std::int16_t AuxiliaryResult = 0;  // main sequence: the auxiliary copier's result, 0 = success
};

// The one set of installer values.
extern InstallerState Installer;
