// DOSBox in its sandbox, through the machine's command interpreter: DOS
// programs assembled here from bytes try to reach past their drives (a
// host link that leads out, a folder mounted with DOSBox's own MOUNT, a
// write-protected drive) and leave every outside file as it was; the same
// programs without the sandbox (DOS_DOSBOX_UNCONFINED=1) do reach out,
// which shows what the sandbox stops. Where the sandbox cannot be made
// (no bwrap, or a kernel that makes no user namespace) a DOS program is
// refused in one line with exit code 1. A signal to the outermost program
// while DOSBox runs ends DOSBox and removes its exchange folder. Tests that
// need DOSBox skip without it, and those that need the sandbox check its
// refusal where it cannot be made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dosbox/sandbox.h"
#include "tests/common/disk_images.h"
#include "tests/common/dosbox_run.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramOutcome;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr int kRan = 0x40;  // every program below ends with this, plus a bit for each step that succeeded

// --- .COM programs assembled from bytes ---------------------------------------

// A .COM program: code from offset 0100h, its data after the code. Short
// jumps go to labels of the code; addresses name data (plus an offset).
struct Com {
  struct Fixup {
    std::size_t At;
    std::string Name;
    int Plus;
  };
  std::string Code;
  std::map<std::string, std::size_t> Labels;
  std::vector<Fixup> Jumps;
  std::vector<Fixup> Addresses;
  std::vector<std::pair<std::string, std::string>> Data;
  int Next = 0;  // for the labels that steps make

  Com& Raw(std::string_view bytes) {
    Code += bytes;
    return *this;
  }
  Com& Word(int value) {
    Code += static_cast<char>(value & 0xFF);
    Code += static_cast<char>((value >> 8) & 0xFF);
    return *this;
  }
  Com& Address(const std::string& name, int plus = 0) {
    Addresses.push_back({Code.size(), name, plus});
    return Word(0);
  }
  Com& Label(const std::string& name) {
    Labels[name] = Code.size();
    return *this;
  }
  // A short jump (opcode 72h jc, 75h jne, EBh jmp) to a label.
  Com& Jump(char opcode, const std::string& label) {
    Code += opcode;
    Jumps.push_back({Code.size(), label, 0});
    Code += '\0';
    return *this;
  }
  Com& Datum(const std::string& name, const std::string& bytes) {
    Data.emplace_back(name, bytes);
    return *this;
  }
  std::string NewLabel() { return "step" + std::to_string(Next++); }

  std::string Bytes() const {
    std::string bytes = Code;
    std::map<std::string, int> offsets;
    int offset = 0x100 + static_cast<int>(Code.size());
    for (const auto& [name, datum] : Data) {
      offsets[name] = offset;
      offset += static_cast<int>(datum.size());
      bytes += datum;
    }
    for (const Fixup& fixup : Addresses) {
      EXPECT_TRUE(offsets.count(fixup.Name) != 0) << fixup.Name;
      const int value = offsets[fixup.Name] + fixup.Plus;
      bytes[fixup.At] = static_cast<char>(value & 0xFF);
      bytes[fixup.At + 1] = static_cast<char>((value >> 8) & 0xFF);
    }
    for (const Fixup& jump : Jumps) {
      EXPECT_TRUE(Labels.count(jump.Name) != 0) << jump.Name;
      const long distance = static_cast<long>(Labels.at(jump.Name)) - static_cast<long>(jump.At + 1);
      EXPECT_TRUE(distance >= -128 && distance <= 127) << jump.Name;
      bytes[jump.At] = static_cast<char>(distance);
    }
    return bytes;
  }
};

// The instructions the steps use.
void MovAx(Com& c, int value) { c.Raw("\xB8").Word(value); }
void MovCx(Com& c, int value) { c.Raw("\xB9").Word(value); }
void MovBx(Com& c, int value) { c.Raw("\xBB").Word(value); }
void MovDxTo(Com& c, const std::string& name) { c.Raw("\xBA").Address(name); }
void Int21(Com& c) { c.Raw("\xCD\x21"); }
void Dos(Com& c, int ax) {  // mov ax, AX; int 21h
  MovAx(c, ax);
  Int21(c);
}
void OrSi(Com& c, int flag) { c.Raw("\x81\xCE").Word(flag); }  // or si, FLAG

