// libFuzzer target for the screen file, in both its kinds (DOS_SCREEN and
// the hand-over between programs; the first byte chooses). What parses must
// be a screen within the console's ranges (cursor on the screen, colours
// 0 to 15), and it must come back unchanged through its written form, which
// must itself be written again byte for byte. What does not parse leaves
// the screen as it was.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/common/require.h"
#include "platform/console/screen_file.h"

namespace {

using fuzz_checks::Require;

constexpr std::size_t kLargestInput = 65536;

bool SameScreen(const screen::Screen& a, const screen::Screen& b, screen::ScreenFileKind kind) {
  for (int row = 1; row <= screen::kRows; ++row) {
    for (int column = 1; column <= screen::kColumns; ++column) {
      const screen::Cell& x = screen::CellAt(a, column, row);
      const screen::Cell& y = screen::CellAt(b, column, row);
      // A zero byte is written as a blank.
      const auto shown = [](std::uint8_t c) { return c == 0 ? screen::kBlank : c; };
      if (shown(x.Character) != shown(y.Character) || x.Foreground != y.Foreground || x.Background != y.Background) {
        return false;
      }
    }
  }
  return a.CursorColumn == b.CursorColumn && a.CursorRow == b.CursorRow &&
         (kind == screen::ScreenFileKind::Screen || (a.Foreground == b.Foreground && a.Background == b.Background));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kLargestInput) return 0;
  const screen::ScreenFileKind kind = data[0] & 1 ? screen::ScreenFileKind::Handover : screen::ScreenFileKind::Screen;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  screen::Screen before;
  screen::ClearScreen(before);
  screen::Screen parsed = before;
  if (!screen::ParseScreenFile(text, kind, parsed)) {
    Require(SameScreen(parsed, before, screen::ScreenFileKind::Handover), "a refused screen file changed the screen");
    return 0;
  }
  Require(parsed.CursorColumn >= 1 && parsed.CursorColumn <= screen::kColumns && parsed.CursorRow >= 1 &&
              parsed.CursorRow <= screen::kRows,
          "a cursor off the screen taken");
  Require(parsed.Foreground <= 15 && parsed.Background <= 15, "a colour beyond 15 taken");
  for (int row = 1; row <= screen::kRows; ++row) {
    for (int column = 1; column <= screen::kColumns; ++column) {
      const screen::Cell& cell = screen::CellAt(parsed, column, row);
      Require(cell.Foreground <= 15 && cell.Background <= 15, "a cell's colour beyond 15 taken");
    }
  }
  const std::string written = screen::FormatScreenFile(parsed, kind);
  screen::Screen again;
  screen::ClearScreen(again);
  Require(screen::ParseScreenFile(written, kind, again), "a screen's written form is refused");
  Require(SameScreen(again, parsed, kind), "a screen's written form reads as another screen");
  Require(screen::FormatScreenFile(again, kind) == written, "a screen's written form is written otherwise");
  return 0;
}
