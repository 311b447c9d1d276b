/*
 * Sets up files in a host directory that serves as drive C, runs the built bin/command on it and
 * hands back the outcome. Paths are joined to the directory of C, so the files a test writes are
 * the ones the interpreter meets, and what it leaves is read straight from the host. RunBatch and
 * RunBatchAt both write T.BAT first, replacing an earlier one. RunBatch goes on through Run, while
 * RunBatchAt builds a run of its own so that faketime can stand in front of the interpreter.
 */
#include "tests/platform/command/interpreter_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tests/common/demo_floppy.h"

namespace testing_support {

namespace fs = std::filesystem;

void InterpreterDisk::Write(const std::string& path, const std::string& bytes) const {
  fs::create_directories(fs::path(C / path).parent_path());
  std::ofstream(C / path, std::ios::binary) << bytes;
}

void InterpreterDisk::MakeDirectory(const std::string& path) const { fs::create_directories(C / path); }

void InterpreterDisk::Stamp(const std::string& path, std::uint16_t date, std::uint16_t time) const {
  const timespec when{DosTimeAsLocal(date, time), 0};
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  const timespec times[2] = {when, when};
  // A failed ASSERT returns from this function only, so the calling test goes on after it.
  ASSERT_EQ(::utimensat(AT_FDCWD, (C / path).c_str(), times, 0), 0) << path;
}

std::string InterpreterDisk::Read(const std::string& path) const { return HostText(C / path); }

bool InterpreterDisk::Exists(const std::string& path) const { return fs::exists(C / path); }

ProgramOutcome InterpreterDisk::Run(const std::vector<std::string>& arguments, const std::string& keys,
                                    const std::vector<std::string>& more) const {
  ProgramRun run;
  run.Program = BuiltProgram("bin/command");
  run.Arguments = arguments;
  run.Environment = {"DOS_DRIVES=C=" + C.Path + ",size=1M"};
  run.Environment.insert(run.Environment.end(), more.begin(), more.end());
  run.Keys = keys;
  run.TimeoutSeconds = 30;
  return RunProgram(run);
}

std::string InterpreterDisk::SerialLine() const {
  const std::string shown = Run({"/c", "vol"}).Output;
  static const std::regex kSerial(" Volume Serial Number is [0-9A-F]{4}-[0-9A-F]{4}");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(shown, match, kSerial)) << shown;
  EXPECT_EQ(Run({"/c", "vol"}).Output, shown);  // stable
  return match.empty() ? "(no serial number)" : match.str();
}

ProgramOutcome InterpreterDisk::RunBatch(const std::string& lines, const std::string& keys) const {
  Write("T.BAT", lines);
  return Run({"/c", "T.BAT"}, keys);
}

ProgramOutcome InterpreterDisk::RunBatchAt(const std::string& when, const std::string& lines,
                                           const std::string& keys) const {
  Write("T.BAT", lines);
  ProgramRun run;
  // The clock of the run is the test's alone: a faketime that the whole
  // suite may run under (as CI does, at an early hour) is left out of it.
  run.Program = "/usr/bin/env";
  // env drops these variables, then starts faketime, which starts the interpreter with its clock
  // at `when`; TZ=UTC below keeps the host's time zone out of it. FindFaketime() has to give a
  // path here, so a caller must rule out "" first.
  run.Arguments = {"-u", "LD_PRELOAD", "-u", "FAKETIME", "-u", "FAKETIME_SHARED", "-u", "FAKETIME_DONT_FAKE_MONOTONIC",
                   "-u", "NO_FAKE_STAT", FindFaketime(), when, BuiltProgram("bin/command"), "/c", "T.BAT"};
  // faketime's library comes before a sanitizer's runtime, which must be told to let it.
  run.Environment = {"DOS_DRIVES=C=" + C.Path + ",size=1M", "TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"};
  run.Keys = keys;
  run.TimeoutSeconds = 30;
  return RunProgram(run);
}

std::string FindFaketime() {
  for (const char* path : {"/usr/bin/faketime", "/usr/local/bin/faketime"}) {
    if (fs::exists(path)) return path;
  }
  return "";
}

}  // namespace testing_support
