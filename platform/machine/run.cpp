#include "platform/machine/run.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/console_internal.h"
#include "platform/dos/machine_state.h"
#include "platform/end_signals.h"
#include "platform/machine/image_run.h"
#include "platform/machine/machine.h"

namespace runtime {
namespace {

bool consoleStarted = false;

constexpr const char kMachineHelp[] =
    "\n"
    "The emulated machine comes from the environment variables DOS_DRIVES,\n"
    "DOS_PATH, DOS_COMSPEC, DOS_VERSION, DOS_MEMORY, DOS_HEAP, DOS_FAST,\n"
    "DOS_SCREEN, DOS_DOSBOX, DOS_DOSBOX_UNCONFINED and TMPDIR (see the\n"
    "README). A malformed value, or a TMPDIR that cannot serve the run, is\n"
    "refused before the program starts, with exit code 1. A file or console\n"
    "error that the program does not test itself ends it with\n"
    "\"Runtime error N at PLACE.\" on the screen and exit code N; after the\n"
    "run, the outermost program writes on standard error one line that says\n"
    "what N means and the drive or file it was about. SIGTERM, SIGHUP (also\n"
    "a closed terminal), SIGQUIT and SIGINT (Ctrl+C, which the command\n"
    "interpreter takes over) end every program of the machine with its last\n"
    "screen kept and the terminal restored: exit code 128 + the signal's\n"
    "number.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Both count only as the first argument given from the host; a program\n"
    "started by another program of the machine takes them as DOS arguments.\n";

std::string ProgramName(int argc, char** argv) {
  const std::string path = argc > 0 && argv[0] != nullptr ? argv[0] : "program";
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The host's --help and --version, answered before the machine starts;
// false when the program is to run.
bool AnswerHostOption(int argc, char** argv, const ProgramHelp& help) {
  if (argc < 2 || std::getenv("DOS_HANDOVER") != nullptr) return false;
  const std::string_view option = argv[1];
  const std::string name = ProgramName(argc, argv);
  std::string text;
  if (option == "--version") {
    text = name + " (deployr) " DEPLOYR_VERSION "\n";
  } else if (option == "--help") {
    text = "Usage: " + (help.Usage.empty() ? name + " [ARGUMENTS]" : std::string(help.Usage)) + "\n";
    text += help.Text.empty() ? "A program of the emulated DOS machine.\n" : std::string(help.Text);
    text += kMachineHelp;
  } else {
    return false;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace

void Start(int argc, char** argv, const machine::MachineConfig& config) {
  end_signals::Install();
  // A program started by another ends with it, should that one be killed
  // outright: as by SIGTERM, so that it ends as every program ends.
  if (config.StateFd >= 0) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  machine::StartMachine(config, argc, argv);
  console::ConsoleSettings settings;
  settings.Fast = config.Fast;
  settings.ScreenFile = config.ScreenFile;
  if (config.HandoverFd >= 0) {
    // This program's own children get channels of their own.
    ::fcntl(config.HandoverFd, F_SETFD, FD_CLOEXEC);
    settings.HandoverFd = config.HandoverFd;
    settings.Nested = true;
  }
  console::StartConsole(settings);
  consoleStarted = true;
}

void Stop() {
  machine::StopMachine();
  if (consoleStarted) console::StopConsole();
  consoleStarted = false;
  end_signals::Remove();
}

namespace {

bool IsOutermost(const machine::MachineConfig& config) { return config.StateFd < 0 && config.HandoverFd < 0; }

// What the outermost program says on the host about its settings: a drive
// mapped to a directory that is not there, which DOS sees as not ready.
std::vector<std::string> SettingsNotes(const machine::MachineConfig& config) {
  std::vector<std::string> notes;
  if (!IsOutermost(config)) return notes;
  for (int i = 0; i < 26; ++i) {
    const machine::DriveMapping& drive = config.Drives[i];
    if (!drive.Mapped || !drive.ImagePath.empty()) continue;
    struct stat info {};
    const std::string name = "DOS_DRIVES: " + std::string(1, static_cast<char>('A' + i)) + ": " + drive.HostDir;
    if (::stat(drive.HostDir.c_str(), &info) != 0) {
      notes.push_back(name + " does not exist; the drive is not ready");
    } else if (!S_ISDIR(info.st_mode)) {
      notes.push_back(name + " is not a directory; the drive is not ready");
    }
  }
  return notes;
}

// The program in the machine as configured (Start, the program, Stop).
// Ends as the program did: with its exit code, or by the signal that ended
// it. The outermost program first writes on standard error, the terminal
// restored, what the run leaves to say.
int RunProgram(int argc, char** argv, const machine::MachineConfig& config, void (*program)()) {
  const std::vector<std::string> notes = SettingsNotes(config);
  Start(argc, argv, config);
  int exitCode = 0;
  try {
    program();
  } catch (const ProgramEnd& end) {
    exitCode = end.ExitCode;
  }
  Stop();
  if (IsOutermost(config)) {
    for (const std::string& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
    const std::string& errorLine = machine::Machine().ErrorLine;
    if (!errorLine.empty()) std::fprintf(stderr, "%s\n", errorLine.c_str());
    std::fflush(stderr);
  }
  if (const int signal = end_signals::Pending()) return end_signals::EndBy(signal);
  return exitCode & 0xFF;
}

}  // namespace

int Run(int argc, char** argv, void (*program)(), const ProgramHelp& help) {
  if (AnswerHostOption(argc, argv, help)) return 0;
  const char* name = argc > 0 ? argv[0] : "program";
  machine::MachineConfig config;
  std::string error;
  // TMPDIR is checked once, by the outermost program; its children share it.
  if (!machine::ReadMachineConfig(config, error) ||
      (config.HandoverFd < 0 && !machine::CheckTemporaryDirectory(config, error))) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return 1;
  }
  if (!image_drive::HasImages(config)) return RunProgram(argc, argv, config, program);
  return image_drive::RunWithImages(config, name, [&] { return RunProgram(argc, argv, config, program); });
}

}  // namespace runtime

namespace image_drive {

bool HasImages(const machine::MachineConfig& config) {
  for (const machine::DriveMapping& mapping : config.Drives) {
    if (mapping.Mapped && !mapping.ImagePath.empty()) return true;
  }
  return false;
}

}  // namespace image_drive
