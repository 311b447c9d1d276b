/*
 * Turns DOS path text into a drive and a list of name parts, and compares names with search
 * patterns in a fixed 11-character form. Canonicalise splits the path and passes each real name
 * through NormaliseName, which checks it and cuts it. MatchesPattern brings a name into the form
 * that PatternForm builds, so the two can be compared position by position. Nothing is kept
 * between calls: the current directories come in as an argument.
 */
#include "platform/dos/dos_names.h"

#include "platform/dos/dos_codes.h"

namespace dos_names {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters that DOS refuses in a name.
bool IsForbidden(unsigned char c) {
  // The unsigned parameter keeps bytes above 127 out of this test; as negative chars they would
  // count as control characters.
  if (c < 0x20) return true;
  switch (c) {
    case '"': case '+': case ',': case '/': case ':': case ';': case '<': case '=':
    case '>': case '[': case '\\': case ']': case '|':
      return true;
    default:
      return false;
  }
}

std::string TrimTrailingBlanks(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool NormaliseName(std::string_view name, bool allowWildcards, std::string& result) {
  // The whole name is checked before any cutting, so a forbidden character past the eighth
  // position still refuses it.
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsForbidden(byte)) return false;
    if (!allowWildcards && (c == '*' || c == '?')) return false;
  }
  const std::size_t dot = name.find('.');
  // Cut to the directory entry's 8 and 3 characters first, then drop the
  // blanks that pad them there ("ABCDEFG  X" is "ABCDEFG", "A.   X" is "A"),
  // so that the result is its own 8.3 form.
  const std::string base = TrimTrailingBlanks(name.substr(0, dot).substr(0, 8));
  std::string extension;
  if (dot != std::string_view::npos) {
    const std::string_view rest = name.substr(dot + 1);
    if (rest.find('.') != std::string_view::npos) return false;
    extension = TrimTrailingBlanks(rest.substr(0, 3));
  }
  // A name such as ".TXT" has nothing before its dot and is refused.
  if (base.empty()) return false;
  result = extension.empty() ? base : base + "." + extension;
  return true;
}

int Canonicalise(std::string_view path, const CurrentDirectories& current, bool allowWildcards,
                 CanonicalPath& result) {
  result = CanonicalPath{};
  result.Drive = current.Drive;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = path[0];
    if (letter >= 'a' && letter <= 'z') {
      result.Drive = letter - 'a';
    } else if (letter >= 'A' && letter <= 'Z') {
      result.Drive = letter - 'A';
    } else {
      return dos::kInvalidDrive;
    }
    path.remove_prefix(2);
  }
  // "C:" and "C:X" start from that drive's own current directory, while "C:\X" starts with no
  // parts.
  if (path.empty() || !IsSeparator(path.front())) {
    result.Parts = current.Directory[result.Drive];
  }
  result.EndsWithSeparator = !path.empty() && IsSeparator(path.back());

  std::size_t start = 0;
  // The bound includes path.size(), so an empty path or a trailing separator gives one last empty
  // part, which is skipped. In "*\" the "*" is therefore not the last part and is refused.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    const bool last = end >= path.size();
    if (part.empty() || part == ".") {
      // Doubled separators and "." name the same directory.
    } else if (part == "..") {
      if (!result.Parts.empty()) result.Parts.pop_back();
    } else if (part.find_first_not_of('.') == std::string_view::npos) {
      return dos::kPathNotFound;
    } else {
      std::string name;
      if (!NormaliseName(part, allowWildcards && last, name)) return dos::kPathNotFound;
      result.Parts.push_back(std::move(name));
    }
    if (last) break;
    start = end + 1;
  }
  return dos::kOk;
}

std::string PatternForm(std::string_view name) {
  std::string form(11, ' ');
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto fill = [&form](std::string_view field, std::size_t offset, std::size_t width) {
    for (std::size_t i = 0; i < width && i < field.size(); ++i) {
      if (field[i] == '*') {
        for (std::size_t k = i; k < width; ++k) form[offset + k] = '?';
        return;
      }
      form[offset + i] = field[i];
    }
  };
  fill(base, 0, 8);
  fill(extension, 8, 3);
  return UpperAscii(form);
}

bool MatchesPattern(std::string_view name, const std::string& pattern) {
  const std::string form = PatternForm(name);
  for (std::size_t i = 0; i < 11; ++i) {
    // The pattern must already be in PatternForm's upper-case form, with at least 11 characters.
    // "?" also matches a padding blank, so "A?" finds "A".
    if (pattern[i] != '?' && pattern[i] != form[i]) return false;
  }
  return true;
}

}  // namespace dos_names
