// DOS programs in DOSBox (see dosbox.h). DOSBox is started with a settings
// file of our own, in which the autoexec mounts a scratch host directory at
// a drive letter the machine does not use and runs RUN.BAT from there:
// RUN.BAT mounts the machine's drives, sets the environment, the current
// directories and drive, runs the program with its redirections (through
// START.COM, which hands it its command tail as given) and writes
// its exit code to EXIT.TXT (headless, output on the console is redirected
// to OUTPUT.TXT). The exit code is found
// by "if errorlevel N" for every N in turn, as DOSBox's interpreter has no
// other way to tell it; an autoexec cannot hold that many lines, a batch
// file can. The scratch directory is the exchange directory in TMPDIR
// (deployr-dosbox-XXXXXX), removed however the run ends; in the sandbox
// (sandbox.h) DOSBox finds it and the drives at paths of the sandbox's own.
#include "platform/dosbox/dosbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/channel.h"
#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/inheritance.h"
#include "platform/drives/host_drive.h"
#include "platform/dos/machine_state.h"
#include "platform/dosbox/sandbox.h"
#include "platform/end_signals.h"
#include "platform/host_process.h"

namespace dosbox {
namespace {

using machine::Machine;

constexpr int kNotRun = 1;            // exit code when the program could not be run
constexpr int kHighestExitCode = 255;
constexpr int kFloppies = 2;          // A and B

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

bool Headless() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return driver != nullptr && std::string_view(driver) == "dummy";
}

bool HaveDisplay() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("SDL_VIDEODRIVER"); }

bool IsProgramFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Whether DOSBox runs without its sandbox (DOS_DOSBOX_UNCONFINED=1).
bool Unconfined() { return Machine().Config.DosBoxUnconfined; }

// The DOSBox program; false with what is missing.
bool FindDosBox(std::string& program, std::string& missing) {
  if (IsSet("DOS_DOSBOX")) {
    program = std::getenv("DOS_DOSBOX");
    if (IsProgramFile(program)) return true;
    missing = "DOS_DOSBOX names no program (" + program + ")";
    return false;
  }
  if (FindOnPath("dosbox", program)) return true;
  missing = "DOSBox (Debian package dosbox) is not on PATH";
  return false;
}

// The first bytes of a DOS file; false when it cannot be read.
bool ReadStart(std::string_view path, char (&start)[4], std::uint32_t& got) {
  dos::File file;
  if (dos::OpenFile(path, dos::Access::Read, file) != dos::kOk) return false;
  const bool read = dos::ReadFile(file, start, sizeof start, got) == dos::kOk;
  dos::CloseFile(file);
  return read;
}

