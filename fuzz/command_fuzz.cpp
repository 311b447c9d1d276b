// libFuzzer target for the command interpreter's batch files. The input is
// a batch file.
//
// Its lines are first read by the batch reader from a line source over the
// bytes, and must be the lines that DOS's rules give (a line ends at CR
// with one LF after it, at a lone LF, at Ctrl-Z or at the end; 127
// characters of it are kept); GOTO to each label must go on with the line
// after the first label of that name. Each line then goes through the
// command-line parser: a pipeline split at its "|" joins back to the line,
// redirections taken out leave a line that has none, a program's name and
// tail make up the line, FOR's parts are what its syntax allows, and a
// line without "%" expands to itself.
//
// Then the file runs through the interpreter as C:\FUZZ.BAT on an emulated
// machine whose drives A and C are folders of a temporary directory; a line
// source over DOS's ends every batch file after 256 reads from it, so that
// a batch file that loops (or GOTO's search) ends too. The run must end
// without a crash, leave the host's standard handles as they were, and no
// file may appear in the temporary directory beside the two drives. The
// drives lie in a file system that lets no program run, so that a program
// the batch file writes cannot run: DOS programs and host programs named
// by the batch file fail to start, as they may.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/common/fuzz_machine.h"
#include "fuzz/common/require.h"
#include "platform/command/batch_file.h"
#include "platform/command/command_line.h"
#include "platform/command/interpreter.h"
#include "platform/command/session.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"

namespace {

namespace fs = std::filesystem;
using fuzz_checks::Require;

constexpr std::size_t kLargestInput = 16384;
constexpr int kReadsPerRun = 256;
constexpr char kCtrlZ = 0x1A;

// The interpreter runs only inside a scratch file system that lets no
// program run: a tmpfs mounted noexec in a mount namespace of this process
// (a user namespace too when not root), made TMPDIR so that the emulated
// machine's drives lie in it; DOSBox is named as a program that is not
// there. False when the kernel refuses the namespaces.
std::string& ScratchMount() {
  static std::string path;
  return path;
}

bool ConfineToScratch() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  char pattern[] = "/tmp/deployr-command-fuzz-XXXXXX";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || ::mkdtemp(pattern) == nullptr ||
      ::mount("tmpfs", pattern, "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=256m,mode=0700") != 0) {
    return false;
  }
  ScratchMount() = pattern;
  // At the end the scratch file system goes, and then the folder it covered.
  std::atexit([] {
    ::umount2(ScratchMount().c_str(), MNT_DETACH);
    ::rmdir(ScratchMount().c_str());
  });
  ::setenv("TMPDIR", pattern, 1);
  ::setenv("DOS_DOSBOX", "/nonexistent/dosbox", 1);
  return true;
}

bool& Confined() {
  static bool confined = false;
  return confined;
}

// The lines by DOS's rules.
std::vector<std::string> RuleLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] != kCtrlZ) {
    std::string line;
    bool ended = false;
    while (at < bytes.size() && !ended) {
      const char c = bytes[at];
      if (c == kCtrlZ) break;
      ++at;
      if (c == '\n') {
        ended = true;
      } else if (c == '\r') {
        if (at < bytes.size() && bytes[at] == '\n') ++at;
        ended = true;
      } else if (line.size() < command::kMaxLineLength) {
        line += c;
      }
    }
    lines.push_back(line);
    if (!ended) break;  // Ctrl-Z or the end
  }
  return lines;
}

// A line source over the bytes, as the contract asks: fewer bytes than
// asked for only at the end.
command::LineReader BytesReader(std::string_view bytes) {
  return command::LineReader{[bytes](const std::string&, std::uint32_t offset, char* buffer, std::uint32_t count,
                                     std::uint32_t& got) {
    got = 0;
    if (offset < bytes.size()) {
      got = static_cast<std::uint32_t>(std::min<std::size_t>(count, bytes.size() - offset));
      std::memcpy(buffer, bytes.data() + offset, got);
    }
    return 0;
  }};
}

// The lines as the reader gives them, from a batch file positioned as `batch` is.
std::vector<std::string> ReadLines(const command::LineReader& reader, command::BatchFile batch) {
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    const std::uint32_t before = batch.Position;
    const command::LineRead read = command::ReadBatchLine(reader, batch, line);
    Require(read == command::LineRead::Line || read == command::LineRead::End, "a line source over bytes went missing");
    if (read == command::LineRead::End) break;
    Require(batch.Position > before, "a line read without moving on");
    lines.push_back(line);
  }
  return lines;
}

