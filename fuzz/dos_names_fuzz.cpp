// libFuzzer target for DOS path canonicalisation. The first byte chooses
// the current drive and whether wildcards are allowed; the rest is a
// current directory and a path, separated by a zero byte. The current
// directory is itself canonicalised first (it is one only when that
// succeeds), then the path against it. A canonical path must stay inside
// its drive (a drive letter A to Z, names that are neither empty nor "."
// nor "..", hold no separator and are their own 8.3 form, wildcards only in
// the last name and only when allowed), and canonicalising its own full
// form must give it back. Each name's pattern form must match the name in
// either case, and a host name that DOS sees must be seen as its own 8.3 name.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/common/require.h"
#include "platform/cp437.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/host_drive.h"

namespace {

using fuzz_checks::Require;

constexpr std::size_t kLargestInput = 4096;

std::string FullForm(const dos_names::CanonicalPath& path) {
  std::string text(1, static_cast<char>('A' + path.Drive));
  text += ":\\";
  for (std::size_t i = 0; i < path.Parts.size(); ++i) {
    if (i > 0) text += '\\';
    text += path.Parts[i];
  }
  return text;
}

std::string LowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

void CheckName(const std::string& name, bool wildcardsAllowed) {
  Require(!name.empty() && name != "." && name != "..", "an empty, \".\" or \"..\" name in a canonical path");
  Require(name.find_first_of("\\/:") == std::string::npos, "a separator or colon in a canonical name");
  std::string again;
  Require(dos_names::NormaliseName(name, wildcardsAllowed, again) && again == name,
          "a canonical name that is not its own 8.3 form");
  const std::size_t dot = name.find('.');
  Require(dot == std::string::npos ? name.size() <= 8 : dot <= 8 && name.size() - dot - 1 <= 3,
          "a canonical name longer than 8.3");
  const std::string pattern = dos_names::PatternForm(name);
  Require(pattern.size() == 11, "a pattern form that is not 11 characters");
  if (name.find_first_of("*?") == std::string::npos) {
    Require(dos_names::MatchesPattern(LowerAscii(name), dos_names::PatternForm(dos_names::UpperAscii(name))),
            "a name does not match its own pattern form in another case");
  }
}

void CheckCanonical(const dos_names::CanonicalPath& path, bool allowWildcards) {
  Require(path.Drive >= 0 && path.Drive < 26, "a canonical path on no drive A to Z");
  for (std::size_t i = 0; i < path.Parts.size(); ++i) {
    const bool last = i + 1 == path.Parts.size();
    const std::string& name = path.Parts[i];
    Require(last || name.find_first_of("*?") == std::string::npos, "a wildcard before the last name");
    Require(allowWildcards || name.find_first_of("*?") == std::string::npos, "a wildcard where none is allowed");
    CheckName(name, allowWildcards && last);
  }
  dos_names::CurrentDirectories elsewhere;
  elsewhere.Drive = (path.Drive + 1) % 26;
  dos_names::CanonicalPath again;
  Require(dos_names::Canonicalise(FullForm(path), elsewhere, allowWildcards, again) == dos::kOk,
          "a canonical path's full form is refused");
  Require(again.Drive == path.Drive && again.Parts == path.Parts, "a canonical path's full form resolves otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kLargestInput) return 0;
  const int drive = data[0] % 26;
  const bool allowWildcards = (data[0] & 0x80) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t zero = rest.find('\0');
  const std::string_view directory = zero == std::string_view::npos ? std::string_view() : rest.substr(0, zero);
  const std::string_view path = zero == std::string_view::npos ? rest : rest.substr(zero + 1);

  dos_names::CurrentDirectories current;
  current.Drive = drive;
  dos_names::CanonicalPath start;
  dos_names::CurrentDirectories root;
  root.Drive = drive;
  if (dos_names::Canonicalise(directory, root, false, start) == dos::kOk) {
    CheckCanonical(start, false);
    current.Directory[start.Drive] = start.Parts;
  }
  dos_names::CanonicalPath result;
  const int error = dos_names::Canonicalise(path, current, allowWildcards, result);
  Require(error == dos::kOk || error == dos::kPathNotFound || error == dos::kInvalidDrive,
          "canonicalisation failed with another code than 3 or 15");
  if (error == dos::kOk) CheckCanonical(result, allowWildcards);

  // The path as a host name: what DOS sees of it is its own 8.3 name, in
  // the host name's case.
  std::string seen;
  if (host_drive::DosNameOf(std::string(path), seen)) {
    CheckName(seen, false);
    std::string bytes;
    Require(cp437::Utf8ToCp437(std::string(path), bytes) && bytes == seen, "a host name seen under another name");
  }
  return 0;
}
