// Runs the machine's command interpreter headless on a drive C of its own
// (1 MB, so that free bytes are known), for the table tests of its
// commands: each case a batch file or a typed line, with the screen it
// leaves and the files it makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace testing_support {

struct InterpreterDisk {
  TempDir C;
  // A file on drive C ("SUB/F.TXT"), its directories made.
  void Write(const std::string& path, const std::string& bytes) const;
  void MakeDirectory(const std::string& path) const;
  // A file's (or directory's) date and time, in DOS's packed forms.
  void Stamp(const std::string& path, std::uint16_t date, std::uint16_t time) const;
  std::string Read(const std::string& path) const;  // "(missing)" when it is not there
  bool Exists(const std::string& path) const;
  // " Volume Serial Number is XXXX-XXXX", as VOL shows it for drive C (a
  // number made from its host directory, the same at every run).
  std::string SerialLine() const;
  // command with these arguments, keys on its input, more settings.
  ProgramOutcome Run(const std::vector<std::string>& arguments, const std::string& keys = "",
                     const std::vector<std::string>& more = {}) const;
  // T.BAT with these lines, run with /c.
  ProgramOutcome RunBatch(const std::string& lines, const std::string& keys = "") const;
  // The same with the host's clock starting at `when` ("1994-03-15
  // 10:30:00") under faketime, for what shows the clock.
  ProgramOutcome RunBatchAt(const std::string& when, const std::string& lines, const std::string& keys = "") const;
};

// faketime's host path; "" when it is not installed.
std::string FindFaketime();



constexpr std::uint16_t DosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t DosTime(int hour, int minute, int second = 0) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace testing_support
