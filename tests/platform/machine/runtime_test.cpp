// The run time, through a real program of the emulated machine run headless.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/dos/channel.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using testing_support::TempDir;

using Outcome = testing_support::ProgramOutcome;

// Runs the probe with settings ("NAME=value") and keys on standard input.
Outcome RunProbe(const std::vector<std::string>& environment, const std::vector<std::string>& arguments,
                 const std::string& keys = "") {
  return testing_support::RunProgram(testing_support::BuiltProgram("tests/runtime_probe"), arguments, environment,
                                     keys);
}

TEST(RunTime, EndProgramGivesTheExitCode) {
  EXPECT_EQ(RunProbe({}, {"end", "7"}).ExitCode, 7);
  EXPECT_EQ(RunProbe({}, {"end", "0"}).ExitCode, 0);
}

TEST(RunTime, ErrorReportNamesTheNumberAndThePlace) {
  const Outcome outcome = RunProbe({}, {"runerror"});
  EXPECT_EQ(outcome.ExitCode, 101);
  // The place is the source file as the compiler recorded it (below the
  // project root, or in another form such as "./tests/..." under a file
  // prefix map) and the line.
  EXPECT_TRUE(std::regex_search(outcome.Output,
                                std::regex("beforeRuntime error 101 at [^ ]*tests/platform/machine/runtime_probe\\.cpp:[0-9]+\\.")))
      << outcome.Output;
  EXPECT_EQ(outcome.Output.back(), '\n');
}

TEST(RunTime, HeapStartsAtDosHeapAndOverflowIsError203) {
  const Outcome outcome = RunProbe({"DOS_HEAP=100000"}, {"heap"});
  EXPECT_EQ(outcome.ExitCode, 203);
  EXPECT_NE(outcome.Output.find("100000\n60000\nRuntime error 203"), std::string::npos) << outcome.Output;
}

TEST(RunTime, MemoryBeyondDosMemoryDoesNotAnswer) {
  EXPECT_NE(RunProbe({}, {"memory"}).Output.find("present"), std::string::npos);
  EXPECT_NE(RunProbe({"DOS_MEMORY=640"}, {"memory"}).Output.find("present"), std::string::npos);
  EXPECT_NE(RunProbe({"DOS_MEMORY=512"}, {"memory"}).Output.find("absent"), std::string::npos);
}

TEST(RunTime, EndOfInputWhileAKeyIsAwaitedIsAnErrorReport) {
  const Outcome keyed = RunProbe({}, {"key"}, "Q");
  EXPECT_EQ(keyed.ExitCode, 0);
  EXPECT_NE(keyed.Output.find("key 81"), std::string::npos);
  const Outcome ended = RunProbe({}, {"key"}, "");
  EXPECT_EQ(ended.ExitCode, 100);
  EXPECT_NE(ended.Output.find("Runtime error 100 at "), std::string::npos) << ended.Output;
}