// Text for a batch line: DOSBox's interpreter takes "%" for a variable,
// and a line ends at CR or LF.
std::string BatchText(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\r' || c == '\n') break;
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

std::string DosPath(int drive, const std::vector<std::string>& parts) {
  std::string path = std::string(1, static_cast<char>('A' + drive)) + ":";
  for (const std::string& part : parts) path += "\\" + dos_names::UpperAscii(part);
  return parts.empty() ? path + "\\" : path;
}

// Whether DOSBox can have the drive: mapped and ready. Without the sandbox
// DOSBox mounts the host directory itself, and it can mount none
// read-only, nor one whose path has a double quote (a mount command cannot
// name it).
bool CanMount(const machine::DriveMapping& drive) {
  if (!drive.Mapped || drive.HostDir.empty()) return false;
  return !Unconfined() || (!drive.ReadOnly && drive.HostDir.find('"') == std::string::npos);
}

// The directory that DOSBox mounts for a drive.
std::string MountedDirectory(int drive) {
  return Unconfined() ? Machine().Config.Drives[drive].HostDir : SandboxDrivePath(drive);
}

// The drive letter of the scratch directory: one the machine does not use.
int ScratchDrive() {
  for (int drive = 'Y' - 'A'; drive >= 'D' - 'A'; --drive) {
    if (!Machine().Config.Drives[drive].Mapped) return drive;
  }
  return -1;
}

// What the program's standard input and output are in DOSBox, as the
// redirections of its line there: the files and devices that this
// program's handles 0 and 1 are open on (a file by its DOS path, on a drive
// DOSBox has); standard output on the console, headless, is captured in
// OUTPUT.TXT. Refused: a handle on a device or a drive DOSBox is not given.
struct StandardLines {
  std::string Input;
  std::string Output;
  bool Captured = false;  // the output goes to OUTPUT.TXT, to be shown when the program ends
  std::string Refused;    // why the program cannot have its handles there
};

std::string HandleLine(int handle, const char* redirect, StandardLines& lines) {
  dos::Device device = dos::Device::None;
  std::string path;
  if (dos::HandleDevice(dos::File{handle}, device) != dos::kOk) return "";
  if (device == dos::Device::Nul) return std::string(redirect) + "NUL";
  if (device != dos::Device::None) {
    if (device != dos::Device::Con) lines.Refused = std::string(dos::DeviceName(device)) + " is not given to DOSBox";
    return "";
  }
  dos::HandlePath(dos::File{handle}, path);
  const int drive = path.empty() ? -1 : path[0] - 'A';
  if (drive < 0 || drive >= 26 || !CanMount(Machine().Config.Drives[drive])) {
    lines.Refused = "drive " + path.substr(0, 1) + " of its redirection is not given to DOSBox";
    return "";
  }
  return std::string(redirect) + BatchText(path);
}

StandardLines StandardHandles(const std::string& scratchRoot) {
  StandardLines lines;
  lines.Input = HandleLine(dos::kStandardInput, " < ", lines);
  dos::Device output = dos::Device::None;
  const bool onConsole =
      dos::HandleDevice(dos::File{dos::kStandardOutput}, output) == dos::kOk && output == dos::Device::Con;
  if (onConsole && Headless()) {
    lines.Output = " > " + scratchRoot + "OUTPUT.TXT";
    lines.Captured = true;
  } else {
    lines.Output = HandleLine(dos::kStandardOutput, output == dos::Device::Nul ? " > " : " >> ", lines);
  }
  return lines;
}

// The environment as SET lines, COMSPEC apart (DOSBox's own stays, so that
// a program can start its interpreter); an entry whose value its batch
// line could not carry (a redirection's or a pipe's character) is left out.
std::string EnvironmentLines() {
  std::string lines;
  for (const std::string& entry : dos::Environment()) {
    if (entry.rfind("COMSPEC=", 0) == 0 || entry.find_first_of("<>|\r\n\"") != std::string::npos) continue;
    lines += "set " + BatchText(entry) + "\r\n";
  }
  return lines;
}

// START.COM, which RUN.BAT runs in the program's place: it starts the
// program through DOS's EXEC with the command tail exactly as given, as
// DOS's EXEC hands a tail on (a batch line would take a "<", ">" or "|" in
// it for a redirection or a pipe, and a blank at its start for none), the
// tail's first two names in the program's FCBs as the interpreter puts
// them, and ends with the program's exit code. Where EXEC fails, it makes
// NOTRUN.TXT beside itself and ends with 1.
//
//   0100  mov sp, 0400h             the stack at the end of the 1 KB kept
//   0103  mov bx, 0040h             keep 40h paragraphs, PSP included
//   0106  mov ah, 4Ah               and free the rest for the program
//   0108  int 21h
//   010A  mov [block+4], cs         the parameter block's segments
//   010E  mov [block+8], cs
//   0112  mov [block+12], cs
//   0116  mov si, tail+1            the tail's names into the FCBs at
//   0119  mov di, 005Ch             5Ch and 6Ch (29h, leading blanks
//   011C  mov ax, 2901h             passed over)
//   011F  int 21h
//   0121  mov di, 006Ch
//   0124  mov ax, 2901h
//   0127  int 21h
//   0129  mov [savedSp], sp         EXEC may change every register
//   012D  mov [savedSs], ss
//   0131  mov dx, program           DS:DX the program's path
//   0134  mov bx, block             ES:BX the parameter block
//   0137  mov ax, 4B00h             load and run
//   013A  int 21h
//   013C  cli
//   013D  mov ss, cs:[savedSs]
//   0142  mov sp, cs:[savedSp]
//   0147  sti
//   0148  push cs
//   0149  pop ds
//   014A  jc failed
//   014C  mov ah, 4Dh               the program's exit code in AL
//   014E  int 21h
//   0150  mov ah, 4Ch               and ours
//   0152  int 21h
//   0154  failed: mov ah, 3Ch      NOTRUN.TXT made
//   0156  xor cx, cx
//   0158  mov dx, notRun
//   015B  int 21h
//   015D  mov ax, 4C01h
//   0160  int 21h
//   0162  savedSp, savedSs, block (environment 0: the parent's copied;
//         the tail; FCBs 5Ch and 6Ch), notRun, program, tail: well below
//         the stack, as a DOS path and a tail are short
constexpr std::size_t kTailLength = 126;  // DOS's room in the PSP, before the closing CR

std::string StartCom(const std::string& programPath, std::string_view commandTail, int scratch) {
  constexpr unsigned kCodeEnd = 0x162;
  constexpr unsigned kBlock = kCodeEnd + 4;
  constexpr unsigned kNotRunName = kBlock + 14;
  const std::string notRun = std::string(1, static_cast<char>('A' + scratch)) + ":\\NOTRUN.TXT";
  const unsigned program = kNotRunName + static_cast<unsigned>(notRun.size()) + 1;
  const unsigned tail = program + static_cast<unsigned>(programPath.size()) + 1;
  const auto word = [](unsigned value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  };
  std::string bytes;
  bytes += "\xBC" + word(0x400) + "\xBB" + word(0x40) + "\xB4\x4A\xCD\x21";
  for (const unsigned segment : {4u, 8u, 12u}) bytes += "\x8C\x0E" + word(kBlock + segment);
  bytes += "\xBE" + word(tail + 1);
  for (const unsigned fcb : {0x5Cu, 0x6Cu}) bytes += "\xBF" + word(fcb) + "\xB8\x01\x29\xCD\x21";
  bytes += "\x89\x26" + word(kCodeEnd) + "\x8C\x16" + word(kCodeEnd + 2);
  bytes += "\xBA" + word(program) + "\xBB" + word(kBlock) + "\xB8" + word(0x4B00) + "\xCD\x21";
  bytes += "\xFA\x2E\x8E\x16" + word(kCodeEnd + 2) + "\x2E\x8B\x26" + word(kCodeEnd) + "\xFB\x0E\x1F";
  bytes += "\x72\x08\xB4\x4D\xCD\x21\xB4\x4C\xCD\x21";
  bytes += "\xB4\x3C\x31\xC9\xBA" + word(kNotRunName) + "\xCD\x21\xB8" + word(0x4C01) + "\xCD\x21";
  bytes += word(0) + word(0);
  bytes += word(0) + word(tail) + word(0) + word(0x5C) + word(0) + word(0x6C) + word(0);
  bytes += notRun + '\0' + programPath + '\0';
  std::string text(commandTail.substr(0, std::min(commandTail.size(), commandTail.find_first_of("\r\n"))));
  if (text.size() > kTailLength) text.resize(kTailLength);
  bytes += static_cast<char>(text.size()) + text + '\r';
  return bytes;
}

// RUN.BAT: the machine's drives and directories, its environment, the
// program with its redirections, its exit code.
std::string RunBatch(int scratch, int programDrive, const StandardLines& handles) {
  const machine::State& state = Machine();
  const std::string scratchRoot = std::string(1, static_cast<char>('A' + scratch)) + ":\\";
  std::string batch = "@echo off\r\n";
  int current = state.Current.Drive;
  for (int drive = 0; drive < 26; ++drive) {
    const machine::DriveMapping& mapping = state.Config.Drives[drive];
    if (!CanMount(mapping)) continue;
    batch += "mount " + std::string(1, static_cast<char>('A' + drive)) + " \"" + BatchText(MountedDirectory(drive)) +
             "\"" + (drive < kFloppies ? " -t floppy" : "") + " > NUL\r\n";
    if (!state.Current.Directory[drive].empty()) {
      batch += DosPath(drive, {}).substr(0, 2) + "\r\n";
      batch += "cd " + BatchText(DosPath(drive, state.Current.Directory[drive]).substr(2)) + "\r\n";
    }
  }
  if (!CanMount(state.Config.Drives[current])) current = programDrive;
  batch += EnvironmentLines();
  batch += DosPath(current, {}).substr(0, 2) + "\r\n";
  if (!Headless()) batch += "cls\r\n";
  batch += scratchRoot + "START.COM" + handles.Input + handles.Output;
  batch += "\r\nset E=0\r\n";
  for (int level = 1; level <= kHighestExitCode; ++level) {
    batch += "if errorlevel " + std::to_string(level) + " set E=" + std::to_string(level) + "\r\n";
  }
  batch += "echo %E%> " + scratchRoot + "EXIT.TXT\r\nexit\r\n";
  return batch;
}

// The settings file: headless, no window; in the sandbox, which gives it
// no sound device, no sound.
std::string Settings(const std::string& exchange, int scratch) {
  std::string settings;
  if (Headless()) settings += "[sdl]\noutput=surface\n";
  if (Headless() || !Unconfined()) settings += "[mixer]\nnosound=true\n";
  const std::string letter(1, static_cast<char>('A' + scratch));
  settings += "[autoexec]\nmount " + letter + " \"" + BatchText(exchange) + "\" > NUL\n" + letter + ":\\RUN.BAT\n";
  return settings;
}

bool WriteHostFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The exchange directory, removed with everything in it when it goes.
struct Exchange {
  std::string Path;
  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  bool Make() {
    std::string path = host_drive::TemporaryDirectory() + "/deployr-dosbox-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) return false;
    Path = path;
    return true;
  }
};

// DOSBox with the settings file, its own output kept off the terminal: in
// the sandbox, or as it is; false with the reason when it cannot be.
bool DosBoxLaunch(Sandbox& sandbox, const std::string& exchange, host_process::Launch& launch, std::string& reason) {
  launch.Input = host_process::Stream::Null;
  launch.Output = host_process::Stream::Null;
  launch.Errors = host_process::Stream::Output;
  if (Unconfined()) {
    launch.Program = sandbox.DosBox;
    launch.Arguments = {sandbox.DosBox, "-conf", exchange + "/dosbox.conf"};
    launch.Environment = host_process::CurrentEnvironment();
    return true;
  }
  sandbox.Exchange = exchange;
  for (int drive = 0; drive < 26; ++drive) {
    const machine::DriveMapping& mapping = Machine().Config.Drives[drive];
    if (CanMount(mapping)) sandbox.Drives.push_back({drive, mapping.HostDir, mapping.ReadOnly});
  }
  return SandboxLaunch(sandbox, {sandbox.DosBox, "-conf", std::string(kSandboxExchange) + "/dosbox.conf"}, launch,
                       reason);
}

int NotRun(const std::string& programPath, const std::string& reason, int& exitCode) {
  const std::size_t name = programPath.find_last_of('\\');
  console::WriteLine("Cannot run " + programPath.substr(name + 1) + ": " + reason);
  exitCode = kNotRun;
  return dos::kOk;
}

}  // namespace

