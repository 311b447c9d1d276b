// Program execution in the same emulated machine: the child gets the
// effective drive map, the current drive and directories, and the screen;
// when it ends the parent takes back the screen and the directories (DOS
// keeps them machine-wide, so a child's change of directory stays).
//
// The machine state and the screen travel through two hand-over channels
// (channel.h) that the child inherits as descriptors; their numbers are in
// DOS_MACHINE_STATE and DOS_HANDOVER. The child is started with posix_spawn
// from the program file that resolution found and holds open, so a link
// planted after the lookup cannot make it run anything else.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/channel.h"
#include "platform/console/console_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/inheritance.h"
#include "platform/dosbox/dosbox.h"
#include "platform/drives/host_drive.h"
#include "platform/machine/machine.h"
#include "platform/dos/machine_state.h"

extern char** environ;

namespace dos {
namespace {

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
  const int error = OpenProgram(program, image);
  if (error == kOk) return kOk;
  const machine::MachineConfig& config = machine::Config();
  const bool interpreter = config.DefaultComspec && dos_names::UpperAscii(program) == config.Comspec;
  if (!interpreter) return error;
  image = ProgramImage{};
  image.HostPath = machine::DefaultInterpreter();
  struct stat info;
  if (::stat(image.HostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kFileNotFound;
  return (info.st_mode & S_IXUSR) != 0 ? kOk : kInvalidFormat;
}

// The parent's environment without the machine's own settings, then the
// child's drive map and channels.
std::vector<std::string> ChildEnvironment(int stateFd, int screenFd) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("DOS_DRIVES=", 0) == 0 || text.rfind("DOS_HANDOVER=", 0) == 0 ||
        text.rfind("DOS_MACHINE_STATE=", 0) == 0) {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back("DOS_DRIVES=" + machine::FormatDriveMap(machine::Config()));
  environment.push_back("DOS_HANDOVER=" + std::to_string(screenFd));
  environment.push_back("DOS_MACHINE_STATE=" + std::to_string(stateFd));
  return environment;
}

// Starts the program with the channels as inherited descriptors; a host
// error number, or 0 with the child's id.
int Spawn(const ProgramImage& image, std::vector<std::string>& arguments, std::vector<std::string>& environment,
          int stateFd, int screenFd, pid_t& child) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  // A descriptor duplicated onto itself loses its close-on-exec flag.
  ::posix_spawn_file_actions_adddup2(&actions, stateFd, stateFd);
  ::posix_spawn_file_actions_adddup2(&actions, screenFd, screenFd);
  // The standard handles' files, at the numbers the state names.
  for (const int fd : InheritedDescriptors()) ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
  // The program file held open (which a script's interpreter reads again
  // through its /proc entry); its host path is only the child's argv[0].
  std::string executable = image.HostPath;
  if (image.Fd.Fd >= 0) {
    ::posix_spawn_file_actions_adddup2(&actions, image.Fd.Fd, image.Fd.Fd);
    executable = "/proc/self/fd/" + std::to_string(image.Fd.Fd);
  }
  std::vector<char*> argv = ArgumentPointers(arguments);
  std::vector<char*> envp = ArgumentPointers(environment);
  const int error = ::posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return error;
}

int WaitForChild(pid_t child, int& exitCode) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return kGeneralFailure;
  }
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exitCode = (128 + WTERMSIG(status)) & 0xFF;
  }
  return kOk;
}

// Runs a host program in this machine and waits for it.
int RunProgram(const ProgramImage& image, std::string_view commandTail, int& exitCode) {
  const UniqueFd stateFd(channel::CreateChannel());
  const UniqueFd screenFd(channel::CreateChannel());
  if (stateFd.Fd < 0 || screenFd.Fd < 0 || !machine::SaveState(stateFd.Fd)) return kNotEnoughMemory;

  std::vector<std::string> arguments{image.HostPath};
  for (std::string& word : SplitTail(commandTail)) arguments.push_back(std::move(word));
  std::vector<std::string> environment = ChildEnvironment(stateFd.Fd, screenFd.Fd);

  console::SuspendForChild(screenFd.Fd);
  pid_t child = -1;
  const int spawnError = Spawn(image, arguments, environment, stateFd.Fd, screenFd.Fd, child);
  const int result = spawnError != 0 ? host_drive::DosError(spawnError) : WaitForChild(child, exitCode);
  console::ResumeAfterChild(screenFd.Fd);
  if (result == kOk) machine::LoadState(stateFd.Fd);
  machine::ForgetDriveUsage();
  return result;
}

}  // namespace

std::vector<char*> ArgumentPointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int Execute(std::string_view program, std::string_view commandTail, int& exitCode) {
  exitCode = 0;
  if (dosbox::IsDosProgram(program)) return dosbox::RunDosProgram(program, commandTail, exitCode);
  ProgramImage image;
  if (const int error = FindProgram(program, image)) return error;
  // The program's file is known from here on; it runs as a host program.
  return RunProgram(image, commandTail, exitCode);
}

}  // namespace dos
