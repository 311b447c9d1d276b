// DOSBox (Debian package dosbox) run headless for tests: SDL's dummy video
// and audio drivers, DOSBox's settings kept in a HOME of its own, the given
// host directories (or disk images) mounted, the autoexec's commands run,
// then its end.
// What a DOS command shows is captured by redirection ("> C:\OUT.TXT").
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The dosbox program on PATH; "" when it is not installed.
std::string FindDosBox();

// Why DOSBox's sandbox cannot be made here ("" when it can), by the
// platform's own check.
std::string SandboxRefusal();

// The settings under which the machine's programs run DOS programs here:
// none where the sandbox can be made; else DOS_DOSBOX_UNCONFINED=1, so
// that what DOSBox does for them is still tested (the sandbox's own tests
// then check its refusal).
std::vector<std::string> DosBoxSettings();

struct DosBoxMount {
  char Letter;
  std::string HostDir;  // a host directory, or with Image a disk image file
  bool Floppy = false;
  bool Image = false;   // mounted with imgmount
};

// Runs the commands in DOSBox with the directories mounted; false when it
// did not end by itself within the time limit (it is then killed).
bool RunInDosBox(const std::string& dosbox, const std::vector<DosBoxMount>& mounts,
                 const std::vector<std::string>& commands, int timeoutSeconds = 60);

}  // namespace testing_support