TEST(RunTime, BadSettingsAreRefusedWithAMessage) {
  struct {
    const char* Environment;
    const char* Message;
  } cases[] = {
      {"DOS_DRIVES=C", "DOS_DRIVES"},
      {"DOS_DRIVES=C=/tmp,size=12Q", "size="},
      {"DOS_DRIVES=C=/tmp,rw", "unknown option"},
      {"DOS_VERSION=6", "DOS_VERSION"},
      {"DOS_VERSION=6.x", "DOS_VERSION"},
      {"DOS_MEMORY=lots", "DOS_MEMORY"},
      {"DOS_HEAP=-1", "DOS_HEAP"},
      {"DOS_FAST=yes", "DOS_FAST"},
      {"DOS_DRIVES=C=/tmp;D=/tmp;C=/var", "drive C is given more than once"},
      {"DOS_DRIVES=c=/tmp;C=/var", "drive C is given more than once"},
      // A blank at an edge of any part of an entry is refused as one after ";" is.
      {"DOS_DRIVES=C=/tmp; D=/tmp", "\" D=/tmp\" is not LETTER=HOSTDIR"},
      {"DOS_DRIVES=C= /tmp", "\"C= /tmp\" is not LETTER=HOSTDIR"},
      {"DOS_DRIVES=C=/tmp ", "\"C=/tmp \" is not LETTER=HOSTDIR"},
      {"DOS_DRIVES=C=/tmp ;D=/tmp", "\"C=/tmp \" is not LETTER=HOSTDIR"},
      {"DOS_DRIVES=C=/tmp, ro", "\"C=/tmp, ro\" is not LETTER=HOSTDIR"},
      {"DOS_DRIVES=C=/tmp,ro ,size=2M", "\"C=/tmp,ro ,size=2M\" is not LETTER=HOSTDIR"},
      {"DOS_DRIVES=C=/tmp,size=2M\t", "\"C=/tmp,size=2M\t\" is not LETTER=HOSTDIR"},
      {"DOS_DRIVES=C =/tmp", "\"C =/tmp\" is not LETTER=HOSTDIR"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = RunProbe({c.Environment}, {"end", "0"});
    EXPECT_EQ(outcome.ExitCode, 1) << c.Environment;
    EXPECT_NE(outcome.Output.find(c.Message), std::string::npos) << c.Environment << ": " << outcome.Output;
  }
}

TEST(RunTime, VersionAndArguments) {
  EXPECT_NE(RunProbe({}, {"version"}).Output.find("6.22"), std::string::npos);
  EXPECT_NE(RunProbe({"DOS_VERSION=1.25"}, {"version"}).Output.find("1.25"), std::string::npos);
  EXPECT_NE(RunProbe({}, {"args", "A:\\", "debug"}).Output.find("[args]\n[A:\\]\n[debug]"), std::string::npos);
}

TEST(RunTime, HelpAndVersionFromTheHostComeBeforeTheMachineStarts) {
  struct Case {
    std::vector<std::string> Arguments;
    std::string Expected;
  } cases[] = {
      {{"--help"}, "Usage: runtime_probe [ARGUMENTS]\n"},
      {{"--help", "end", "7"}, "DOS_PATH, DOS_COMSPEC, DOS_VERSION, DOS_MEMORY"},
      {{"--version"}, "runtime_probe (deployr) " DEPLOYR_VERSION "\n"},
  };
  for (const Case& c : cases) {
    testing_support::ProgramRun run;
    run.Program = testing_support::BuiltProgram("tests/runtime_probe");
    run.Arguments = c.Arguments;
    // A malformed setting does not stand in the way, and the machine never starts: no screen file.
    run.Environment = {"DOS_DRIVES=C"};
    run.ReadScreen = true;
    const Outcome outcome = testing_support::RunProgram(run);
    EXPECT_EQ(outcome.ExitCode, 0) << c.Arguments[0];
    EXPECT_NE(outcome.Output.find(c.Expected), std::string::npos) << outcome.Output;
    EXPECT_FALSE(outcome.HaveScreenFile) << c.Arguments[0];
  }
  // Only as the first argument.
  EXPECT_NE(RunProbe({}, {"args", "--help"}).Output.find("[args]\n[--help]"), std::string::npos);
}

TEST(RunTime, AProgramStartedInsideTheMachineTakesHelpAsADosArgument) {
  TempDir c;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  for (const std::string option : {"--help", "--version"}) {
    const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\probe", option});
    EXPECT_NE(outcome.Output.find("DOS argument " + option + "\nerror 0 exit 0"), std::string::npos) << outcome.Output;
    EXPECT_EQ(outcome.Output.find("Usage:"), std::string::npos) << outcome.Output;
    EXPECT_EQ(outcome.Output.find("(deployr)"), std::string::npos) << outcome.Output;
  }
}

// How many times a text occurs.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(RunTime, AScreenFileThatCannotBeWrittenIsReportedOnceForAProgramAndItsChild) {
  TempDir c;
  TempDir dir;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  std::vector<std::string> screens = {dir / "missing/screen"};
  // A device that takes no bytes, as /dev/full: a node of its own here, so
  // that nothing outside the test could be replaced.
  const bool device = ::mknod((dir / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0;
  if (device) screens.push_back(dir / "full");
  for (const std::string& screen : screens) {
    SCOPED_TRACE(screen);
    const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path, "DOS_SCREEN=" + screen}, {"exec", "C:\\probe", "child"});
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(Occurrences(outcome.Output, "DOS_SCREEN: cannot write " + screen + "\n"), 1u) << outcome.Output;
  }
  if (!device) GTEST_SKIP() << "no device node can be made here (mknod)";
  // The device is written to, never replaced by a file.
  struct stat info {};
  ASSERT_EQ(::lstat((dir / "full").c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path), std::filesystem::directory_iterator()), 1);
}

