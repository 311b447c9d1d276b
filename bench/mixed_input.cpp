// mixed_input SIZE FILE: writes the benchmarks' mixed input of real text and
// binaries (bench::RealMixedInput), SIZE bytes (a number, or with the suffix
// M for 2^20 bytes), into FILE, for whole-process comparisons on the very
// bytes that the benchmarks decode. Exit code 1 when the corpus is absent or
// FILE cannot be written, 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/common/bench_inputs.h"
#include "tests/common/member_table.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mixed_input SIZE FILE\n");
    return 2;
  }
  const std::string size = argv[1];
  char* end = nullptr;
  const unsigned long long count = std::strtoull(size.c_str(), &end, 10);
  const bool megabytes = std::string(end) == "M";
  if (end == size.c_str() || size[0] == '-' || (*end != '\0' && !megabytes) || count == 0 || count > (1ull << 40)) {
    std::fprintf(stderr, "mixed_input: bad size: %s\n", argv[1]);
    return 2;
  }
  const bench::Bytes input = bench::RealMixedInput(static_cast<std::size_t>(megabytes ? count << 20 : count));
  if (input.empty()) {
    std::fprintf(stderr, "mixed_input: the corpus is absent\n");
    return 1;
  }
  try {
    testing_support::WriteFileBytes(argv[2], input);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mixed_input: %s\n", error.what());
    return 1;
  }
  return 0;
}
