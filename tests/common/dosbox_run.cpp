/*
 * Writes a DOSBox configuration into a temporary home, runs the emulator through the shell and
 * turns its exit status into a bool. The autoexec section holds the mounts first, then the
 * caller's commands, then an exit, so the commands find their drives in place. The rest looks for
 * the emulator on PATH and asks the platform's sandbox check which setting DOS programs need here.
 */
#include "tests/common/dosbox_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/dosbox/sandbox.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace testing_support {

std::string FindDosBox() {
  const char* path = std::getenv("PATH");
  std::stringstream entries(path == nullptr ? "/usr/bin" : path);
  for (std::string entry; std::getline(entries, entry, ':');) {
    const std::string candidate = entry + "/dosbox";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string SandboxRefusal() {
  dosbox::Sandbox sandbox;
  std::string reason;
  return dosbox::FindSandbox(sandbox, reason) ? "" : reason;
}

std::vector<std::string> DosBoxSettings() {
  // Checked on the first call and kept for the process.
  static const bool confined = SandboxRefusal().empty();
  if (confined) return {};
  return {"DOS_DOSBOX_UNCONFINED=1"};
}

bool RunInDosBox(const std::string& dosbox, const std::vector<DosBoxMount>& mounts,
                 const std::vector<std::string>& commands, int timeoutSeconds) {
  TempDir home;  // DOSBox keeps its own settings under HOME
  std::ofstream conf(home / "dosbox.conf");
  conf << "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[mixer]\nnosound=true\n[autoexec]\n";
  for (const DosBoxMount& mount : mounts) {
    conf << (mount.Image ? "imgmount " : "mount ") << mount.Letter << " \"" << mount.HostDir << "\""
         << (mount.Floppy ? " -t floppy" : "") << "\n";
  }
  for (const std::string& command : commands) conf << command << "\n";
  conf << "exit\n";
  // Closed before the run, since text still in the stream's buffer would be missing from the file
  // DOSBox reads.
  conf.close();
  // DOSBox does not end at SIGTERM: the time limit kills it.
  const std::string run = "HOME=" + ShellQuote(home.Path) + " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -s KILL " +
                          std::to_string(timeoutSeconds) + " " + ShellQuote(dosbox) + " -conf " +
                          ShellQuote(home / "dosbox.conf") + " > " + ShellQuote(home / "log") + " 2>&1";
  const int status = std::system(run.c_str());
  // A kill at the time limit and a nonzero exit of DOSBox both give false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testing_support