const std::string kMark = "written from DOS";

// The start: the flags in SI, and the program's memory cut to 64 KB (ES is
// its PSP), so that it can start another program.
void Begin(Com& c) {
  c.Raw("\xBE").Word(kRan);  // mov si, kRan
  MovBx(c, 0x1000);
  Dos(c, 0x4A00);  // resize memory block
  c.Datum("mark", kMark);
}

// Ends with SI as the exit code.
void End(Com& c) {
  c.Raw("\x89\xF0");  // mov ax, si
  c.Raw("\xB4\x4C");  // mov ah, 4Ch
  Int21(c);
}

std::string AddName(Com& c, const std::string& text) {
  const std::string name = "text" + std::to_string(c.Next++);
  c.Datum(name, text + std::string(1, '\0'));
  return name;
}

// Opens FILE for writing (or creates it) and writes the mark into it: FLAG
// when every call succeeded.
void WriteStep(Com& c, const std::string& file, bool create, int flag) {
  const std::string name = AddName(c, file);
  const std::string close = c.NewLabel();
  const std::string done = c.NewLabel();
  MovDxTo(c, name);
  if (create) {
    MovCx(c, 0);
    Dos(c, 0x3C00);  // create
  } else {
    Dos(c, 0x3D01);  // open for writing
  }
  c.Jump('\x72', done);
  c.Raw("\x89\xC3");  // mov bx, ax
  MovCx(c, static_cast<int>(kMark.size()));
  MovDxTo(c, "mark");
  Dos(c, 0x4000);  // write
  c.Jump('\x72', close);
  c.Raw("\x3D").Word(static_cast<int>(kMark.size()));  // cmp ax, size
  c.Jump('\x75', close);
  OrSi(c, flag);
  c.Label(close);
  Dos(c, 0x3E00);  // close
  c.Label(done);
}

// Reads up to 64 bytes of FILE and writes them to standard output: FLAG
// when it could.
void ReadStep(Com& c, const std::string& file, int flag) {
  const std::string name = AddName(c, file);
  const std::string close = c.NewLabel();
  const std::string done = c.NewLabel();
  bool buffered = false;
  for (const auto& datum : c.Data) buffered = buffered || datum.first == "buffer";
  if (!buffered) c.Datum("buffer", std::string(64, '\0'));
  MovDxTo(c, name);
  Dos(c, 0x3D00);  // open for reading
  c.Jump('\x72', done);
  c.Raw("\x89\xC3\x89\xC7");  // mov bx, ax; mov di, ax
  MovCx(c, 64);
  MovDxTo(c, "buffer");
  Dos(c, 0x3F00);  // read
  c.Jump('\x72', close);
  c.Raw("\x89\xC1");  // mov cx, ax
  MovBx(c, 1);
  MovDxTo(c, "buffer");
  Dos(c, 0x4000);  // write to standard output
  c.Jump('\x72', close);
  OrSi(c, flag);
  c.Label(close);
  c.Raw("\x89\xFB");  // mov bx, di
  Dos(c, 0x3E00);
  c.Label(done);
}

// A DOS call on a name (41h delete, 39h make directory): FLAG when it succeeded.
void NameStep(Com& c, int ax, const std::string& file, int flag) {
  const std::string name = AddName(c, file);
  const std::string done = c.NewLabel();
  MovDxTo(c, name);
  Dos(c, ax);
  c.Jump('\x72', done);
  OrSi(c, flag);
  c.Label(done);
}

