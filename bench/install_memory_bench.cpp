// Peak memory of the real deployr installing a demo: a 32 MB member beside
// a small one, against the small one alone. The driver hands every member
// to its decoder in 32768-byte blocks through three fixed buffers, so the
// peak must not grow with the member's size.
//
// Every iteration is a fresh deployr process, run headless (DOS_FAST=1,
// the floppy on drive A, an empty hard disk C chosen at the drive prompt);
// its peak resident set comes from wait4 for that child alone. Counters:
//   peak_rss_kb   the largest ru_maxrss of the iterations, in KB
//   measurer_rss_kb  resident set of the process that started deployr, at
//                 the fork: the kernel counts it in, so it is a floor
//   installed_MB  bytes the run installed, in MB (10^6)
//   archive_MB    size of the demo archive on the floppy, in MB
// The benchmark's time is the wall time of one whole installation.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_inputs.h"
#include "extraction/checksums.h"
#include "tools/archive_writer.h"
#include "tools/diskbuilder/disk_builder.h"

namespace {

namespace fs = std::filesystem;
using bench::Bytes;

constexpr std::size_t kLargeSize = bench::kLargeInput;
constexpr std::size_t kSmallSize = 20000;

std::string Deployr() { return std::string(DEPLOYR_BINARY_DIR) + "/disk/deployr"; }

PackedMember Pack(std::uint16_t method, const std::string& name, const Bytes& data) {
  PackedMember member;
  member.Name = name;
  member.Method = method;
  member.Packed = diskbuilder::PackWith(method, data);
  member.Crc = method >= 100 ? Crc32Zip(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu
                             : Crc16Arc(0, data.data(), data.size());
  member.ExpandedSize = static_cast<std::uint32_t>(data.size());
  member.Date = (14 << 9) | (3 << 5) | 15;
  member.Time = (10 << 11) | (30 << 5);
  return member;
}

// ---------------------------------------------------------------- the floppy

// A floppy with the description file and the demo archive, and the hard disk
// the demo goes to; both in a directory of their own, removed at the end.
struct Demo {
  std::string Root;
  std::string Floppy, Disk, Keys;
  std::size_t ArchiveBytes = 0;
  std::size_t InstalledBytes = 0;
  std::string LargeName;  // empty: the small member alone

  Demo(std::uint16_t method, bool large) {
    Root = bench::MakeTempDirectory("deployr-bench-");
    Floppy = Root + "/a";
    Disk = Root + "/c";
    Keys = Root + "/keys";
    fs::create_directories(Floppy);
    fs::create_directories(Disk);
    testing_support::WriteFileBytes(Keys, {'C'});
    testing_support::WriteFileBytes(Floppy + "/zephyr_q.inc", {'S', 'H', 'O', 'W', '.', 'P', 'A', 'K', '\r', '\n', '1', '\r', '\n'});
    std::vector<PackedMember> members = {Pack(method, "README.TXT", bench::GeneratedMixedData(kSmallSize, 1))};
    InstalledBytes = kSmallSize;
    if (large) {
      LargeName = "SLIDES.DAT";
      members.push_back(Pack(method, LargeName, bench::GeneratedMixedData(kLargeSize, 2)));
      InstalledBytes += kLargeSize;
    }
    const Bytes archive = method >= 100 ? WriteZipArchive(members) : WriteArcArchive(members);
    ArchiveBytes = archive.size();
    testing_support::WriteFileBytes(Floppy + "/SHOW.exe", archive);
  }
  ~Demo() {
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  // Empties the hard disk for the next installation.
  void ClearDisk() const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(Disk, ignored)) fs::remove_all(entry.path(), ignored);
  }

  bool Installed() const {
    std::error_code error;
    const auto small = fs::file_size(Disk + "/SHOW/README.TXT", error);
    if (error || small != kSmallSize) return false;
    if (!LargeName.empty() && (fs::file_size(Disk + "/SHOW/" + LargeName, error) != kLargeSize || error)) return false;
    return fs::exists(Disk + "/SHOW.bat");  // the last file of the sequence
  }
};

// One built demo per method and size, kept for every run of the program.
const Demo& DemoFor(std::uint16_t method, bool large) {
  static std::map<std::pair<std::uint16_t, bool>, std::unique_ptr<Demo>> demos;
  auto& demo = demos[{method, large}];
  if (!demo) demo = std::make_unique<Demo>(method, large);
  return *demo;
}

// Linux counts into a child's ru_maxrss the resident set it had before its
// exec, which for a child forked straight from this benchmark would be the
// benchmark's own (the packed demos pass through it). So each measurement is
// made by a fresh copy of this program (started with kMeasureVariable),
// small at the moment it forks deployr: it waits for deployr with wait4 and
// prints deployr's exit code, its ru_maxrss and its own resident set at the
// fork (the floor under the figure).
constexpr const char* kMeasureVariable = "INSTALL_MEMORY_MEASURE";  // floppy|disk|keys

struct ChildResult {
  int ExitCode = -1;
  long PeakKilobytes = 0;
  long MeasurerKilobytes = 0;
};

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The measuring copy: runs deployr once and reports on standard output.
[[noreturn]] void Measure(const std::string& request) {
  const std::size_t first = request.find('|');
  const std::size_t second = request.find('|', first + 1);
  if (first == std::string::npos || second == std::string::npos) ::_exit(125);
  const std::string floppy = request.substr(0, first);
  const std::string disk = request.substr(first + 1, second - first - 1);
  const std::string keys = request.substr(second + 1);
  const std::string drives = "A=" + floppy + ";C=" + disk;
  const std::string program = Deployr();
  const long measurer = ResidentKilobytes();
  const pid_t child = ::fork();
  if (child < 0) ::_exit(125);
  if (child == 0) {
    for (const char* name : {"DOS_HANDOVER", "DOS_MACHINE_STATE", "DOS_VERSION", "DOS_MEMORY", "DOS_HEAP",
                             "DOS_PATH", "DOS_COMSPEC", "DOS_SCREEN", kMeasureVariable}) {
      ::unsetenv(name);
    }
    ::setenv("DOS_FAST", "1", 1);
    ::setenv("DOS_DRIVES", drives.c_str(), 1);
    const int input = ::open(keys.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (input < 0 || null < 0) ::_exit(126);
    ::dup2(input, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) ::_exit(125);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%d %ld %ld\n", code, usage.ru_maxrss, measurer);  // ru_maxrss is in KB on Linux
  std::fflush(stdout);
  ::_exit(0);
}

// Before the benchmark library starts: a measuring copy does its one job.
[[maybe_unused]] const bool kMeasuring = [] {
  if (const char* request = std::getenv(kMeasureVariable)) Measure(request);
  return false;
}();

// Runs one installation through a fresh measuring copy of this program.
ChildResult InstallOnce(const Demo& demo) {
  ChildResult result;
  const std::string answer = bench::AskMeasuringCopy("install_memory_bench", kMeasureVariable,
                                                     demo.Floppy + "|" + demo.Disk + "|" + demo.Keys);
  if (std::sscanf(answer.c_str(), "%d %ld %ld", &result.ExitCode, &result.PeakKilobytes,
                  &result.MeasurerKilobytes) != 3) {
    result.ExitCode = -1;
  }
  return result;
}

// Arguments: the method, and 1 for the 32 MB member beside the small one.
void BM_InstallPeakMemory(benchmark::State& state) {
  const auto method = static_cast<std::uint16_t>(state.range(0));
  const Demo& demo = DemoFor(method, state.range(1) != 0);
  long peak = 0;
  long floor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    demo.ClearDisk();
    state.ResumeTiming();
    const ChildResult result = InstallOnce(demo);
    state.PauseTiming();
    if (result.ExitCode != 0 || !demo.Installed()) {
      state.SkipWithError(("deployr ended with " + std::to_string(result.ExitCode) +
                           (demo.Installed() ? "" : " without installing the demo")).c_str());
      break;
    }
    peak = std::max(peak, result.PeakKilobytes);
    floor = std::max(floor, result.MeasurerKilobytes);
    state.ResumeTiming();
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
  state.counters["measurer_rss_kb"] = static_cast<double>(floor);
  state.counters["installed_MB"] = static_cast<double>(demo.InstalledBytes) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(demo.ArchiveBytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(demo.InstalledBytes));
}

BENCHMARK(BM_InstallPeakMemory)
    ->ArgNames({"method", "large"})
    ->ArgsProduct({{10, 11, 101, 109}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
