// DOS's names and paths: a pure function from a DOS path and the current
// drive and directories to a drive and a list of 8.3 names, the rules of
// one 8.3 name and of a search pattern, and DOS's upper case.
//
// A leaf of the dos room, like dos_codes.h: it holds no state and touches
// no host, so the drive backends below the DOS services apply the same
// rules to the host's names (which of them DOS sees, under which name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos_names {

struct CanonicalPath {
  int Drive = 0;                      // 0 = A
  std::vector<std::string> Parts;     // 8.3 names from the root, as given (case kept)
  bool EndsWithSeparator = false;     // "D:\DEMO\"
};

// The current directory of each drive, as lists of names.
struct CurrentDirectories {
  int Drive = 2;  // 0 = A
  std::vector<std::string> Directory[26];
};

// Splits and resolves a DOS path: drive letter and colon optional, "\" and
// "/" separators, "." and ".." (never above the root), relative paths
// against the drive's current directory. Each name is cut to 8.3 as DOS
// does ("LONGNAME1.TEXT" -> "LONGNAME.TEX"); names with characters DOS does
// not allow, or with two dots, give kPathNotFound (3). Wildcards "*" and "?"
// are allowed in the last name only when allowWildcards.
int Canonicalise(std::string_view path, const CurrentDirectories& current, bool allowWildcards,
                 CanonicalPath& result);

// One name cut to 8.3; false when DOS would refuse it.
bool NormaliseName(std::string_view name, bool allowWildcards, std::string& result);

// The 11-character directory-entry form ("README  TXT") with "*" expanded
// to "?" as DOS's directory search uses it.
std::string PatternForm(std::string_view name);
// Whether an 8.3 name matches an 11-character pattern form (case-insensitive).
bool MatchesPattern(std::string_view name, const std::string& pattern);

// Upper case as DOS makes it for names and commands: a to z only, every
// other byte (code page 437 letters above 127 too) as it is. The one
// upper-caser of the platform and its tools.
std::string UpperAscii(std::string_view text);

}  // namespace dos_names