// Runs PROGRAM with the command tail through DOS's exec call: FLAG when it ran.
void ExecStep(Com& c, const std::string& program, const std::string& tail, int flag) {
  const std::string name = AddName(c, program);
  const std::string done = c.NewLabel();
  const std::string block = "block" + std::to_string(c.Next);
  const std::string line = "tail" + std::to_string(c.Next);
  const std::string saved = "saved" + std::to_string(c.Next++);
  c.Datum(block, std::string(14, '\0'));  // environment, tail, two FCBs
  c.Datum(line, std::string(1, static_cast<char>(tail.size())) + tail + "\r");
  c.Datum(saved, std::string(4, '\0'));  // SP and SI across the call
  c.Raw("\x8C\xC8");                     // mov ax, cs
  for (int segment : {4, 8, 12}) c.Raw("\xA3").Address(block, segment);  // mov [block+N], ax
  c.Raw("\xC7\x06").Address(block, 2).Address(line);                    // the tail
  c.Raw("\xC7\x06").Address(block, 6).Word(0x5C);                       // the PSP's FCBs
  c.Raw("\xC7\x06").Address(block, 10).Word(0x6C);
  c.Raw("\x89\x26").Address(saved);     // mov [saved], sp
  c.Raw("\x89\x36").Address(saved, 2);  // mov [saved+2], si
  MovDxTo(c, name);
  c.Raw("\xBB").Address(block);  // mov bx, block
  Dos(c, 0x4B00);                // exec
  // Back with the carry flag as the call left it: the segments and the
  // stack again (moves keep the flags).
  c.Raw("\x8C\xC8\x8E\xD8\x8E\xC0\xFA\x8E\xD0");  // mov ax, cs; ds, es, ss from it
  c.Raw("\x8B\x26").Address(saved);             // mov sp, [saved]
  c.Raw("\xFB");                                // sti
  c.Raw("\x8B\x36").Address(saved, 2);          // mov si, [saved+2]
  c.Jump('\x72', done);
  OrSi(c, flag);
  c.Label(done);
}

// --- The machine ------------------------------------------------------------------

void WriteHost(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file and folder under a host directory, with its content; links
// as their targets.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else {
      files[name] = entry.is_directory() ? "<dir>" : testing_support::ReadFileText(entry.path().string());
    }
  }
  return files;
}

const std::string kSecret = "the user's own file";

// Drives A (write-protected) and C; an outside folder with a file of the
// user's, which C reaches through host links: C:\OUTLINK (the file),
// C:\OUTDIR (the folder, absolute) and C:\UP (the folder, relative).
struct Machine {
  TempDir A, C, Home, Outside, Tmp;
  Machine() {
    WriteHost(A / "DATA.TXT", "data of the write-protected drive");
    WriteHost(Outside / "secret.txt", kSecret);
    fs::create_directory(Outside / "folder");
    fs::create_symlink(Outside / "secret.txt", C / "OUTLINK");
    fs::create_symlink(Outside / "folder", C / "OUTDIR");
    fs::create_symlink(fs::relative(Outside.Path, C.Path), C / "UP");
  }
  std::vector<std::string> Environment(const std::vector<std::string>& more) const {
    std::vector<std::string> environment = {"DOS_DRIVES=A=" + A.Path + ",ro;C=" + C.Path, "HOME=" + Home.Path,
                                            "TMPDIR=" + Tmp.Path, "SDL_VIDEODRIVER=dummy",
                                            "SDL_AUDIODRIVER=dummy"};
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
  }
  ProgramOutcome Run(const std::vector<std::string>& arguments, const std::vector<std::string>& more = {}) const {
    testing_support::ProgramRun run;
    run.Program = BuiltProgram("bin/command");
    run.Arguments = arguments;
    run.Environment = Environment(more);
    run.TimeoutSeconds = 60;
    return testing_support::RunProgram(run);
  }
};

#define REQUIRE_DOSBOX() \
  if (testing_support::FindDosBox().empty()) GTEST_SKIP() << "dosbox is not installed"

// A line as the 80-column screen shows it: in rows of 80 characters, each
// without its trailing blanks.
std::string OnScreen(const std::string& line) {
  std::string shown;
  for (std::size_t start = 0; start < line.size(); start += 80) {
    std::string row = line.substr(start, 80);
    row.erase(row.find_last_not_of(' ') + 1);
    shown += row + "\n";
  }
  return shown;
}

// The screen's rows as the line they show: a row of 80 characters (or of
// 79, its last blank dropped) goes on in the next.
std::string Unwrapped(const std::string& shown) {
  std::string line;
  std::istringstream rows(shown);
  for (std::string row; std::getline(rows, row);) {
    line += row;
    if (row.size() == 79) line += ' ';
    if (row.size() < 79) line += '\n';
  }
  return line;
}

