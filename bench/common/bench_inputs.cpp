/*
 * Gathers or generates the bytes that benchmarks work on, decodes streams through the extraction
 * core and turns the results into counters. Corpus members and host files are joined and repeated
 * to the wanted size, and a seeded generator takes over when that yields nothing. A benchmark
 * decodes its stream once to check it, then runs the timed loop, and sets the counters that read
 * the iteration count only after that loop. No input is kept between calls, so the same files on
 * the host give the same bytes again.
 */
#include "bench/common/bench_inputs.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <vector>

#include "extraction/member_headers.h"
#include "tests/common/decode_harness.h"

namespace bench {

namespace {

// The generator of GeneratedMixedData: a linear congruential sequence.
struct Lcg {
  std::uint32_t State;
  // The low bits of such a sequence repeat quickly (the lowest just alternates), so they are
  // shifted out and 24 bits remain.
  std::uint32_t Next() {
    State = State * 1664525u + 1013904223u;
    return State >> 8;
  }
};

}  // namespace

Bytes ReadCorpusFile(const std::string& name) {
  const auto path = testing_support::CorpusFile(name);
  return path ? testing_support::ReadFileBytes(*path) : Bytes{};
}

std::string AskMeasuringCopy(const char* name, const char* variable, const std::string& request) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "";
  const pid_t measurer = ::fork();
  if (measurer < 0) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return "";
  }
  // The child makes the pipe its standard output, then becomes a new run of this program. It
  // leaves by _exit when exec fails, so that the parent's exit handlers and buffered output are
  // not run a second time.
  if (measurer == 0) {
    ::dup2(pipeEnds[1], 1);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::setenv(variable, request.c_str(), 1);
    ::execl("/proc/self/exe", name, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  std::string answer;
  char buffer[256];
  // read gives 0 only when no write end is open, which is why the parent closed its own first.
  // Reading comes before waitpid because a copy that filled the pipe would otherwise wait for a
  // reader forever.
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(measurer, &status, 0);
  return answer;
}

std::string MakeTempDirectory(const std::string& prefix) {
  // mkdtemp writes the chosen characters over the six X in place, so the pattern has to be a
  // writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

Bytes Repeated(const Bytes& pieces, std::size_t size) {
  Bytes repeated;
  // With no pieces each pass would add 0 bytes and the loop would never end.
  if (pieces.empty()) return repeated;
  repeated.reserve(size);
  while (repeated.size() < size) {
    // 10 bytes of pieces and a size of 25 give copies of 10, 10 and 5 bytes.
    const std::size_t n = std::min(pieces.size(), size - repeated.size());
    repeated.insert(repeated.end(), pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return repeated;
}

namespace {

namespace fs = std::filesystem;

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The regular files under `folder`, sorted by path; none when it is absent.
std::vector<fs::path> FilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting keeps the joined input the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// `name` in the first folder of /usr/lib (sorted) that has it, such as the
// multiarch folder x86_64-linux-gnu; empty when none has.
fs::path InLibraryFolder(const std::string& name) {
  std::vector<fs::path> folders;
  std::error_code error;
  for (fs::directory_iterator it("/usr/lib", error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    if (fs::exists(folder / name, error)) return folder / name;
  }
  return {};
}

}  // namespace

Bytes RealMixedInput(std::size_t size) {
  Bytes corpus;
  for (const ArchiveMember& m : testing_support::ReadArcMembers(ReadCorpusFile("STORED.ARC"))) {
    if (m.Method == kStoredMethod) Append(corpus, m.Data);
  }
  for (const ArchiveMember& m : testing_support::ReadZipMembers(ReadCorpusFile("SHRUNK.ZIP"))) {
    if (m.Method != 101) continue;
    const testing_support::CoreRun run =
        testing_support::DecodeThroughCore(m.Method, m.Data, m.ExpandedSize, MemberChecksum::Crc32Zip);
    // Only output that finished and matches the member's CRC goes in, so a decoder error cannot
    // quietly change the input.
    if (run.Outcome.End == MemberEnd::Finished && run.Outcome.Checksum == m.Crc) Append(corpus, run.Output);
  }
  // This test comes before the host files are added: they alone never make up an input, and the
  // empty result is what MixedInput looks for.
  if (corpus.empty()) return {};
  std::vector<fs::path> files = FilesUnder("/usr/share/common-licenses");
  for (const fs::path& file : FilesUnder(InLibraryFolder("perl-base"))) files.push_back(file);
  for (const char* program : {"bash", "perl", "dpkg", "tar", "ls", "cp"}) files.push_back(fs::path("/usr/bin") / program);
  for (const char* library : {"libc.so.6", "libstdc++.so.6"}) files.push_back(InLibraryFolder(library));
  Bytes pieces = std::move(corpus);
  std::error_code error;
  for (const fs::path& file : files) {
    // InLibraryFolder gives an empty path for a library it does not find, which is passed over
    // here. Links are followed, so a library name that links to a versioned file counts.
    if (!file.empty() && fs::is_regular_file(file, error)) Append(pieces, testing_support::ReadFileBytes(file.string()));
  }
  return Repeated(pieces, size);
}

Bytes MixedInput(std::size_t size) {
  Bytes input = RealMixedInput(size);
  if (input.empty()) input = GeneratedMixedData(size, 1);
  return input;
}

Bytes GeneratedMixedData(std::size_t count, std::uint32_t seed) {
  static const char* const kWords[] = {"the",  "demo",  "installer", "disk",   "press", "any",  "key",
                                       "to",   "start", "program",   "screen", "of",    "and",  "a",
                                       "DOS",  "run",   "from",      "floppy", "hard",  "menu", "1994"};
  Lcg random{seed};
  Bytes bytes;
  // The loop may overshoot by less than one piece. The longest is 200 words of at most 9 letters
  // plus a separator, 2000 bytes, so the spare 4096 avoids a reallocation.
  bytes.reserve(count + 4096);
  while (bytes.size() < count) {
    switch (random.Next() % 5) {
      case 0:
        for (int i = 0; i < 200; ++i) {
          const std::string word = kWords[random.Next() % std::size(kWords)];
          bytes.insert(bytes.end(), word.begin(), word.end());
          // Twelve words make a line: the separator after word 11, counted from 0, is the newline.
          bytes.push_back(i % 12 == 11 ? '\n' : ' ');
        }
        break;
      case 1:
        // 256 values of 16 bits, low byte first, each 4 above the last: from 0x1234 come 34 12 38
        // 12 3C 12. Past 0xFFFC the value wraps to 0.
        for (std::uint32_t i = 0, start = random.Next() & 0xFFFF; i < 256; ++i) {
          bytes.push_back(static_cast<std::uint8_t>(start + i * 4));
          bytes.push_back(static_cast<std::uint8_t>((start + i * 4) >> 8));
        }
        break;
      case 2:
        for (int i = 0; i < 40; ++i) {
          // Runs of 1 to 40 bytes; the value is 0x90 for i = 0, 3, 6 and so on, else i itself.
          bytes.insert(bytes.end(), 1 + random.Next() % 40, i % 3 == 0 ? 0x90 : static_cast<std::uint8_t>(i));
        }
        break;
      case 3:
        bytes.insert(bytes.end(), 64 + random.Next() % 512, 0);
        break;
      default:
        for (int i = 0; i < 1024; ++i) bytes.push_back(static_cast<std::uint8_t>(random.Next()));
        break;
    }
  }
  bytes.resize(count);
  return bytes;
}

// Only the output is returned, not how the run ended, so the caller has to compare it with the
// original.
Bytes DecodeAll(std::uint16_t method, const Bytes& stream) {
  return testing_support::DecodeThroughCore(method, stream).Output;
}

void TimeDriverDecoding(benchmark::State& state, std::uint16_t method, const Bytes& stream, std::size_t expanded,
                        DecodeFunction decode) {
  const auto blocks = std::make_unique<HostBlocks>();
  const MemberCoding member{method, static_cast<std::uint32_t>(stream.size()), 0xFFFFFFFFu, MemberChecksum::None};
  // A copy, so that putting in another decoder leaves the method table as it is. The method must
  // be one that FindMethod knows.
  MethodRow row = *FindMethod(method);
  if (decode != nullptr) row.Decode = decode;
  std::uint32_t check = 0;
  for (auto _ : state) {
    // All passes share one workspace, so it is prepared again before each; this is part of the
    // measured time.
    PrepareMethod(method, blocks->Workspace);
    const MemberOutcome outcome =
        DecodeMemberWith(row, member, blocks->View(), MemorySource(stream.data(), stream.size()), LastByteSum{check});
    if (outcome.Written != expanded) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(check);
  }
}

void CountBytesProcessed(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void CountMegabytesPerSecond(benchmark::State& state, std::size_t bytes) {
  // kIsRate divides the total by the elapsed time: 10 iterations of 33554432 bytes are 335.5 MB,
  // which over 2 seconds shows as about 167.8.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void CountRatio(benchmark::State& state, std::size_t packed, std::size_t original) {
  // 25 packed bytes for 100 original ones give 0.25; the original must not be empty.
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(original);
}

void CountSizes(benchmark::State& state, std::size_t expanded, std::size_t compressed) {
  state.counters["expanded"] = static_cast<double>(expanded);
  state.counters["compressed"] = static_cast<double>(compressed);
}

}  // namespace bench
