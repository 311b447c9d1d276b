// An emulated machine for the fuzz targets that read through DOS's
// services: drives A and C are two empty folders of a temporary directory
// made once per process under TMPDIR (and removed at its exit), the console is headless
// and pauses take no time.
#pragma once

#include <filesystem>

namespace fuzz_machine {

struct Drives {
  std::filesystem::path Root;  // the temporary directory
  std::filesystem::path A;
  std::filesystem::path C;
};

// Made at the first call.
const Drives& TheDrives();

// Removes everything below a drive's folder.
void EmptyDrive(const std::filesystem::path& folder);

// Starts the machine (A and C mapped, C current) with a headless console
// whose keys end at once; Stop ends both again.
void Start();
void Stop();

}  // namespace fuzz_machine