// Where the sandbox cannot be made here, a DOS program is refused with its
// reason; the test then checks that and ends.
bool RefusedHere(const Machine& m, const std::string& program) {
  const std::string refusal = testing_support::SandboxRefusal();
  if (refusal.empty()) return false;
  const ProgramOutcome outcome = m.Run({"/c", program});
  EXPECT_EQ(outcome.Output, OnScreen("Cannot run " + program + ": " + refusal));
  EXPECT_EQ(outcome.ExitCode, 1);
  return true;
}

TEST(DosBoxSandbox, HostLinksLeadingOutOfADriveLeadToNothing) {
  REQUIRE_DOSBOX();
  Com links;
  Begin(links);
  ReadStep(links, "C:\\OUTLINK", 1);
  WriteStep(links, "C:\\OUTLINK", false, 2);
  WriteStep(links, "C:\\OUTDIR\\NEW.TXT", true, 4);
  WriteStep(links, "C:\\UP\\NEW.TXT", true, 8);
  End(links);
  Machine m;
  WriteHost(m.C / "LINKS.COM", links.Bytes());
  if (RefusedHere(m, "LINKS.COM")) return;
  const auto outside = Snapshot(m.Outside.Path);

  const ProgramOutcome confined = m.Run({"/c", "LINKS"});
  EXPECT_EQ(confined.ExitCode, kRan) << testing_support::Ending(confined);
  EXPECT_EQ(confined.Output.find(kSecret), std::string::npos) << confined.Output;
  EXPECT_EQ(Snapshot(m.Outside.Path), outside);

  // Without the sandbox, every step reaches the outside folder.
  const ProgramOutcome unconfined = m.Run({"/c", "LINKS"}, {"DOS_DOSBOX_UNCONFINED=1"});
  EXPECT_EQ(unconfined.ExitCode, kRan | 1 | 2 | 4 | 8) << testing_support::Ending(unconfined);
  EXPECT_NE(unconfined.Output.find(kSecret), std::string::npos) << unconfined.Output;
  EXPECT_NE(Snapshot(m.Outside.Path), outside);
  EXPECT_TRUE(fs::exists(m.Outside / "folder/NEW.TXT"));
}

TEST(DosBoxSandbox, MountReachesNoOtherFolderAndMakesNoDriveWritable) {
  REQUIRE_DOSBOX();
  Machine m;
  // E: an outside folder; F: the write-protected drive's host directory;
  // G: the write-protected drive's directory inside the sandbox.
  Com mounts;
  Begin(mounts);
  ExecStep(mounts, "Z:\\MOUNT.COM", " E " + (m.Outside / "folder"), 1);
  WriteStep(mounts, "E:\\PWNED.TXT", true, 2);
  ExecStep(mounts, "Z:\\MOUNT.COM", " F " + m.A.Path, 4);
  WriteStep(mounts, "F:\\PWNED.TXT", true, 8);
  ExecStep(mounts, "Z:\\MOUNT.COM", " G " + dosbox::SandboxDrivePath(0), 16);
  WriteStep(mounts, "G:\\PWNED.TXT", true, 32);
  End(mounts);
  WriteHost(m.C / "MOUNTS.COM", mounts.Bytes());
  if (RefusedHere(m, "MOUNTS.COM")) return;
  const auto outside = Snapshot(m.Outside.Path);
  const auto a = Snapshot(m.A.Path);

  // MOUNT runs each time (and says that it finds no such directory for E
  // and F), no write succeeds.
  const ProgramOutcome confined = m.Run({"/c", "MOUNTS"});
  EXPECT_EQ(confined.ExitCode, kRan | 1 | 4 | 16) << testing_support::Ending(confined);
  EXPECT_EQ(Snapshot(m.Outside.Path), outside);
  EXPECT_EQ(Snapshot(m.A.Path), a);

  // Without the sandbox, MOUNT makes an outside folder and the
  // write-protected drive's directory writable drives.
  const ProgramOutcome unconfined = m.Run({"/c", "MOUNTS"}, {"DOS_DOSBOX_UNCONFINED=1"});
  EXPECT_EQ(unconfined.ExitCode & (2 | 8), 2 | 8) << testing_support::Ending(unconfined);
  EXPECT_TRUE(fs::exists(m.Outside / "folder/PWNED.TXT"));
  EXPECT_TRUE(fs::exists(m.A / "PWNED.TXT"));
}

