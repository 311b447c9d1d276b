// Program execution in the same emulated machine, the runner behind
// dos::Execute: a DOS program goes to DOSBox (dosbox/dosbox.h), whichever
// program of the machine starts it; any other program is a host
// program of the machine, and the child gets the effective drive map, the
// current drive and directories, and the screen; when it ends the parent
// takes back the screen and the directories (DOS keeps them machine-wide,
// so a child's change of directory stays).
//
// The machine state and the screen travel through two hand-over channels
// (dos/channel.h) that the child inherits as descriptors; their numbers are in
// DOS_MACHINE_STATE and DOS_HANDOVER. The child is started (host_process.h)
// from the program file that resolution found and holds open, so a link
// planted after the lookup cannot make it run anything else.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos/channel.h"
#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/inheritance.h"
#include "platform/dosbox/dosbox.h"
#include "platform/drives/host_drive.h"
#include "platform/machine/machine.h"
#include "platform/dos/machine_state.h"
#include "platform/host_process.h"

namespace machine {
namespace {

using dos::ProgramImage;
using host_drive::UniqueFd;

std::vector<std::string> SplitTail(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  for (char c : tail) {
    if (static_cast<unsigned char>(c) <= ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// The program of a DOS path, or the machine's own interpreter while no
// program takes COMSPEC's default name.
int FindProgram(std::string_view program, ProgramImage& image) {
  const int error = dos::OpenProgram(program, image);
  if (error == dos::kOk) return dos::kOk;
  const MachineConfig& config = Config();
  const bool interpreter = config.DefaultComspec && dos_names::UpperAscii(program) == config.Comspec;
  if (!interpreter) return error;
  image = ProgramImage{};
  image.HostPath = DefaultInterpreter();
  struct stat info;
  if (::stat(image.HostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return dos::kFileNotFound;
  return (info.st_mode & S_IXUSR) != 0 ? dos::kOk : dos::kInvalidFormat;
}

// The parent's environment without the machine's own settings, then the
// child's drive map and channels.
std::vector<std::string> ChildEnvironment(int stateFd, int screenFd) {
  std::vector<std::string> environment;
  for (std::string& text : host_process::CurrentEnvironment()) {
    if (text.rfind("DOS_DRIVES=", 0) == 0 || text.rfind("DOS_HANDOVER=", 0) == 0 ||
        text.rfind("DOS_MACHINE_STATE=", 0) == 0) {
      continue;
    }
    environment.push_back(std::move(text));
  }
  environment.push_back("DOS_DRIVES=" + FormatDriveMap(Config()));
  environment.push_back("DOS_HANDOVER=" + std::to_string(screenFd));
  environment.push_back("DOS_MACHINE_STATE=" + std::to_string(stateFd));
  return environment;
}

// The program with its arguments, and the channels as inherited
// descriptors; it stays in the machine's process group, on the terminal.
host_process::Launch ChildLaunch(const ProgramImage& image, std::string_view commandTail, int stateFd,
                                 int screenFd) {
  host_process::Launch launch;
  launch.Program = image.HostPath;
  launch.Arguments = {image.HostPath};
  for (std::string& word : SplitTail(commandTail)) launch.Arguments.push_back(std::move(word));
  launch.Environment = ChildEnvironment(stateFd, screenFd);
  launch.KeepOpen = {stateFd, screenFd};
  // A program of the machine ends by itself at a signal passed on.
  launch.EndsByItself = true;
  // The standard handles' files, at the numbers the state names.
  for (const int fd : dos::InheritedDescriptors()) launch.KeepOpen.push_back(fd);
  // The program file held open (which a script's interpreter reads again
  // through its /proc entry); its host path is only the child's argv[0].
  if (image.Fd.Fd >= 0) {
    launch.KeepOpen.push_back(image.Fd.Fd);
    launch.Program = "/proc/self/fd/" + std::to_string(image.Fd.Fd);
  }
  return launch;
}

// The DOS error of a run, and the child's exit code: its status, or 128
// and the number of the signal that ended it.
int Outcome(const host_process::Result& ran, int& exitCode) {
  if (!ran.Started()) return host_drive::DosError(ran.StartError);
  if (ran.WaitError != 0) return dos::kGeneralFailure;
  if (ran.Exited) {
    exitCode = ran.ExitCode;
  } else if (ran.Signal != 0) {
    exitCode = (128 + ran.Signal) & 0xFF;
  }
  return dos::kOk;
}

// How many programs of the machine may run one inside another. DOS's limit
// is its memory, which every program started takes some of (a batch file
// that runs COMMAND /C on itself ends with "Program too big to fit in
// memory" after a hundred levels or so); each of ours is a host process of
// a few megabytes, so the chain stops at 32, far past what a demo disk's
// programs nest (starter, the interpreter, deployr).
constexpr int kDeepestNesting = 32;

// Runs a host program in this machine and waits for it.
int RunProgram(const ProgramImage& image, std::string_view commandTail, int& exitCode) {
  if (Machine().Nesting + 1 >= kDeepestNesting) return dos::kNotEnoughMemory;
  const UniqueFd stateFd(channel::CreateChannel());
  const UniqueFd screenFd(channel::CreateChannel());
  if (stateFd.Fd < 0 || screenFd.Fd < 0 || !SaveState(stateFd.Fd)) return dos::kNotEnoughMemory;
  const host_process::Launch launch = ChildLaunch(image, commandTail, stateFd.Fd, screenFd.Fd);

  console::SuspendForChild(screenFd.Fd);
  const int result = Outcome(host_process::RunAndWait(launch), exitCode);
  console::ResumeAfterChild(screenFd.Fd);
  if (result == dos::kOk) {
    // The child's run-time error, if one ended it, is the machine's latest.
    Machine().ErrorLine.clear();
    LoadState(stateFd.Fd);
  }
  ForgetDriveUsage();
  return result;
}

}  // namespace

int ExecuteInMachine(std::string_view program, std::string_view commandTail, int& exitCode) {
  exitCode = 0;
  if (dosbox::IsDosProgram(program)) return dosbox::RunDosProgram(program, commandTail, exitCode);
  ProgramImage image;
  if (const int error = FindProgram(program, image)) return error;
  // The program's file is known from here on; it runs as a host program.
  return RunProgram(image, commandTail, exitCode);
}

}  // namespace machine