TEST(RunTime, ChildRunsInTheSameMachineAndHandsBackScreenAndDirectory) {
  TempDir c;
  std::filesystem::create_directory(c / "SUB");
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\probe", "child"});
  EXPECT_EQ(outcome.ExitCode, 0);
  // One screen: the child's line, then the parent's report below it.
  EXPECT_NE(outcome.Output.find("child says hello\nerror 0 exit 42 dir \\SUB drive 2"), std::string::npos)
      << outcome.Output;
  const Outcome missing = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\nothere", "child"});
  EXPECT_NE(missing.Output.find("error 2 exit 0"), std::string::npos) << missing.Output;
}

// The "%" forms in a drive map's host paths, read and written: each stands
// for its character in either case, any other "%" is itself, and the map
// written for a child reads back as the same drives.
TEST(DriveMap, PercentFormsNameTheSeparatorsInHostPaths) {
  struct Case {
    std::string Entry;
    std::string HostDir;
    std::string Written;
  };
  const Case cases[] = {
      {"C=/nowhere/demo%2C1", "/nowhere/demo,1", "C=/nowhere/demo%2C1"},
      {"C=/nowhere/a%2cb%3bc%25", "/nowhere/a,b;c%", "C=/nowhere/a%2Cb%3Bc%25"},
      {"C=/nowhere/100%,ro", "/nowhere/100%", "C=/nowhere/100%25,ro"},
      {"C=/nowhere/%2X%3%", "/nowhere/%2X%3%", "C=/nowhere/%252X%253%25"},
      {"C=/nowhere/%252C,size=1K", "/nowhere/%2C", "C=/nowhere/%252C,size=1024"},
  };
  for (const Case& c : cases) {
    machine::MachineConfig config;
    std::string error;
    ASSERT_TRUE(machine::ParseDriveMap(c.Entry, config, error)) << c.Entry << ": " << error;
    EXPECT_EQ(config.Drives[2].HostDir, c.HostDir) << c.Entry;
    const std::string written = machine::FormatDriveMap(config);
    EXPECT_EQ(written, c.Written) << c.Entry;
    machine::MachineConfig again;
    ASSERT_TRUE(machine::ParseDriveMap(written, again, error, true)) << written << ": " << error;
    EXPECT_EQ(again.Drives[2].HostDir, c.HostDir) << written;
    EXPECT_EQ(again.Drives[2].ReadOnly, config.Drives[2].ReadOnly) << written;
    EXPECT_EQ(again.Drives[2].Capacity, config.Drives[2].Capacity) << written;
  }
}