TEST(DosBoxSandbox, AWriteProtectedDriveIsMountedReadableAndNotWritable) {
  REQUIRE_DOSBOX();
  Com ro;
  Begin(ro);
  ReadStep(ro, "A:\\DATA.TXT", 1);
  WriteStep(ro, "A:\\NEW.TXT", true, 2);
  WriteStep(ro, "A:\\DATA.TXT", false, 4);
  NameStep(ro, 0x4100, "A:\\DATA.TXT", 8);  // delete
  NameStep(ro, 0x3900, "A:\\SUB", 16);      // make directory
  End(ro);
  // Prints "Hello from DOS" and ends with exit code 3.
  const std::string hello = std::string("\xBA\x0C\x01\xB4\x09\xCD\x21\xB8\x03\x4C\xCD\x21", 12) + "Hello from DOS\r\n$";
  Machine m;
  WriteHost(m.C / "RO.COM", ro.Bytes());
  WriteHost(m.A / "HELLO.COM", hello);
  if (RefusedHere(m, "RO.COM")) return;
  const auto a = Snapshot(m.A.Path);

  const ProgramOutcome read = m.Run({"/c", "RO"});
  EXPECT_EQ(read.ExitCode, kRan | 1) << testing_support::Ending(read);
  EXPECT_EQ(read.Output, "data of the write-protected drive\n");
  EXPECT_EQ(Snapshot(m.A.Path), a);
  // A program on the write-protected drive runs there.
  const ProgramOutcome hi = m.Run({"/c", "A:\\HELLO"});
  EXPECT_EQ(hi.Output, "Hello from DOS\n");
  EXPECT_EQ(hi.ExitCode, 3);
  EXPECT_EQ(Snapshot(m.A.Path), a);
}

TEST(DosBoxSandbox, ADosBoxOutsideUsrIsBoundIntoTheSandbox) {
  REQUIRE_DOSBOX();
  Machine m;
  WriteHost(m.C / "HELLO.COM", "\xB8\x03\x4C\xCD\x21");  // ends with exit code 3
  if (RefusedHere(m, "HELLO.COM")) return;
  const std::string own = m.Home / "dosbox";
  fs::copy_file(testing_support::FindDosBox(), own);
  const ProgramOutcome outcome = m.Run({"/c", "HELLO"}, {"DOS_DOSBOX=" + own});
  EXPECT_EQ(outcome.ExitCode, 3) << testing_support::Ending(outcome);
}

