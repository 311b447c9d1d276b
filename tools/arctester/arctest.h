// The archive tester and extractor: `arctest list|test|extract`. The
// program's main only hands its arguments here, so that tests run the same
// code in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace arctester {

// Exit codes.
inline constexpr int kExitOk = 0;        // every member OK (extracted), the archive ends cleanly
inline constexpr int kExitFailed = 1;    // a member failed or is not supported, the archive is damaged or
                                         // cannot be read, or a file or directory cannot be made or written
inline constexpr int kExitUsage = 2;     // a bad command line, and nothing else

// `extract` runs an emulated machine of its own (its drive C the extraction
// directory) while it writes: no other may be running in the process then.
int RunArctest(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace arctester
