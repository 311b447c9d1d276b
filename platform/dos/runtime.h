// The run time's services that programs call: the error report for file
// and console errors that no operation tests, the end of the program, the
// command line and the heap. A program's start and end around them are the
// machine's (machine/run.h).
#pragma once

#include <cstdint>
#include <string_view>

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

// Ends the program with an exit code (the exit handlers run in Run).
[[noreturn]] void EndProgram(int exitCode);

// A safe point: when a signal has asked the program to end (end_signals.h),
// it ends here, as EndProgram does, with 128 + the signal's number; Run
// then ends it by the signal. The console and the DOS services call it
// where a program waits or works on, so that every program comes to one.
void EndIfSignalled();

// "Runtime error N at PLACE." and CR LF on the console, exit code N. The
// report in words (runtime_report.h) is kept for the host: the outermost
// program writes it on standard error once the terminal is restored.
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

// Text of the run time's error report and of program messages that must
// reach the user even when the console is not yet started: on the screen
// while a console runs (a line end there is CR LF), else straight to
// standard output (control bytes as they are, characters above 127 as
// UTF-8).
void WriteEarly(std::string_view text);
// The console puts its screen writer here while it runs (nullptr: none);
// the console sits above the run time, so it is the one that calls.
using ConsoleWriter = void (*)(std::string_view text);
void SetConsoleWriter(ConsoleWriter writer);

}  // namespace runtime