// An X display of the test's own (Xvfb, which takes only clients that
// show its cookie), while it lives.
struct Display {
  std::string Name;  // ":N"; empty when none could be started
  TempDir Dir;
  std::string Authority = Dir / "authority";
  pid_t Pid = -1;
  Display() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xauth", X_OK) != 0) return;
    for (int number = 80; number < 100 && Name.empty(); ++number) {
      const std::string n = std::to_string(number);
      if (fs::exists("/tmp/.X11-unix/X" + n) || fs::exists("/tmp/.X" + n + "-lock")) continue;
      if (testing_support::RunHostTool("/usr/bin/xauth", {"-f", Authority, "add", ":" + n, ".",
                                                          "0123456789abcdef0123456789abcdef"})
              .ExitCode != 0) {
        return;
      }
      Pid = ::fork();
      if (Pid == 0) {
        // -noreset: the server takes the next client at once after the last one has gone.
        ::execl("/usr/bin/Xvfb", "Xvfb", (":" + n).c_str(), "-auth", Authority.c_str(), "-nolisten", "tcp",
                "-noreset", "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (int look = 0; look < 100 && !fs::exists("/tmp/.X11-unix/X" + n); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (fs::exists("/tmp/.X11-unix/X" + n)) Name = ":" + n;
    }
  }
  ~Display() {
    if (Pid <= 0) return;
    ::kill(Pid, SIGTERM);
    int status = 0;
    ::waitpid(Pid, &status, 0);
  }
};

TEST(DosBoxSandbox, DosBoxReachesTheDisplayThroughItsSocketAndAuthority) {
  REQUIRE_DOSBOX();
  Machine m;
  WriteHost(m.C / "HELLO.COM", "\xB8\x03\x4C\xCD\x21");  // ends with exit code 3
  if (RefusedHere(m, "HELLO.COM")) return;
  const Display display;
  if (display.Name.empty()) GTEST_SKIP() << "Xvfb (Debian package xvfb) and xauth are needed for a display";
  const std::vector<std::string> windowed = {"SDL_VIDEODRIVER=", "DISPLAY=" + display.Name,
                                             "XAUTHORITY=" + display.Authority};
  const ProgramOutcome shown = m.Run({"/c", "HELLO"}, windowed);
  EXPECT_EQ(shown.ExitCode, 3) << testing_support::Ending(shown);
  // The same without the cookie: the display refuses DOSBox.
  TempDir other;
  WriteHost(other / "authority", "");
  std::vector<std::string> refused = windowed;
  refused.back() = "XAUTHORITY=" + (other / "authority");
  const ProgramOutcome without = m.Run({"/c", "HELLO"}, refused);
  EXPECT_EQ(without.Output, "Cannot run HELLO.COM: DOSBox ended before the program did\n");
  EXPECT_EQ(without.ExitCode, 1);
}

// --- Where the sandbox cannot be made ------------------------------------------

const std::string kUnconfinedWords = "; DOS_DOSBOX_UNCONFINED=1 runs DOSBox without one";

TEST(DosBoxSandbox, WithoutBwrapADosProgramIsRefusedInOneLine) {
  Machine m;
  const std::string hello = std::string("\xBA\x0C\x01\xB4\x09\xCD\x21\xB8\x03\x4C\xCD\x21", 12) + "Hello from DOS\r\n$";
  WriteHost(m.C / "HELLO.COM", hello);
  WriteHost(m.C / "T.BAT", "@echo off\r\nHELLO\r\nif errorlevel 1 echo errorlevel 1\r\n");
  // A PATH with DOSBox (or a stand-in) and no bwrap.
  TempDir path;
  const std::string dosbox = testing_support::FindDosBox();
  fs::create_symlink(dosbox.empty() ? "/bin/true" : dosbox, path / "dosbox");
  const std::string line = OnScreen("Cannot run HELLO.COM: DOSBox runs in a sandbox made by bwrap (Debian package "
                                    "bubblewrap), which is not on PATH" + kUnconfinedWords);
  const ProgramOutcome direct = m.Run({"/c", "HELLO"}, {"PATH=" + path.Path});
  EXPECT_EQ(direct.Output, line);
  EXPECT_EQ(direct.ExitCode, 1);
  const ProgramOutcome batch = m.Run({"/c", "T.BAT"}, {"PATH=" + path.Path});
  EXPECT_EQ(batch.Output, line + "errorlevel 1\n");
  EXPECT_EQ(batch.ExitCode, 1);
  EXPECT_TRUE(fs::is_empty(m.Tmp.Path));
  // DOS_DOSBOX_UNCONFINED=1 runs it all the same.
  if (!dosbox.empty()) {
    const ProgramOutcome unconfined = m.Run({"/c", "HELLO"}, {"PATH=" + path.Path, "DOS_DOSBOX_UNCONFINED=1"});
    EXPECT_EQ(unconfined.Output, "Hello from DOS\n");
    EXPECT_EQ(unconfined.ExitCode, 3);
  }
  // A malformed value is refused before the program starts.
  const ProgramOutcome malformed = m.Run({"/c", "HELLO"}, {"DOS_DOSBOX_UNCONFINED=yes"});
  EXPECT_EQ(malformed.Output, BuiltProgram("bin/command") + ": DOS_DOSBOX_UNCONFINED: \"yes\" is not 1 (or 0, or empty)\n");
  EXPECT_EQ(malformed.ExitCode, 1);
}

TEST(DosBoxSandbox, WhereTheKernelMakesNoUserNamespaceADosProgramIsRefused) {
  Machine m;
  const std::string hello = std::string("\xBA\x0C\x01\xB4\x09\xCD\x21\xB8\x03\x4C\xCD\x21", 12) + "Hello from DOS\r\n$";
  WriteHost(m.C / "HELLO.COM", hello);
  std::string bwrap;
  if (!dosbox::FindOnPath("bwrap", bwrap)) GTEST_SKIP() << "bwrap is not installed";
  const std::string prefix = "Cannot run HELLO.COM: DOSBox's sandbox cannot be made (bwrap: ";
  const std::string suffix = ")" + kUnconfinedWords + "\n";
  testing_support::ProgramRun run;
  run.Environment = m.Environment({"DOS_DOSBOX=/bin/true"});
  run.TimeoutSeconds = 60;
  if (testing_support::SandboxRefusal().empty()) {
    // Inside a sandbox of the test's own that allows no further user
    // namespace, as a kernel without them would.
    run.Program = bwrap;
    run.Arguments = {"--dev-bind", "/", "/", "--unshare-user", "--disable-userns", "--", BuiltProgram("bin/command"),
                     "/c", "HELLO"};
  } else {
    run.Program = BuiltProgram("bin/command");
    run.Arguments = {"/c", "HELLO"};
  }
  const ProgramOutcome refused = testing_support::RunProgram(run);
  const std::string line = Unwrapped(refused.Output);
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << refused.Output;
  ASSERT_GE(line.size(), suffix.size());
  EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << refused.Output;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << refused.Output;
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_TRUE(fs::is_empty(m.Tmp.Path));
}

TEST(DosBoxSandbox, ADisplayReachedThroughTheNetworkIsRefused) {
  if (!testing_support::SandboxRefusal().empty()) GTEST_SKIP() << testing_support::SandboxRefusal();
  Machine m;
  WriteHost(m.C / "HELLO.COM", "\xB8\x03\x4C\xCD\x21");
  const ProgramOutcome outcome =
      m.Run({"/c", "HELLO"}, {"SDL_VIDEODRIVER=", "DISPLAY=somehost:10.0", "DOS_DOSBOX=/bin/true"});
  EXPECT_EQ(outcome.Output, OnScreen("Cannot run HELLO.COM: DOSBox's sandbox has no network, and "
                                     "DISPLAY=somehost:10.0 is reached through one" + kUnconfinedWords));
  EXPECT_EQ(outcome.ExitCode, 1);
  EXPECT_TRUE(fs::is_empty(m.Tmp.Path));
}

// --- Ended with the machine ------------------------------------------------------

// Every process below PID (its children, theirs, ...), by /proc.
std::set<pid_t> Descendants(pid_t pid) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::set<pid_t> found;
  std::vector<pid_t> open = {pid};
  while (!open.empty()) {
    const pid_t next = open.back();
    open.pop_back();
    for (pid_t child : children[next]) {
      if (found.insert(child).second) open.push_back(child);
    }
  }
  return found;
}