// A host path that leads to a folder is mapped as the folder's real path; one
// that does not stays as it is, and is not made to name a folder the host
// does not reach through it ("missing/../demo" is not "demo"). Either way
// the map handed to a child maps the same path.
TEST(DriveMap, APathThroughAMissingFolderNamesNoOtherFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "demo");
  std::filesystem::create_directory_symlink("demo", dir / "link");
  const std::string real = std::filesystem::canonical(dir / "demo").string();
  const struct {
    std::string Path;
    std::string HostDir;
  } cases[] = {
      {dir / "demo/../demo", real},
      {dir / "link", real},
      {dir / "missing/../demo", dir / "missing/../demo"},
      {dir / "missing/./x/", dir / "missing/./x/"},
  };
  for (const auto& c : cases) {
    machine::MachineConfig config;
    std::string error;
    ASSERT_TRUE(machine::ParseDriveMap("C=" + c.Path, config, error)) << c.Path << ": " << error;
    EXPECT_EQ(config.Drives[2].HostDir, c.HostDir) << c.Path;
    machine::MachineConfig again;
    ASSERT_TRUE(machine::ParseDriveMap(machine::FormatDriveMap(config), again, error, true)) << c.Path << ": " << error;
    EXPECT_EQ(again.Drives[2].HostDir, c.HostDir) << c.Path;
  }
}

// The lines of a state as the machine writes it, by their first word.
std::map<std::string, std::string> StateLines(int channelFd) {
  EXPECT_TRUE(machine::SaveState(channelFd));
  std::string text;
  EXPECT_TRUE(channel::ReadChannel(channelFd, text, 1 << 16));
  std::map<std::string, std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines[line.substr(0, line.find(' '))] = line;
  return lines;
}

// A hand-over state's clock is taken within 2^42 ms of the host's either
// way; beyond that (where the clock's sums would leave 64 bits) it is not
// taken, and the time of day stays a time of day.
TEST(MachineState, AClockBeyondItsRangeIsNotTaken) {
  TempDir c;
  testing_support::ScopedMachine machine({testing_support::DriveSpec('C', c.Path)});
  const int fd = channel::CreateChannel();
  ASSERT_GE(fd, 0);
  const std::map<std::string, std::string> before = StateLines(fd);
  const std::string refused[] = {"clockoffset 9223372036854775807\n", "clockoffset -4398046511105\n",
                                 "clockoffset 4398046511105\n", "clock 18446744073709551615\n",
                                 "clock 4398046511105\n", "clock -1\n"};
  for (const std::string& state : refused) {
    ASSERT_TRUE(channel::WriteChannel(fd, state));
    ASSERT_TRUE(machine::LoadState(fd));
    const std::map<std::string, std::string> after = StateLines(fd);
    EXPECT_EQ(after.at("clock"), before.at("clock")) << state;
    EXPECT_EQ(after.at("clockoffset"), before.at("clockoffset")) << state;
    const dos::TimeOfDay time = dos::GetTime();
    EXPECT_TRUE(time.Hour < 24 && time.Minute < 60 && time.Second < 60 && time.Hundredths < 100) << state;
  }
  ASSERT_TRUE(channel::WriteChannel(fd, "clockoffset -4398046511104\n"));
  ASSERT_TRUE(machine::LoadState(fd));
  EXPECT_EQ(StateLines(fd).at("clockoffset"), "clockoffset -4398046511104");
  const dos::TimeOfDay time = dos::GetTime();
  EXPECT_TRUE(time.Hour < 24 && time.Minute < 60 && time.Second < 60 && time.Hundredths < 100);
  ASSERT_TRUE(channel::WriteChannel(fd, before.at("clockoffset") + "\n"));
  ASSERT_TRUE(machine::LoadState(fd));
  ::close(fd);
}

// A folder whose name holds the drive map's separators (and "%") is named
// through their "%" forms, and the map handed to the child names it again:
// the child runs on the same drive and hands its directory back.
TEST(RunTime, AChildMapsAFolderWhoseNameHoldsTheMapsSeparators) {
  TempDir outer;
  const std::filesystem::path c = outer / "demo,1;old%2C";
  std::filesystem::create_directories(c / "SUB");
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  const std::string escaped = outer.Path + "/demo%2C1%3bold%252C";
  const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + escaped}, {"exec", "C:\\probe", "child"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
  EXPECT_NE(outcome.Output.find("child says hello\nerror 0 exit 42 dir \\SUB drive 2"), std::string::npos)
      << outcome.Output;
}

