// What the decoder fuzz targets require of a run; a failed requirement
// aborts, which is what the fuzzer reports.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fuzz/common/require.h"
#include "tests/common/decode_harness.h"

namespace fuzz_checks {

// No promise of the decoder interface was broken.
inline void RequireSound(const testing_support::DecodeResult& run) {
  if (run.Broken != nullptr) Require(false, run.Broken);
}

// The extraction core's block loop, with `cap` as the expanded size (0: no
// cap), gives what the driver's division of the harness gave.
inline void RequireCoreAgrees(const testing_support::CoreRun& core, const testing_support::DecodeResult& whole,
                              std::size_t cap) {
  const std::size_t expected = whole.Capped ? std::min(cap, whole.Output.size()) : whole.Output.size();
  Require(core.Output.size() == expected && std::equal(core.Output.begin(), core.Output.end(), whole.Output.begin()),
          "the core's block loop decodes otherwise than the driver's division");
  Require(whole.Capped || core.Outcome.End == MemberEnd::Finished, "the core's block loop does not finish the member");
}

// The cap as the core's expanded size.
inline std::uint32_t CoreCap(std::size_t cap) { return cap == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cap); }

}  // namespace fuzz_checks