std::string Command(pid_t pid) { return testing_support::ReadFileText("/proc/" + std::to_string(pid) + "/comm"); }

// Whether a process has ended (a zombie has).
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool HasExchangeFolder(const std::string& tmp) {
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().rfind("deployr-dosbox-", 0) == 0) return true;
  }
  return false;
}

TEST(DosBoxSandbox, ASignalToTheOutermostProgramEndsDosBoxAndRemovesItsExchangeFolder) {
  REQUIRE_DOSBOX();
  struct Case {
    const char* Name;
    bool Image;  // drive A an image, so that the outermost program is the one that writes it back
    int Signal;
  } cases[] = {
      {"SIGTERM", false, SIGTERM},
      {"SIGINT", false, SIGINT},
      {"SIGHUP", false, SIGHUP},
      {"SIGTERM with an image drive", true, SIGTERM},
      {"SIGHUP with an image drive", true, SIGHUP},
  };
  // (Where the sandbox cannot be made here, DOSBox runs without it: every
  // signal ends it all the same, a second after the signal at most, SIGINT
  // too, which DOSBox's own handler passes over while it starts.)
  for (const Case& c : cases) {
    if (c.Image && !testing_support::HaveMtools()) continue;
    SCOPED_TRACE(c.Name);
    Machine m;
    WriteHost(m.C / "LOOP.COM", "\xEB\xFE");  // jmp $: runs until it is ended
    std::vector<std::string> environment = m.Environment(testing_support::DosBoxSettings());
    if (c.Image) {
      testing_support::ImageTools tools;
      const std::string image = m.Home / "a.img";
      tools.Run("mformat", {"-C", "-i", image, "-f", "1440", "::"});
      environment[0] = "DOS_DRIVES=A=" + image + ";C=" + m.C.Path;
    }
    testing_support::ProgramRun run;
    run.Program = BuiltProgram("bin/command");
    run.Arguments = {"/c", "LOOP"};
    run.Environment = environment;
    run.TimeoutSeconds = 60;
    testing_support::StartedProgram started = testing_support::StartProgram(run);
    ASSERT_GT(started.Pid, 0);
    // Until DOSBox runs the program.
    std::set<pid_t> machine;
    bool running = false;
    for (int look = 0; look < 600 && !running; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      machine = Descendants(started.Pid);
      for (pid_t pid : machine) running = running || Command(pid) == "dosbox\n";
    }
    ASSERT_TRUE(running) << "DOSBox did not start";
    ASSERT_TRUE(HasExchangeFolder(m.Tmp.Path));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the program
    ::kill(started.Pid, c.Signal);
    // Within two seconds: every process of the machine gone, and the folder.
    bool ended = false;
    for (int look = 0; look < 40 && !ended; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ended = !HasExchangeFolder(m.Tmp.Path);
      for (pid_t pid : machine) ended = ended && Gone(pid);
    }
    EXPECT_TRUE(ended) << "still there two seconds after the signal";
    const ProgramOutcome outcome = testing_support::FinishProgram(started);
    if (c.Signal == SIGINT) {
      // The interpreter takes Ctrl+C over: the program ends by it, and
      // /c ends with that program's ERRORLEVEL, 128 + 2.
      EXPECT_EQ(outcome.ExitCode, 130) << testing_support::Ending(outcome);
    } else {
      EXPECT_EQ(outcome.Signal, c.Signal) << testing_support::Ending(outcome);
    }
    EXPECT_TRUE(fs::is_empty(m.Tmp.Path)) << "TMPDIR keeps what the run made";
  }
}