// The hand-over settings carry descriptors that a parent program of the
// machine made; set by hand to anything else (a file's name above all)
// they are refused as every malformed setting is, and the file is never
// opened, let alone truncated or replaced.
TEST(RunTime, HandOverSettingsSetByHandAreRefusedAndTheirFileIsUntouched) {
  TempDir dir;
  const std::string file = dir / "passwd";
  std::ofstream(file, std::ios::binary) << "root:x:0:0:root:/root:/bin/sh\n";
  const auto stamp = std::filesystem::last_write_time(file) - std::chrono::hours(48);
  std::filesystem::last_write_time(file, stamp);
  // 0 is the key file (a named file), 1 and 2 the output pipe, 9 nothing open.
  for (const char* name : {"DOS_MACHINE_STATE", "DOS_HANDOVER"}) {
    for (const std::string& value : {file, std::string("0"), std::string("1"), std::string("2"), std::string("9"),
                                     std::string(""), std::string("3x")}) {
      const Outcome outcome = RunProbe({std::string(name) + "=" + value}, {"exec", "C:\\probe", "child"});
      EXPECT_EQ(outcome.ExitCode, 1) << name << "=" << value << ": " << outcome.Output;
      EXPECT_NE(outcome.Output.find(name), std::string::npos) << name << "=" << value << ": " << outcome.Output;
      EXPECT_EQ(testing_support::ReadFileText(file), "root:x:0:0:root:/root:/bin/sh\n") << name << "=" << value;
      EXPECT_EQ(std::filesystem::last_write_time(file), stamp) << name << "=" << value;
    }
  }
}

// A child's machine state and screen come through descriptors of unnamed
// files, which no name on the host leads to.
TEST(RunTime, AChildIsHandedUnnamedChannels) {
  TempDir c;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + c.Path}, {"exec", "C:\\probe", "handover"});
  EXPECT_THAT(outcome.Output, testing::ContainsRegex("DOS_MACHINE_STATE [0-9]+ unnamed\nDOS_HANDOVER [0-9]+ unnamed"));
  // The outermost program was handed nothing.
  EXPECT_THAT(RunProbe({}, {"handover"}).Output,
              testing::HasSubstr("DOS_MACHINE_STATE unset named\nDOS_HANDOVER unset named"));
}

// Nothing is left in TMPDIR (nor anywhere else) by a run with a child,
// whether the child ends, ends with a run-time error, or both are killed.
TEST(RunTime, NoTemporaryFileOutlivesARun) {
  TempDir c, scratch;
  std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), c / "PROBE");
  std::filesystem::permissions(c / "PROBE", std::filesystem::perms::owner_all);
  const std::vector<std::string> settings = {"DOS_DRIVES=C=" + c.Path, "TMPDIR=" + scratch.Path};
  EXPECT_NE(RunProbe(settings, {"exec", "C:\\probe", "child"}).Output.find("exit 42"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path));
  EXPECT_NE(RunProbe(settings, {"exec", "C:\\probe", "runerror"}).Output.find("exit 101"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path));
  testing_support::ProgramRun killed;
  killed.Program = testing_support::BuiltProgram("tests/runtime_probe");
  killed.Arguments = {"exec", "C:\\probe", "sleep"};
  killed.Environment = settings;
  killed.TimeoutSeconds = 1;
  EXPECT_TRUE(testing_support::RunProgram(killed).TimedOut);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path));
}

