// Installing archives of many small members through the real deployr onto
// a disk image, beside the same install onto a host directory, in the same
// run: ARC archives of 1,000, 5,000 and 20,000 one-byte stored members, the
// hard disk C a 128 MB FAT16 image (2 KB clusters) or a directory.
//
// Each iteration is a fresh process on a fresh destination: deployr run
// headless (DOS_FAST=1, the floppy on drive A, C chosen at the drive
// prompt) to the end of its batch files, the image brought in before and
// written back after (every member one new file of the image). Counters:
//   members          members in the archive
//   us_per_member    wall time of one whole run per member, in microseconds
//   times_directory  (image only) the image run's time over the directory
//                    run's, both measured in each iteration
// An image install that stays linear keeps us_per_member level from 1,000
// to 20,000, and times_directory bounded (3 is the aim at 20,000).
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
#include "platform/drives/mtools.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Built(const std::string& relative) { return std::string(DEPLOYR_BINARY_DIR) + "/" + relative; }

// A floppy directory with `count` one-byte stored members, a directory and
// an image for the hard disk, and the tools' private settings.
struct Install {
  std::string Root, Floppy, Disk, Image, Keys, Home, Tmp;
  int Count = 0;

  explicit Install(int count) : Count(count) {
    Root = bench::MakeTempDirectory("deployr-image-bench-");
    Floppy = Root + "/a";
    Disk = Root + "/c";
    Image = Root + "/c.img";
    Keys = Root + "/keys";
    Home = Root + "/home";
    Tmp = Root + "/tmp";
    for (const std::string& dir : {Floppy, Disk, Home, Tmp}) fs::create_directories(dir);
    std::string error;
    mtools::PrepareHome(Home, error);
    testing_support::WriteFileBytes(Keys, {'C'});
    bench::WriteManyMembersFloppy(Floppy, count);
  }
  ~Install() {
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;

  void ClearDirectory() const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(Disk, ignored)) fs::remove_all(entry.path(), ignored);
  }
  bool FreshImage() const {
    std::error_code ignored;
    fs::remove(Image, ignored);
    return mtools::Succeeded(
        mtools::RunTool(Home, "mformat", {"-C", "-i", Image, "-T", "262144", "-h", "16", "-s", "32", "::"}));
  }
  // Whether the last member is in place (it is made last), on the directory
  // or in the image.
  bool DirectoryComplete() const {
    char last[16];
    std::snprintf(last, sizeof last, "/M%05d", Count - 1);
    std::error_code error;
    return fs::file_size(Disk + "/SHOW" + last, error) == 1 && !error;
  }
  bool ImageComplete() const {
    char last[24];
    std::snprintf(last, sizeof last, "::/SHOW/M%05d", Count - 1);
    const mtools::ToolResult result = mtools::RunTool(Home, "mtype", {"-i", Image, last});
    return mtools::Succeeded(result) && result.Output.size() == 1;
  }
};

const Install& InstallOf(int count) {
  static std::map<int, std::unique_ptr<Install>> installs;
  auto& install = installs[count];
  if (!install) install = std::make_unique<Install>(count);
  return *install;
}

// Runs deployr to its end onto drive C as given; its exit code.
int RunDeployr(const Install& install, const std::string& driveC) {
  const std::string drives = "DOS_DRIVES=A=" + install.Floppy + ";C=" + driveC;
  const std::string tmp = "TMPDIR=" + install.Tmp;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    for (const char* name : {"DOS_HANDOVER", "DOS_MACHINE_STATE", "DOS_VERSION", "DOS_MEMORY", "DOS_HEAP",
                             "DOS_PATH", "DOS_COMSPEC", "DOS_SCREEN"}) {
      ::unsetenv(name);
    }
    ::setenv("DOS_FAST", "1", 1);
    ::putenv(const_cast<char*>(drives.c_str()));
    ::putenv(const_cast<char*>(tmp.c_str()));
    const int in = ::open(install.Keys.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string program = Built("disk/deployr");
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Counters(benchmark::State& state, const Install& install, Clock::duration spent) {
  state.counters["members"] = install.Count;
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["us_per_member"] =
      std::chrono::duration<double, std::micro>(spent).count() / runs / static_cast<double>(install.Count);
}

void BM_InstallOntoDirectory(benchmark::State& state) {
  const Install& install = InstallOf(static_cast<int>(state.range(0)));
  Clock::duration spent{};
  for (auto _ : state) {
    state.PauseTiming();
    install.ClearDirectory();
    state.ResumeTiming();
    const auto start = Clock::now();
    const int exitCode = RunDeployr(install, install.Disk);
    spent += Clock::now() - start;
    if (exitCode != 0 || !install.DirectoryComplete()) {
      state.SkipWithError(("the run ended with " + std::to_string(exitCode)).c_str());
      break;
    }
  }
  Counters(state, install, spent);
}

void BM_InstallOntoImage(benchmark::State& state) {
  const Install& install = InstallOf(static_cast<int>(state.range(0)));
  Clock::duration spent{};
  Clock::duration directory{};
  for (auto _ : state) {
    state.PauseTiming();
    if (!install.FreshImage()) {
      state.SkipWithError("mformat cannot make the image (is mtools installed?)");
      break;
    }
    install.ClearDirectory();
    const auto besideStart = Clock::now();
    const int besideCode = RunDeployr(install, install.Disk);
    directory += Clock::now() - besideStart;
    state.ResumeTiming();
    const auto start = Clock::now();
    const int exitCode = RunDeployr(install, install.Image);
    spent += Clock::now() - start;
    state.PauseTiming();
    if (besideCode != 0 || exitCode != 0 || !install.ImageComplete()) {
      state.SkipWithError(("the run ended with " + std::to_string(exitCode) +
                           (install.ImageComplete() ? "" : " without every member in the image"))
                              .c_str());
      break;
    }
    state.ResumeTiming();
  }
  Counters(state, install, spent);
  state.counters["times_directory"] =
      std::chrono::duration<double>(spent).count() / std::max(1e-9, std::chrono::duration<double>(directory).count());
}

// The archive sizes, each run 3 times in full.
void MemberCounts(benchmark::internal::Benchmark* run) {
  run->ArgName("members")->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(3);
  run->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_InstallOntoDirectory)->Apply(MemberCounts);
BENCHMARK(BM_InstallOntoImage)->Apply(MemberCounts);

}  // namespace
