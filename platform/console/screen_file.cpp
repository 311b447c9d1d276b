/*
 * Turns a Screen into lines of text and back, and moves that text to and from disk. Saving formats
 * the whole screen in memory first, then writes it either to a device or to a temporary that is
 * renamed over the target. Loading reads the file up to a size limit and hands the text to the
 * parser, which fills a copy and assigns it to the caller's screen only after the last check.
 * Formatter and parser share no table of the layout, so a change to the order of lines in one must
 * be made in the other.
 */
#include "platform/console/screen_file.h"

#include "platform/cp437.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace screen {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kTextLines = kRows * 3;
constexpr std::size_t kLargestFile = 64 * 1024;  // far above any valid file

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// Splits text into LF-terminated lines; false when the last line has no LF.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
  // The lines are views into text, which must outlive them. Empty text gives no lines and true;
  // the caller's line count then refuses it.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return true;
}

bool ParseCharacterRow(std::string_view line, Screen& screen, int row) {
  std::size_t position = 0;
  for (int column = 1; column <= kColumns; ++column) {
    char32_t character = 0;
    std::uint8_t byte = 0;
    if (!cp437::DecodeUtf8(line, position, character) || !cp437::FromUnicode(character, byte)) {
      return false;
    }
    CellAt(screen, column, row).Character = byte;
  }
  // Bytes left over after the last column make the row too long, so it is refused.
  return position == line.size();
}

bool ParseColourRow(std::string_view line, Screen& screen, int row, bool foreground) {
  // Checked before the loop, since the columns index straight into the line.
  if (line.size() != static_cast<std::size_t>(kColumns)) return false;
  for (int column = 1; column <= kColumns; ++column) {
    const int value = HexValue(line[static_cast<std::size_t>(column - 1)]);
    if (value < 0) return false;
    Cell& cell = CellAt(screen, column, row);
    (foreground ? cell.Foreground : cell.Background) = static_cast<std::uint8_t>(value);
  }
  return true;
}

// A line "WORD A B" with two decimal numbers in [low, high] each.
bool ParsePair(std::string_view line, std::string_view word, int lowA, int highA, int lowB,
               int highB, int& a, int& b) {
  if (line.substr(0, word.size()) != word || line.size() <= word.size() || line[word.size()] != ' ') {
    return false;
  }
  const char* begin = line.data() + word.size() + 1;
  const char* end = line.data() + line.size();
  auto first = std::from_chars(begin, end, a);
  // For "cursor 12 5" the first number stops at the space after 12 and the second starts at the 5.
  // from_chars skips no blanks, so a doubled space fails.
  if (first.ec != std::errc() || first.ptr == end || *first.ptr != ' ') return false;
  auto second = std::from_chars(first.ptr + 1, end, b);
  if (second.ec != std::errc() || second.ptr != end) return false;
  return a >= lowA && a <= highA && b >= lowB && b <= highB;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure; trying again could loop for ever.
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes to a character device (/dev/full, /dev/null, a terminal):
// renaming a temporary over it would replace the device's node instead.
bool WriteToDevice(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text);
  // close comes first in the expression, so the descriptor is released even when the write failed.
  return ::close(fd) == 0 && written;
}

}  // namespace

std::string FormatScreenFile(const Screen& screen, ScreenFileKind kind) {
  std::string out;
  // Enough without growing: 80 x 75 x 2 = 12000 bytes, against at most 3 bytes for each of 2000
  // characters plus 4000 digits and the short lines.
  out.reserve(kColumns * kTextLines * 2);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const std::uint8_t character = CellAt(screen, column, row).Character;
      cp437::AppendUtf8(cp437::ToUnicode(character == 0 ? kBlank : character), out);
    }
    out += '\n';
  }
  for (const bool foreground : {true, false}) {
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        const Cell& cell = CellAt(screen, column, row);
        // The mask keeps the index within the 16 digits: a colour of 0x1F is written as F.
        out += kHexDigits[(foreground ? cell.Foreground : cell.Background) & 0x0F];
      }
      out += '\n';
    }
  }
  out += "cursor " + std::to_string(screen.CursorColumn) + " " + std::to_string(screen.CursorRow) + "\n";
  if (kind == ScreenFileKind::Handover) {
    out += "colours " + std::to_string(screen.Foreground) + " " + std::to_string(screen.Background) + "\n";
  }
  return out;
}

bool ParseScreenFile(std::string_view text, ScreenFileKind kind, Screen& screen) {
  std::vector<std::string_view> lines;
  if (!SplitLines(text, lines)) return false;
  // 75 rows and the cursor line make 76, or 77 with the colours. The fixed indexes below rely on
  // this check.
  const std::size_t expected = kTextLines + 1 + (kind == ScreenFileKind::Handover ? 1 : 0);
  if (lines.size() != expected) return false;
  // Starts from the caller's screen, so that what the file does not hold, such as the current
  // colours for the Screen kind, keeps its value.
  Screen parsed = screen;
  for (int row = 1; row <= kRows; ++row) {
    const auto index = static_cast<std::size_t>(row - 1);
    if (!ParseCharacterRow(lines[index], parsed, row)) return false;
    // Row 3 has its characters at index 2, its foreground at 27 and its background at 52.
    if (!ParseColourRow(lines[index + kRows], parsed, row, true)) return false;
    if (!ParseColourRow(lines[index + 2 * kRows], parsed, row, false)) return false;
  }
  int column = 0;
  int row = 0;
  if (!ParsePair(lines[kTextLines], "cursor", 1, kColumns, 1, kRows, column, row)) return false;
  parsed.CursorColumn = column;
  parsed.CursorRow = row;
  if (kind == ScreenFileKind::Handover) {
    int foreground = 0;
    int background = 0;
    if (!ParsePair(lines[kTextLines + 1], "colours", 0, 15, 0, 15, foreground, background)) return false;
    parsed.Foreground = static_cast<std::uint8_t>(foreground);
    parsed.Background = static_cast<std::uint8_t>(background);
  }
  screen = parsed;
  return true;
}

bool SaveScreenFile(const std::string& path, const Screen& screen, ScreenFileKind kind) {
  struct stat info {};
  // lstat looks at the path itself: a symbolic link is no device here, and the rename replaces the
  // link, not its target.
  if (::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    return WriteToDevice(path, FormatScreenFile(screen, kind));
  }
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  // Made new, never through a name that is already there (a link, say);
  // one left by a run that died is removed first (the name, not what it
  // may lead to).
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  if (fd < 0) return false;
  const bool written = WriteAll(fd, FormatScreenFile(screen, kind));
  const bool closed = ::close(fd) == 0;
  // close can report a late write error, so it is checked before the rename. Until the rename
  // succeeds, the old file stays as it was.
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool LoadScreenFile(const std::string& path, ScreenFileKind kind, Screen& screen) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each read, so an endless source stops at most one buffer past the limit.
    if (text.size() > kLargestFile) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok && ParseScreenFile(text, kind, screen);
}

}  // namespace screen
