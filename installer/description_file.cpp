// The install description file.
//
// The format's non-obvious points:
// - Lines end at CR; one LF right after it belongs to the line end, while a
//   lone LF is an ordinary character of the line. The text ends at the
//   physical end or at the first Ctrl-Z. A line over 255 characters keeps
//   its first 255; the rest of it is skipped (the platform's text reader
//   does all of this).
// - The archive line is the first to contain ".PAK" or ".pak"; mixed case
//   (".Pak") does not count. The demo name is everything before the line's
//   first "." (which may come before the ".PAK"), untrimmed.
// - The line after it is the space line, in megabytes of 1,000,000 bytes;
//   when the archive line is the last line, the archive line itself is
//   parsed, which never gives a number. A missing, malformed, zero or
//   negative value leaves the requirement as it was (2).
// - Lines after the space line are never read.
#include "installer/description_file.h"

#include <string>

#include "installer/screens.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "support/exit_codes.h"

namespace {

constexpr std::size_t kLineWidth = 255;

bool IsArchiveLine(std::string_view line) {
  return line.find(".PAK") != std::string_view::npos || line.find(".pak") != std::string_view::npos;
}

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

}  // namespace

bool ParseSpaceLine(std::string_view line, std::int32_t& value) {
  std::size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  bool negative = false;
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) {
    negative = line[at] == '-';
    ++at;
  }
  int base = 10;
  if (at < line.size() && line[at] == '$') {
    base = 16;
    ++at;
  }
  if (at == line.size()) return false;  // no digits
  // The magnitude, stopped as soon as it leaves the 32-bit range.
  constexpr std::int64_t kLimit = 2147483648;  // |INT32_MIN|
  std::int64_t magnitude = 0;
  for (; at < line.size(); ++at) {
    const int digit = DigitValue(line[at], base);
    if (digit < 0) return false;  // anything after the digits, a blank included
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit) return false;
  }
  if (!negative && magnitude == kLimit) return false;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

ShortText ReadInstallDescription(std::int8_t sourceDrive, std::int32_t& requiredMegabytes) {
  const char letter = static_cast<char>(sourceDrive + 64);
  const ShortText path = ShortText() + letter + ":\\" + "zephyr_q.inc";
  dos::TextFile file;
  runtime::CheckIo(dos::OpenText(path.View(), file));

  ShortText name;
  bool found = false;
  std::string line;
  while (!found && !dos::AtEnd(file)) {
    runtime::CheckIo(dos::ReadLine(file, line, kLineWidth));
    if (!IsArchiveLine(line)) continue;
    name = std::string_view(line).substr(0, line.find('.'));
    if (!dos::AtEnd(file)) runtime::CheckIo(dos::ReadLine(file, line, kLineWidth));
    std::int32_t megabytes = 0;
    if (ParseSpaceLine(line, megabytes) && megabytes > 0) requiredMegabytes = megabytes;
    found = true;
  }
  runtime::CheckIo(dos::CloseText(file));
  if (found) return name;

  ShowStatus(ShortText("Program archive ???.PAK not on source disk ") + letter + ":", kRow18);
  ShowStatus(ShortText("Check that ") + letter + ": contains source disk w/ .PAK file", kRow20);
  runtime::EndProgram(kExitNoArchiveLine);
}