bool IsDosProgram(std::string_view program) {
  const std::string name = dos_names::UpperAscii(program);
  if (name.size() <= 4 || !(name.ends_with(".COM") || name.ends_with(".EXE"))) return false;
  char start[4] = {};
  std::uint32_t got = 0;
  if (!ReadStart(program, start, got)) return false;
  const bool elf = got == 4 && start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' && start[3] == 'F';
  const bool script = got >= 2 && start[0] == '#' && start[1] == '!';
  return !elf && !script;
}

int RunDosProgram(std::string_view program, std::string_view commandTail, int& exitCode) {
  exitCode = 0;
  dos_names::CanonicalPath canonical;
  if (const int error = dos_names::Canonicalise(program, Machine().Current, false, canonical)) return error;
  const std::string programPath = DosPath(canonical.Drive, canonical.Parts);
  Sandbox sandbox;
  sandbox.Headless = Headless();
  std::string missing;
  if (!FindDosBox(sandbox.DosBox, missing)) return NotRun(programPath, missing, exitCode);
  if (!HaveDisplay()) {
    return NotRun(programPath, "DOSBox needs a display (DISPLAY or WAYLAND_DISPLAY)", exitCode);
  }
  if (!Unconfined() && !FindSandbox(sandbox, missing)) return NotRun(programPath, missing, exitCode);
  const machine::DriveMapping& drive = Machine().Config.Drives[canonical.Drive];
  if (!CanMount(drive)) {
    const std::string letter(1, programPath[0]);
    return NotRun(programPath,
                  drive.ReadOnly ? "DOSBox cannot mount write-protected drive " + letter
                                 : "DOSBox cannot mount drive " + letter + " (a \" in its host path)",
                  exitCode);
  }
  const int scratch = ScratchDrive();
  if (scratch < 0) return NotRun(programPath, "DOSBox needs a free drive letter", exitCode);
  const StandardLines handles = StandardHandles(std::string(1, static_cast<char>('A' + scratch)) + ":\\");
  if (!handles.Refused.empty()) return NotRun(programPath, handles.Refused, exitCode);

  const host_drive::UniqueFd screen(channel::CreateChannel());
  if (screen.Fd < 0) return NotRun(programPath, "no screen channel", exitCode);
  // The exchange directory goes however the run ends: a signal that ends
  // this program is passed on to DOSBox (end_signals.h), and the program
  // ends at a safe point after it, unwinding through here.
  Exchange exchange;
  if (!exchange.Make()) {
    return NotRun(programPath, "no exchange directory in " + host_drive::TemporaryDirectory(), exitCode);
  }
  host_process::Launch launch;
  std::string reason;
  if (!DosBoxLaunch(sandbox, exchange.Path, launch, reason)) return NotRun(programPath, reason, exitCode);
  const std::string mounted = Unconfined() ? exchange.Path : kSandboxExchange;
  const std::string start = StartCom(programPath, commandTail, scratch);
  if (!WriteHostFile(exchange.Path + "/START.COM", start) ||
      !WriteHostFile(exchange.Path + "/RUN.BAT", RunBatch(scratch, canonical.Drive, handles)) ||
      !WriteHostFile(exchange.Path + "/dosbox.conf", Settings(mounted, scratch))) {
    return NotRun(programPath, "the exchange directory in " + host_drive::TemporaryDirectory() + " cannot be written",
                  exitCode);
  }
  console::SuspendForChild(screen.Fd);
  const host_process::Result result = RunUntilEnded(launch);
  console::ResumeAfterChild(screen.Fd);
  if (handles.Captured) console::Write(ReadHostFile(exchange.Path + "/OUTPUT.TXT"));
  dos::AfterWriterOutside();  // a file it wrote through its standard output
  const std::string level = ReadHostFile(exchange.Path + "/EXIT.TXT");
  machine::ForgetDriveUsage();  // the program may have written on sized drives
  const bool exited = !level.empty() && level[0] >= '0' && level[0] <= '9';
  if (!exited && result.Signal != 0) {
    // Ended by a signal, as a host program would be: 128 and its number
    // (the signal passed on, when DOSBox did not answer it and was killed).
    const int signal = end_signals::KilledChildFor() != 0 ? end_signals::KilledChildFor() : result.Signal;
    exitCode = (128 + signal) & 0xFF;
    return dos::kOk;
  }
  if (!result.Started() || !exited) return NotRun(programPath, "DOSBox ended before the program did", exitCode);
  if (std::filesystem::exists(exchange.Path + "/NOTRUN.TXT")) return NotRun(programPath, "DOS cannot load it", exitCode);
  exitCode = std::atoi(level.c_str()) & 0xFF;
  return dos::kOk;
}

}  // namespace dosbox