// A file that the host lets this process read but not write, and that is
// not read-only to DOS, opens for reading and writing as on a
// write-protected disk: reading works, the first write fails with error
// 19. Run as an ordinary user (from root through setpriv as nobody).
TEST(RunTime, AFileTheHostWillNotLetUsWriteIsWriteProtected) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as an ordinary user";
  }
  TempDir c;
  std::filesystem::permissions(c.Path, std::filesystem::perms(0755));
  std::ofstream(c / "DATA.TXT", std::ios::binary) << "hello";
  std::ofstream(c / "LOCKED.TXT", std::ios::binary) << "locked";
  std::filesystem::permissions(c / "DATA.TXT", std::filesystem::perms(0644));
  std::filesystem::permissions(c / "LOCKED.TXT", std::filesystem::perms(0444));
  const auto asNobody = [&](const std::string& file) {
    testing_support::ProgramRun run;
    run.Program = "/usr/bin/setpriv";
    run.Arguments = {"--reuid=65534", "--regid=65534", "--clear-groups",
                     testing_support::BuiltProgram("tests/runtime_probe"), "protected", file};
    run.Environment = {"DOS_DRIVES=C=" + c.Path};
    return testing_support::RunProgram(run).Output;
  };
  EXPECT_THAT(asNobody("C:\\DATA.TXT"), testing::HasSubstr("open 0 read 0 [hello] write 19 stamp 19"));
  EXPECT_EQ(testing_support::ReadFileText(c / "DATA.TXT"), "hello");
  // Read-only to DOS (no user-write bit): refused, as DOS refuses it.
  EXPECT_THAT(asNobody("C:\\LOCKED.TXT"), testing::HasSubstr("open 5 "));
}

}  // namespace

namespace {

// The probe, copied onto drive C of a fresh machine, for runs with a child.
struct ProbeDisk {
  ProbeDisk() {
    std::filesystem::copy_file(testing_support::BuiltProgram("tests/runtime_probe"), C / "PROBE");
    std::filesystem::permissions(C / "PROBE", std::filesystem::perms::owner_all);
  }
  TempDir C;
  TempDir Scratch;  // TMPDIR
  TempDir Files;    // the screen file
};

// How many times a text occurs.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(RunTime, ARunTimeErrorIsNamedOnTheHostOnceAfterTheScreen) {
  const Outcome own = RunProbe({}, {"runerror"});
  EXPECT_EQ(own.ExitCode, 101);
  EXPECT_TRUE(std::regex_search(
      own.Output,
      std::regex("\nruntime_probe: run-time error 101 \\(disk full\\) at [^ ]*runtime_probe\\.cpp:[0-9]+\n$")))
      << own.Output;
  // A child's error: its screen report, then the outermost program's line,
  // naming the child; the child says nothing on the host itself.
  ProbeDisk disk;
  const Outcome child = RunProbe({"DOS_DRIVES=C=" + disk.C.Path}, {"exec", "C:\\probe", "runerror"});
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(Count(child.Output, "run-time error"), 1u) << child.Output;
  EXPECT_TRUE(std::regex_search(
      child.Output, std::regex("beforeRuntime error 101 at [^\\n]*\\.\nerror 0 exit 101 dir \\\\ drive 2\n"
                               "PROBE: run-time error 101 \\(disk full\\) at [^ ]*runtime_probe\\.cpp:[0-9]+\n$")))
      << child.Output;
  // A child that ends normally afterwards is the machine's latest end: no line.
  const Outcome normal = RunProbe({"DOS_DRIVES=C=" + disk.C.Path}, {"exec", "C:\\probe", "child"});
  EXPECT_EQ(Count(normal.Output, "run-time error"), 0u) << normal.Output;
}