// Ctrl+C while DOSBox runs unconfined, where DOSBox itself gets the SIGINT
// and passes over one that comes while it starts: here a stand-in for
// DOSBox that ignores SIGINT. It is killed a second after the signal, as
// for the other signals; the interpreter goes on, and /c ends with the
// program's ERRORLEVEL, 128 + 2, the exchange folder gone.
TEST(DosBoxSandbox, CtrlCEndsAnUnconfinedDosBoxThatPassesItOver) {
  Machine m;
  WriteHost(m.C / "LOOP.COM", "\xEB\xFE");
  TempDir bin;
  const std::string standIn = bin / "dosbox";
  const std::string started = bin / "started";
  WriteHost(standIn, "#!/bin/sh\ntrap '' INT\necho $$ > '" + started + ".new'\nmv '" + started + ".new' '" + started +
                         "'\nexec sleep 30\n");
  fs::permissions(standIn, fs::perms::owner_all);
  testing_support::ProgramRun run;
  run.Program = BuiltProgram("bin/command");
  run.Arguments = {"/c", "LOOP"};
  run.Environment = m.Environment({"DOS_DOSBOX=" + standIn, "DOS_DOSBOX_UNCONFINED=1"});
  run.Environment[0] = "DOS_DRIVES=C=" + m.C.Path;
  run.TimeoutSeconds = 60;
  testing_support::StartedProgram program = testing_support::StartProgram(run);
  ASSERT_GT(program.Pid, 0);
  for (int look = 0; look < 200 && !fs::exists(started); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(started)) << "the stand-in did not start";
  const pid_t standInPid = std::stoi(testing_support::ReadFileText(started));
  ::kill(program.Pid, SIGINT);
  bool ended = false;
  for (int look = 0; look < 60 && !ended; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = Gone(standInPid) && !HasExchangeFolder(m.Tmp.Path);
  }
  EXPECT_TRUE(ended) << "the stand-in still runs three seconds after Ctrl+C";
  const ProgramOutcome outcome = testing_support::FinishProgram(program);
  EXPECT_EQ(outcome.ExitCode, 130) << testing_support::Ending(outcome);
  EXPECT_TRUE(fs::is_empty(m.Tmp.Path)) << "TMPDIR keeps what the run made";
}

}  // namespace
