// The run time: program start and end, the command line, the heap, and the
// error report for file and console errors that no operation tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace machine {
struct MachineConfig;
}

namespace runtime {

// Where a run-time error was detected: as a default argument it names the
// caller's file and line.
struct SourcePlace {
  constexpr SourcePlace(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
      : File(file), Line(line) {}
  const char* File;
  unsigned Line;
};

// Thrown to end the program; caught by Run (or by an in-process test).
struct ProgramEnd {
  int ExitCode;
};

// What a program's --help shows: its usage after "Usage: " and the text
// below it (its arguments, what it does, its exit codes). Left empty, a
// general usage line and text are shown.
struct ProgramHelp {
  std::string_view Usage;
  std::string_view Text;
};

// Starts the platform, runs the program and turns its end into the exit
// code: files are closed, the terminal restored and the screen saved.
//
// The host's convention comes first: started from the host (not by another
// program of the machine) with "--help" or "--version" as its first
// argument, the program does not start; the help (with the machine's
// settings) or the version goes to standard output, exit code 0. A program
// started inside the machine takes these words as DOS arguments.
int Run(int argc, char** argv, void (*program)(), const ProgramHelp& help = ProgramHelp());

// What Run does around the program, for in-process tests: Start sets up
// the machine and the console, Stop runs the exit handlers.
void Start(int argc, char** argv, const machine::MachineConfig& config);
void Stop();

// Ends the program with an exit code (the exit handlers run in Run).
[[noreturn]] void EndProgram(int exitCode);

// "Runtime error N at PLACE." and CR LF on the console, exit code N.
[[noreturn]] void RunError(int code, SourcePlace where = SourcePlace());

// The automatic I/O check: a non-zero DOS error ends the program with the
// run time's error report.
inline void CheckIo(int dosError, SourcePlace where = SourcePlace()) {
  if (dosError != 0) RunError(dosError, where);
}

// Codes of the run time's own errors.
inline constexpr int kReadPastEnd = 100;   // a fixed-size read got fewer bytes
inline constexpr int kDiskWriteError = 101;  // a write stored fewer bytes (disk full)
inline constexpr int kHeapOverflow = 203;

// The command line: ParamCount arguments, ParamStr(1..ParamCount); ParamStr(0)
// is the program's own path.
int ParamCount();
std::string_view ParamStr(int index);

// The heap of the emulated machine (DOS_HEAP bytes at start).
std::uint32_t MaxAvail();
// Takes size bytes from the heap; a heap that cannot supply them ends the
// program with run-time error 203.
void* GetMem(std::uint32_t size, SourcePlace where = SourcePlace());
void FreeMem(void* block, std::uint32_t size);

}  // namespace runtime