TEST(RunTime, ADriveWhoseDirectoryIsMissingIsSaidOnceForAProgramAndItsChild) {
  ProbeDisk disk;
  const std::string missing = disk.Files / "gone";
  // Neither a directory nor a disk image (a regular file): a FIFO.
  const std::string fifo = disk.Files / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Outcome outcome = RunProbe({"DOS_DRIVES=C=" + disk.C.Path + ";D=" + missing + ";E=" + fifo},
                                   {"exec", "C:\\probe", "child"});
  EXPECT_EQ(outcome.ExitCode, 0);
  // The drive is not ready (the child ran, its drives as DOS sees them)...
  EXPECT_NE(outcome.Output.find("child says hello"), std::string::npos) << outcome.Output;
  // ...and the host is told once, after the run.
  EXPECT_EQ(Count(outcome.Output, "DOS_DRIVES: D: " + missing + " does not exist; the drive is not ready\n"), 1u)
      << outcome.Output;
  EXPECT_EQ(Count(outcome.Output, "DOS_DRIVES: E: " + fifo + " is not a directory; the drive is not ready\n"), 1u)
      << outcome.Output;
  EXPECT_GT(outcome.Output.find("DOS_DRIVES"), outcome.Output.find("error 0 exit 42")) << outcome.Output;
  const Outcome present = RunProbe({"DOS_DRIVES=C=" + disk.C.Path}, {"end", "0"});
  EXPECT_EQ(present.Output.find("DOS_DRIVES"), std::string::npos) << present.Output;
}

// A program started and waiting in a pause, with its child when asked.
struct WaitingRun {
  WaitingRun(const ProbeDisk& disk, bool withChild) {
    testing_support::ProgramRun run;
    run.Program = testing_support::BuiltProgram("tests/runtime_probe");
    run.Arguments = withChild ? std::vector<std::string>{"exec", "C:\\probe", "wait C:\\READY child"}
                              : std::vector<std::string>{"wait", "C:\\READY", "alone"};
    run.Environment = {"DOS_DRIVES=C=" + disk.C.Path, "TMPDIR=" + disk.Scratch.Path,
                       "DOS_SCREEN=" + disk.Files / "screen"};
    run.Fast = false;
    run.TimeoutSeconds = 20;
    Started = testing_support::StartProgram(run);
    Ready = testing_support::WaitForFile(disk.C / "READY", 20);
    const std::string text = testing_support::ReadFileText(disk.C / "READY");
    Waiting = Ready ? static_cast<pid_t>(std::stol(text)) : -1;
  }
  testing_support::StartedProgram Started;
  bool Ready = false;
  pid_t Waiting = -1;  // the process in the pause
};

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(RunTime, ASignalEndsTheProgramAtItsPauseThroughItsNormalEnd) {
  const struct {
    int Signal;
    bool DiesByIt;  // SIGQUIT: exit code 131, no core file
  } cases[] = {{SIGTERM, true}, {SIGHUP, true}, {SIGINT, true}, {SIGQUIT, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Signal);
    ProbeDisk disk;
    WaitingRun run(disk, false);
    ASSERT_TRUE(run.Ready);
    ASSERT_EQ(::kill(run.Started.Pid, c.Signal), 0);
    const Outcome outcome = testing_support::FinishProgram(run.Started);
    EXPECT_FALSE(outcome.TimedOut);
    if (c.DiesByIt) {
      EXPECT_EQ(outcome.Signal, c.Signal) << testing_support::Ending(outcome);
    } else {
      EXPECT_EQ(outcome.ExitCode, 128 + c.Signal) << testing_support::Ending(outcome);
    }
    // The screen as the program left it, in DOS_SCREEN and on the output.
    EXPECT_EQ(testing_support::ReadLines(disk.Files / "screen").front().substr(0, 13), "alone waiting");
    EXPECT_NE(outcome.Output.find("alone waiting"), std::string::npos) << outcome.Output;
    EXPECT_EQ(outcome.Output.find("the wait ended"), std::string::npos) << outcome.Output;
    EXPECT_TRUE(std::filesystem::is_empty(disk.Scratch.Path));
  }
}

