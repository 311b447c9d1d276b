// Installing archives of many small members through the real deployr,
// beside the archive tester extracting the same archive, in the same run:
// ARC archives of 1,000, 5,000 and 20,000 one-byte stored members.
//
// Each iteration is a fresh process on an emptied destination: deployr run
// headless (DOS_FAST=1, the floppy on drive A, the hard disk C chosen at the
// drive prompt) to the end of its batch files, or `arctest extract ARCHIVE
// DIR`. Counters:
//   members        members in the archive
//   us_per_member  wall time of one whole run per member, in microseconds
// Installing N members costs time proportional to N when us_per_member
// stays level from 1,000 to 20,000.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_inputs.h"
#include "bench/common/many_members.h"

namespace {

namespace fs = std::filesystem;
using bench::Bytes;

std::string Built(const std::string& relative) { return std::string(DEPLOYR_BINARY_DIR) + "/" + relative; }

// A floppy with `count` one-byte stored members and an empty hard disk.
struct ManyMembers {
  std::string Root, Floppy, Disk, Extracted, Keys, Archive;
  int Count = 0;

  explicit ManyMembers(int count) : Count(count) {
    Root = bench::MakeTempDirectory("deployr-bench-");
    Floppy = Root + "/a";
    Disk = Root + "/c";
    Extracted = Root + "/x";
    Keys = Root + "/keys";
    Archive = Floppy + "/SHOW.exe";
    fs::create_directories(Floppy);
    fs::create_directories(Disk);
    testing_support::WriteFileBytes(Keys, {'C'});
    bench::WriteManyMembersFloppy(Floppy, count);
  }
  ~ManyMembers() {
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }
  ManyMembers(const ManyMembers&) = delete;
  ManyMembers& operator=(const ManyMembers&) = delete;

  void Clear() const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(Disk, ignored)) fs::remove_all(entry.path(), ignored);
    fs::remove_all(Extracted, ignored);
  }

  // Whether a run put every member in place (the last one is made last).
  bool Complete(const std::string& directory) const {
    char last[16];
    std::snprintf(last, sizeof last, "/M%05d", Count - 1);
    std::error_code error;
    return fs::file_size(directory + last, error) == 1 && !error;
  }
};

const ManyMembers& Archive(int count) {
  static std::map<int, std::unique_ptr<ManyMembers>> archives;
  auto& archive = archives[count];
  if (!archive) archive = std::make_unique<ManyMembers>(count);
  return *archive;
}

// Runs a program to its end with standard input from `input` and the output
// dropped; its exit code.
int RunToEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
             const std::string& input) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    for (const char* name : {"DOS_HANDOVER", "DOS_MACHINE_STATE", "DOS_VERSION", "DOS_MEMORY", "DOS_HEAP",
                             "DOS_PATH", "DOS_COMSPEC", "DOS_SCREEN"}) {
      ::unsetenv(name);
    }
    for (const std::string& setting : settings) ::putenv(const_cast<char*>(setting.c_str()));
    const int in = ::open(input.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void TimeRuns(benchmark::State& state, const ManyMembers& archive, const std::vector<std::string>& arguments,
              const std::vector<std::string>& settings, const std::string& output) {
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    state.PauseTiming();
    archive.Clear();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const int exitCode = RunToEnd(arguments, settings, archive.Keys);
    spent += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    if (exitCode != 0 || !archive.Complete(output)) {
      state.SkipWithError(("the run ended with " + std::to_string(exitCode) +
                           (archive.Complete(output) ? "" : " without every member"))
                              .c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["members"] = archive.Count;
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["us_per_member"] =
      std::chrono::duration<double, std::micro>(spent).count() / runs / static_cast<double>(archive.Count);
}

void BM_DeployrInstall(benchmark::State& state) {
  const ManyMembers& archive = Archive(static_cast<int>(state.range(0)));
  TimeRuns(state, archive, {Built("disk/deployr")},
           {"DOS_FAST=1", "DOS_DRIVES=A=" + archive.Floppy + ";C=" + archive.Disk}, archive.Disk + "/SHOW");
}

void BM_ArctestExtract(benchmark::State& state) {
  const ManyMembers& archive = Archive(static_cast<int>(state.range(0)));
  TimeRuns(state, archive, {Built("bin/arctest"), "extract", archive.Archive, archive.Extracted}, {},
           archive.Extracted);
}

// The archive sizes, each run 3 times in full.
void MemberCounts(benchmark::internal::Benchmark* run) {
  run->ArgName("members")->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(3);
  run->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_DeployrInstall)->Apply(MemberCounts);
BENCHMARK(BM_ArctestExtract)->Apply(MemberCounts);

}  // namespace
