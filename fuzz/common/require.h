// What a fuzz target requires of a run: a failed requirement says what
// broke and aborts, which the fuzzer reports as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz_checks {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

inline void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

}  // namespace fuzz_checks