TEST(RunTime, ASignalToTheOutermostProgramEndsTheWholeMachine) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    ProbeDisk disk;
    WaitingRun run(disk, true);
    ASSERT_TRUE(run.Ready);
    ASSERT_NE(run.Waiting, run.Started.Pid);
    // To the parent alone: it passes the signal on, waits for its child and
    // ends by the signal; the child's last screen is the machine's.
    ASSERT_EQ(::kill(run.Started.Pid, signal), 0);
    const Outcome outcome = testing_support::FinishProgram(run.Started);
    EXPECT_FALSE(outcome.TimedOut);
    EXPECT_EQ(outcome.Signal, signal) << testing_support::Ending(outcome);
    EXPECT_TRUE(Gone(run.Waiting));
    EXPECT_EQ(testing_support::ReadLines(disk.Files / "screen").front().substr(0, 13), "child waiting");
    EXPECT_EQ(outcome.Output.find("the wait ended"), std::string::npos) << outcome.Output;
    EXPECT_TRUE(std::filesystem::is_empty(disk.Scratch.Path));
  }
}

// A child that is no program of the machine (here a stand-in for DOSBox
// that ignores the signals) is killed a second after the signal passed on;
// its exchange folder goes, and the program ends by the signal.
TEST(RunTime, AChildThatIgnoresTheSignalIsKilledAndItsFolderRemoved) {
  ProbeDisk disk;
  const std::string dosbox = disk.Files / "dosbox";
  std::ofstream(dosbox) << "#!/bin/sh\necho $$ > " << testing_support::ShellQuote(disk.Files / "dosbox.pid")
                        << "\ntrap '' INT TERM HUP QUIT\nexec sleep 30\n";
  std::filesystem::permissions(dosbox, std::filesystem::perms::owner_all);
  std::ofstream(disk.C / "GAME.EXE", std::ios::binary) << std::string("MZ") + std::string(62, '\0');
  testing_support::ProgramRun run;
  run.Program = testing_support::BuiltProgram("tests/runtime_probe");
  run.Arguments = {"exec", "C:\\GAME.EXE", ""};
  // Without DOSBox's sandbox, so that the stand-in writes its number where
  // the test reads it, as a host process of its own.
  run.Environment = {"DOS_DRIVES=C=" + disk.C.Path, "TMPDIR=" + disk.Scratch.Path, "DOS_DOSBOX=" + dosbox,
                     "SDL_VIDEODRIVER=dummy", "DOS_DOSBOX_UNCONFINED=1"};
  run.TimeoutSeconds = 20;
  testing_support::StartedProgram started = testing_support::StartProgram(run);
  ASSERT_TRUE(testing_support::WaitForFile(disk.Files / "dosbox.pid", 20));
  const pid_t child = static_cast<pid_t>(std::stol(testing_support::ReadFileText(disk.Files / "dosbox.pid")));
  EXPECT_FALSE(std::filesystem::is_empty(disk.Scratch.Path));  // its exchange folder
  ASSERT_EQ(::kill(started.Pid, SIGTERM), 0);
  const Outcome outcome = testing_support::FinishProgram(started);
  EXPECT_FALSE(outcome.TimedOut);
  EXPECT_EQ(outcome.Signal, SIGTERM) << testing_support::Ending(outcome);
  EXPECT_TRUE(Gone(child));
  EXPECT_TRUE(std::filesystem::is_empty(disk.Scratch.Path));
}

// A program that comes to no safe point (a sleep of the host, here) ends
// all the same, by the signal, at the last resort two seconds after it.
TEST(RunTime, AProgramThatReachesNoSafePointEndsAtTheLastResort) {
  testing_support::ProgramRun run;
  run.Program = testing_support::BuiltProgram("tests/runtime_probe");
  run.Arguments = {"sleep"};
  run.TimeoutSeconds = 20;
  testing_support::StartedProgram started = testing_support::StartProgram(run);
  // The sleep has begun once the program's handlers are there: its status
  // shows SIGTERM caught.
  ASSERT_TRUE(testing_support::WaitFor([&] { return testing_support::CatchesSignal(started.Pid, SIGTERM); }, 20));
  ASSERT_EQ(::kill(started.Pid, SIGTERM), 0);
  const Outcome outcome = testing_support::FinishProgram(started);
  EXPECT_FALSE(outcome.TimedOut);
  EXPECT_EQ(outcome.Signal, SIGTERM) << testing_support::Ending(outcome);
}

}  // namespace
