// The cost of a batch file that CALLs itself: the machine's command
// interpreter ends it at the seventeenth level with "Insufficient memory",
// so time and memory stay those of a short run. Beside it, as the
// reference in the same run, one line ("command /c echo x") and a chain
// that nests exactly sixteen deep.
//
// Every iteration is a fresh command process, run headless on a drive of
// its own; its peak resident set comes from wait4 for that child alone,
// through a small measuring copy of this program (as install_memory_bench
// does, since Linux counts in a child's figure what its parent held at the
// fork). Counters:
//   peak_rss_kb  the largest ru_maxrss of the iterations, in KB
//   ended_right  1 when every run ended as it must (the message, or the
//                line's output), else 0
// The benchmark's time is the wall time of one whole run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/common/bench_inputs.h"

namespace {

namespace fs = std::filesystem;

std::string Command() { return std::string(DEPLOYR_BINARY_DIR) + "/bin/command"; }

constexpr const char* kMeasureVariable = "INTERPRETER_CALL_MEASURE";  // drive|output|line

// The measuring copy: runs command once and prints its exit code and ru_maxrss.
[[noreturn]] void Measure(const std::string& request) {
  const std::size_t first = request.find('|');
  const std::size_t second = request.find('|', first + 1);
  if (first == std::string::npos || second == std::string::npos) ::_exit(125);
  const std::string drive = "C=" + request.substr(0, first);
  const std::string output = request.substr(first + 1, second - first - 1);
  const std::string line = request.substr(second + 1);
  const std::string program = Command();
  const pid_t child = ::fork();
  if (child < 0) ::_exit(125);
  if (child == 0) {
    for (const char* name : {"DOS_HANDOVER", "DOS_MACHINE_STATE", "DOS_PATH", "DOS_COMSPEC", "DOS_SCREEN",
                             kMeasureVariable}) {
      ::unsetenv(name);
    }
    ::setenv("DOS_FAST", "1", 1);
    ::setenv("DOS_DRIVES", drive.c_str(), 1);
    const int input = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || out < 0) ::_exit(126);
    ::dup2(input, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(program.c_str(), program.c_str(), "/c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) ::_exit(125);
  std::printf("%d %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss);
  std::fflush(stdout);
  ::_exit(0);
}

[[maybe_unused]] const bool kMeasuring = [] {
  if (const char* request = std::getenv(kMeasureVariable)) Measure(request);
  return false;
}();

// Drive C with the batch files.
struct Drive {
  std::string Root = bench::MakeTempDirectory("deployr-call-bench-");
  Drive() {
    std::ofstream(Root + "/R.BAT", std::ios::binary) << "@call R.BAT\r\n";
    std::ofstream(Root + "/D.BAT", std::ios::binary)
        << "@echo off\r\nif \"%1\"==\"xxxxxxxxxxxxxx\" goto end\r\ncall D.BAT %1x\r\n:end\r\n";
  }
  ~Drive() {
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }
};

struct Run {
  int ExitCode = -1;
  long PeakKilobytes = 0;
  std::string Shown;
};

Run RunOnce(const Drive& drive, const std::string& line) {
  Run result;
  const std::string output = drive.Root + "/../" + fs::path(drive.Root).filename().string() + ".out";
  const std::string answer =
      bench::AskMeasuringCopy("interpreter_call_bench", kMeasureVariable, drive.Root + "|" + output + "|" + line);
  if (std::sscanf(answer.c_str(), "%d %ld", &result.ExitCode, &result.PeakKilobytes) != 2) result.ExitCode = -1;
  std::ifstream shown(output, std::ios::binary);
  std::ostringstream text;
  text << shown.rdbuf();
  result.Shown = text.str();
  std::error_code ignored;
  fs::remove(output, ignored);
  return result;
}

// One run of the line per iteration; `expected` is what it must show.
void RunLine(benchmark::State& state, const std::string& line, const std::string& expected) {
  const Drive drive;
  long peak = 0;
  bool right = true;
  for (auto _ : state) {
    const Run run = RunOnce(drive, line);
    peak = std::max(peak, run.PeakKilobytes);
    right = right && run.ExitCode == 0 && run.Shown == expected;
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
  state.counters["ended_right"] = right ? 1 : 0;
}

void BM_OneLine(benchmark::State& state) { RunLine(state, "echo x", "x\n"); }
void BM_CallSixteenDeep(benchmark::State& state) { RunLine(state, "D.BAT", ""); }
void BM_CallRecursion(benchmark::State& state) { RunLine(state, "R.BAT", "Insufficient memory\n"); }

BENCHMARK(BM_OneLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_CallSixteenDeep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_CallRecursion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