void CheckReader(std::string_view bytes) {
  const command::LineReader reader = BytesReader(bytes);
  command::BatchFile batch;
  batch.Path = "C:\\FUZZ.BAT";
  const std::vector<std::string> lines = ReadLines(reader, batch);
  Require(lines == RuleLines(bytes), "the batch reader's lines are not those of DOS's rules");
  // GOTO each label: on from the line after the first label of its name.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (!command::IsLabelLine(lines[i], name) || name.empty()) continue;
    std::size_t first = 0;
    std::string other;
    while (!(command::IsLabelLine(lines[first], other) && command::SameLabel(other, name))) ++first;
    command::BatchFile jumped = batch;
    Require(command::GoToLabel(reader, jumped, name), "GOTO does not find a label of the file");
    const std::vector<std::string> after = ReadLines(reader, jumped);
    Require(after == std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first) + 1, lines.end()),
            "GOTO goes on elsewhere than after the label");
  }
  for (const std::string& line : lines) {
    // A pipeline joins back to its line.
    const std::vector<std::string> commands = command::SplitPipeline(line);
    std::string joined;
    for (std::size_t k = 0; k < commands.size(); ++k) joined += (k > 0 ? "|" : "") + commands[k];
    Require(joined == line, "a pipeline does not join back to its line");

    // Redirections taken out leave none.
    command::Redirections redirections;
    const std::string plain = command::TakeRedirections(line, redirections);
    for (const std::string& name : {redirections.Output, redirections.Input}) {
      Require(name.find_first_of("<>| \t") == std::string::npos, "a redirection's name holds a blank or another redirection");
    }
    command::Redirections again;
    Require(command::TakeRedirections(plain, again) == plain && again.Output.empty() && again.Input.empty() &&
                !again.Pipe && !again.MissingName,
            "a line without its redirections still has some");

    // A program's name and tail make up the line.
    const command::ProgramCall call = command::SplitProgram(line);
    Require(call.Name.find_first_of(" \t,;=/+\"") == std::string::npos, "a program's name holds a delimiter");
    Require(call.Name + call.Tail == command::SkipDelimiters(line), "a program's name and tail are not its line");

    // FOR's parts.
    std::string_view rest;
    const std::string word = command::LeadingWord(line, rest);
    Require(word.size() + rest.size() == line.size(), "a command's name and rest are not its line");
    command::ForLoop loop;
    if (command::ParseFor(rest, loop)) {
      Require(loop.Variable != '%' && !command::IsDelimiter(loop.Variable), "FOR's variable is % or a delimiter");
      Require(!loop.Command.empty() && !command::IsDelimiter(loop.Command.front()), "FOR without its command");
      for (const std::string& item : loop.Items) {
        Require(!item.empty() && item.find_first_of(" \t,;=") == std::string::npos, "a FOR item holds a delimiter");
      }
    }
    char letter = 0;
    if (command::IsDriveChange(line, letter)) Require(letter >= 'A' && letter <= 'Z', "a change to no drive letter");

    // A line without "%" expands to itself.
    const std::string expanded = command::ExpandBatchLine(line, {"C:\\FUZZ.BAT", "/r"}, {"PATH=C:\\"});
    if (line.find('%') == std::string::npos) Require(expanded == line, "a line without % expands to another");
  }
}

// The DOS line source, which finds no file after kReadsPerRun reads.
command::LineReader CountedDosReader(int& reads) {
  const command::LineReader dos = command::DosLineReader();
  return command::LineReader{[dos, &reads](const std::string& path, std::uint32_t offset, char* buffer,
                                           std::uint32_t count, std::uint32_t& got) {
    if (++reads > kReadsPerRun) {
      got = 0;
      return static_cast<int>(dos::kFileNotFound);
    }
    return dos.ReadAt(path, offset, buffer, count, got);
  }};
}

void RunThrough(std::string_view bytes) {
  const fuzz_machine::Drives& drives = fuzz_machine::TheDrives();
  fuzz_machine::EmptyDrive(drives.A);
  fuzz_machine::EmptyDrive(drives.C);
  {
    std::ofstream file(drives.C / "FUZZ.BAT", std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The host's standard handles (any of them may be closed).
  struct stat before[3];
  bool open[3];
  for (int fd = 0; fd < 3; ++fd) open[fd] = ::fstat(fd, &before[fd]) == 0;
  fuzz_machine::Start();
  int reads = 0;
  try {
    command::Session session;
    command::StartEnvironment(session);
    session.Reader = CountedDosReader(reads);
    command::RunLine(session, "C:\\FUZZ.BAT", false);
    command::RunBatches(session);
  } catch (const runtime::ProgramEnd&) {
    // The run time ended the program (the end of the keys, say).
  }
  fuzz_machine::Stop();
  for (int fd = 0; fd < 3; ++fd) {
    struct stat after;
    const bool still = ::fstat(fd, &after) == 0;
    Require(still == open[fd] && (!still || (after.st_ino == before[fd].st_ino && after.st_dev == before[fd].st_dev)),
            "the run left a host standard handle changed");
  }
  for (const auto& entry : fs::directory_iterator(drives.Root)) {
    Require(entry.path() == drives.A || entry.path() == drives.C, "a file appeared beside the drives");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Confined() = ConfineToScratch();
  if (!Confined()) {
    std::fprintf(stderr, "command_fuzz: no mount namespace for a noexec scratch file system (%s): "
                         "batch files are only parsed, not run\n", std::strerror(errno));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckReader(bytes);
  if (Confined()) RunThrough(bytes);
  return 0;
}
