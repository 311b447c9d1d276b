// libFuzzer target for the install description file. The input is the
// file "zephyr_q.inc" on drive A of an emulated machine; ReadInstallDescription
// reads it through DOS's text services, and what it gives must be what a
// reading written here from the format's rules gives: the demo name and the
// space requirement, or the end with exit code 99 when no line is an
// archive line. ParseSpaceLine is also given the whole input as one line
// and must agree with the rules' number parser.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/common/fuzz_machine.h"
#include "fuzz/common/require.h"
#include "installer/description_file.h"
#include "platform/dos/runtime.h"

namespace {

using fuzz_checks::Require;

constexpr std::size_t kLargestInput = 1 << 16;
constexpr std::size_t kLineWidth = 255;
constexpr std::int32_t kDefaultMegabytes = 2;
constexpr int kNoArchiveLine = 99;

// The space line's number by the rules: blanks, a sign, decimal digits or
// "$" and hexadecimal digits, nothing after them, within 32 bits.
std::optional<std::int32_t> SpaceNumber(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  bool negative = false;
  if (line.front() == '+' || line.front() == '-') {
    negative = line.front() == '-';
    line.remove_prefix(1);
  }
  int base = 10;
  if (!line.empty() && line.front() == '$') {
    base = 16;
    line.remove_prefix(1);
  }
  // from_chars takes neither a sign nor a prefix here: only digits of the base.
  if (line.empty() || line.front() == '+' || line.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), magnitude, base);
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  const std::int64_t value = negative ? -static_cast<std::int64_t>(std::min<std::uint64_t>(magnitude, 1ull << 40))
                                      : static_cast<std::int64_t>(std::min<std::uint64_t>(magnitude, 1ull << 40));
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// DOS text lines: the text ends at the first Ctrl-Z, a line at CR with one
// LF after it taken along, each line cut to 255 characters.
std::vector<std::string> TextLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\r');
    lines.emplace_back(bytes.substr(0, std::min(end, kLineWidth)));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    if (!bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
  }
  return lines;
}

struct Reading {
  bool Found = false;
  std::string Name;
  std::int32_t Megabytes = kDefaultMegabytes;
};

Reading ByTheRules(std::string_view bytes) {
  const std::vector<std::string> lines = TextLines(bytes);
  Reading reading;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find(".PAK") == std::string::npos && line.find(".pak") == std::string::npos) continue;
    reading.Found = true;
    reading.Name = line.substr(0, line.find('.'));
    const std::string& space = i + 1 < lines.size() ? lines[i + 1] : line;
    const std::optional<std::int32_t> number = SpaceNumber(space);
    if (number && *number > 0) reading.Megabytes = *number;
    break;
  }
  return reading;
}

Reading ByTheInstaller() {
  Reading reading;
  fuzz_machine::Start();
  try {
    reading.Name = std::string(ReadInstallDescription(1, reading.Megabytes).View());
    reading.Found = true;
  } catch (const runtime::ProgramEnd& end) {
    Require(end.ExitCode == kNoArchiveLine, "the reading ended with an exit code other than 99");
  }
  fuzz_machine::Stop();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::int32_t parsed = 0;
  const bool valid = ParseSpaceLine(bytes, parsed);
  const std::optional<std::int32_t> expected = SpaceNumber(bytes);
  Require(valid == expected.has_value(), "ParseSpaceLine takes or refuses otherwise than the rules");
  Require(!valid || parsed == *expected, "ParseSpaceLine gives another number than the rules");

  const fuzz_machine::Drives& drives = fuzz_machine::TheDrives();
  {
    std::ofstream file(drives.A / "ZEPHYR_Q.INC", std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const Reading installer = ByTheInstaller();
  const Reading rules = ByTheRules(bytes);
  Require(installer.Found == rules.Found, "an archive line found otherwise than by the rules");
  Require(installer.Name == rules.Name, "a demo name other than the rules give");
  Require(installer.Megabytes == rules.Megabytes, "a space requirement other than the rules give");
  return 0;
}
