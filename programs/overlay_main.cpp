// The overlay, DEPLOYR.OVL: the three disk programs in one file, run by
// their stubs (programs/stub.cpp) beside it. Argument 1 names the program
// and the stub's version ("--disk-program=deployr/1.0.0"); it is taken out,
// and the program's main runs with the stub's own argument 0 and the
// arguments after it, under the program's name, as if it had been started
// itself.
//
// Started otherwise (by hand, or by a stub of another version), the overlay
// says so in one line on standard error and ends with exit code 1.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "programs/disk_programs.h"
#include "programs/program_mains.h"

namespace {

struct DiskProgram {
  const char* Name;
  int (*Main)(int argc, char** argv);
};

// The programs, in the order of disk_programs::kProgramFiles.
constexpr DiskProgram kDiskPrograms[] = {
    {"starter", StarterMain},
    {"deployr", DeployrMain},
    {"command", CommandMain},
};

constexpr bool AgreesWithTheFiles() {
  if (std::size(kDiskPrograms) != std::size(disk_programs::kProgramFiles)) return false;
  for (std::size_t k = 0; k < std::size(kDiskPrograms); ++k) {
    if (std::string_view(kDiskPrograms[k].Name) != disk_programs::kProgramFiles[k]) return false;
  }
  return true;
}
static_assert(AgreesWithTheFiles(), "every disk program has its main here, under the name of its file");

const DiskProgram* Find(std::string_view name) {
  for (const DiskProgram& program : kDiskPrograms) {
    if (std::string_view(program.Name) == name) return &program;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = argc > 0 && argv[0] != nullptr ? argv[0] : disk_programs::kOverlayFile;
  std::string_view chosen = argc > 1 ? argv[1] : "";
  const std::string_view prefix = disk_programs::kProgramSwitch;
  const DiskProgram* program = nullptr;
  std::string_view version;
  if (chosen.substr(0, prefix.size()) == prefix) {
    chosen.remove_prefix(prefix.size());
    const std::size_t slash = chosen.find('/');
    if (slash != std::string_view::npos) {
      program = Find(chosen.substr(0, slash));
      version = chosen.substr(slash + 1);
    }
  }
  if (program == nullptr) {
    std::fprintf(stderr, "%s: the code of starter, deployr and command, which run it from beside it: run one of them\n",
                 self);
    return 1;
  }
  if (version != DEPLOYR_VERSION) {
    std::fprintf(stderr, "%s: %s beside it is of version %s, the program of version %.*s\n", self,
                 disk_programs::kOverlayFile, DEPLOYR_VERSION, static_cast<int>(version.size()), version.data());
    return 1;
  }
  // The process keeps the program's name (what ps shows and pkill finds),
  // which the kernel took from the overlay's file.
  ::prctl(PR_SET_NAME, program->Name);
  // argv[1] out, the list's closing null pointer moved with the rest.
  std::memmove(argv + 1, argv + 2, static_cast<std::size_t>(argc - 1) * sizeof(char*));
  return program->Main(argc - 1, argv);
}
