#include "platform/dos/runtime.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/cp437.h"
#include "platform/dos/machine_state.h"
#include "platform/dos/runtime_report.h"
#include "platform/end_signals.h"

namespace runtime {
namespace {

ConsoleWriter gConsoleWriter = nullptr;

// The place of a failure: the source file below the project root and the line.
std::string Place(const SourcePlace& where) {
  std::string file = where.File;
  const std::string root = DEPLOYR_SOURCE_DIR "/";
  if (file.compare(0, root.size(), root) == 0) file.erase(0, root.size());
  return file + ":" + std::to_string(where.Line);
}

void WriteToStandardOutput(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The running program's name, as the host started it.
std::string ProgramName() {
  const auto& arguments = machine::Machine().Arguments;
  const std::string path = arguments.empty() ? "program" : arguments.front();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void EndProgram(int exitCode) { throw ProgramEnd{exitCode}; }

void EndIfSignalled() {
  if (const int signal = end_signals::Pending()) EndProgram(end_signals::ExitCode(signal));
}

void RunError(int code, SourcePlace where) {
  const std::string place = Place(where);
  machine::State& state = machine::Machine();
  // What the failing call worked on, taken before the report is shown.
  std::string line = HostErrorLine(ProgramName(), code, state.LastOperation, place);
  WriteEarly("Runtime error " + std::to_string(code) + " at " + place + ".\n");
  state.ErrorLine = std::move(line);
  EndProgram(code);
}

int ParamCount() {
  const auto& arguments = machine::Machine().Arguments;
  return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1;
}

std::string_view ParamStr(int index) {
  const auto& arguments = machine::Machine().Arguments;
  if (index < 0 || index >= static_cast<int>(arguments.size())) return {};
  return arguments[static_cast<std::size_t>(index)];
}

std::uint32_t MaxAvail() {
  const machine::State& state = machine::Machine();
  return state.Config.Heap > state.HeapUsed ? state.Config.Heap - state.HeapUsed : 0;
}

void* GetMem(std::uint32_t size, SourcePlace where) {
  if (size > MaxAvail()) RunError(kHeapOverflow, where);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) RunError(kHeapOverflow, where);
  machine::Machine().HeapUsed += size;
  return block;
}

void FreeMem(void* block, std::uint32_t size) {
  if (block == nullptr) return;
  std::free(block);
  machine::State& state = machine::Machine();
  state.HeapUsed = state.HeapUsed > size ? state.HeapUsed - size : 0;
}

void WriteEarly(std::string_view text) {
  if (gConsoleWriter != nullptr) {
    gConsoleWriter(text);
    return;
  }
  std::string hostText;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) {
      hostText += c;
    } else {
      cp437::AppendUtf8(cp437::ToUnicode(static_cast<std::uint8_t>(c)), hostText);
    }
  }
  WriteToStandardOutput(hostText);
}

void SetConsoleWriter(ConsoleWriter writer) { gConsoleWriter = writer; }

}  // namespace runtime
