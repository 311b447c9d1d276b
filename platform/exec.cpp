// Program execution in the same emulated machine: the child gets the
// effective drive map, the current drive and directories, and the screen;
// when it ends the parent takes back the screen and the directories (DOS
// keeps them machine-wide, so a child's change of directory stays).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_internal.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/machine.h"
#include "platform/machine_state.h"

// Runs a program by finding its host file, then forking and calling execve on it. State travels
// through two temporary files, whose names the child gets in DOS_MACHINE_STATE and DOS_HANDOVER.
// The machine state is saved before the fork and loaded back only after a run that ended in kOk,
// while the console is suspended before the fork and resumed whether or not the child started.
extern char** environ;

namespace dos {
namespace {

// Every byte up to and including the space separates words, so tabs do too, and a run of
// separators yields no empty word. Quotes mean nothing here: "a b" in quotes still becomes two
// words. The cast keeps bytes from 0x80 up inside words where char is signed and they would
// compare as negative.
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

// mkstemp creates the file and writes its real name over the X's in pattern; only that name is
// kept. An empty result means failure, and removing the file is left to the caller.
std::string TemporaryFile(const char* kind) {
  std::string pattern = std::string("/tmp/deployr-") + kind + "-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return "";
  ::close(fd);
  return pattern;
}

// The host file of a DOS program path, or a DOS error.
int ProgramFile(std::string_view program, std::string& hostPath) {
  File file;
  if (const int error = OpenFile(program, Access::Read, file)) return error;
  // The handle's host descriptor names the file; find its path through /proc.
  const machine::OpenFile& open = machine::Machine().Files[static_cast<std::size_t>(file.Handle - machine::kFirstHandle)];
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", open.HostFd);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  // Closed only after readlink, as the /proc entry lasts no longer than the descriptor.
  CloseFile(file);
  if (length <= 0) return kFileNotFound;
  hostPath.assign(target, static_cast<std::size_t>(length));
  return kOk;
}

}  // namespace

int Execute(std::string_view program, std::string_view commandTail, int& exitCode) {
  exitCode = 0;
  std::string hostPath;
  if (const int error = ProgramFile(program, hostPath)) {
    // The machine's own interpreter, while no program takes its name.
    const machine::MachineConfig& config = machine::Config();
    const bool interpreter = config.DefaultComspec && dos_names::UpperAscii(program) == config.Comspec;
    if (!interpreter) return error;
    hostPath = machine::DefaultInterpreter();
  }
  struct stat info;
  if (::stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kFileNotFound;
  if ((info.st_mode & S_IXUSR) == 0) return kInvalidFormat;  // not a program this machine can load

  const std::string handover = TemporaryFile("screen");
  const std::string stateFile = TemporaryFile("state");
  if (handover.empty() || stateFile.empty()) return kNotEnoughMemory;
  machine::SaveState(stateFile);

  std::vector<std::string> arguments{hostPath};
  for (std::string& word : SplitTail(commandTail)) arguments.push_back(std::move(word));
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
  environment.push_back("DOS_HANDOVER=" + handover);
  environment.push_back("DOS_MACHINE_STATE=" + stateFile);
  // These pointers lead into the strings above, so neither vector of strings may change before
  // execve has used them.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  console::SuspendForChild(handover);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    console::ResumeAfterChild(handover);
    return kNotEnoughMemory;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int result = kOk;
  if (child < 0) {
    result = kNotEnoughMemory;
  } else {
    int execError = 0;
    // A successful exec closes the child's writing end, so the read returns 0 bytes; a whole int
    // arrives only when execve failed. This tells a failed start from a program that itself exits
    // with 127. The parent's own writing end must be closed first, or the read would never see the
    // end.
    const bool failed = ::read(report[0], &execError, sizeof execError) == static_cast<ssize_t>(sizeof execError);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (failed) {
      result = execError == ENOEXEC ? kInvalidFormat : execError == EACCES ? kAccessDenied : kFileNotFound;
    } else if (WIFEXITED(status)) {
      exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // A child ended by SIGTERM (15) gives 143.
      exitCode = (128 + WTERMSIG(status)) & 0xFF;
    }
  }
  ::close(report[0]);
  console::ResumeAfterChild(handover);
  if (result == kOk) machine::LoadState(stateFile);
  machine::ForgetDriveUsage();
  ::unlink(handover.c_str());
  ::unlink(stateFile.c_str());
  return result;
}

}  // namespace dos
