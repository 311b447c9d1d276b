/*
 * Holds the screen as plain data and applies console output to it. WriteText takes the text byte
 * by byte, acting on control codes and giving the rest to PutGlyph. A wrap and a line feed both
 * end in LineFeed, the one place that scrolls. The functions here keep the cursor on the screen,
 * which IndexOf relies on.
 */
#include "platform/console/screen.h"

#include <algorithm>
#include <cassert>

namespace screen {
namespace {

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;

std::size_t IndexOf(int column, int row) {
  assert(column >= 1 && column <= kColumns && row >= 1 && row <= kRows);
  // Rows lie one after another: (1, 2) is cell 80 and (80, 25) is cell 1999. With asserts compiled
  // out, column 81 would silently land in the next row.
  return static_cast<std::size_t>(row - 1) * kColumns + static_cast<std::size_t>(column - 1);
}

Cell BlankCell(const Screen& screen) {
  return Cell{kBlank, screen.Foreground, screen.Background};
}

// Moves every row up by one; the new bottom row is blank in the current colours.
void ScrollUp(Screen& screen) {
  // The ranges overlap, which a forward copy allows because the target starts before the source.
  // The bottom row may be blanked only afterwards, as its old content moves to row 24.
  std::copy(screen.Cells.begin() + kColumns, screen.Cells.end(), screen.Cells.begin());
  std::fill(screen.Cells.end() - kColumns, screen.Cells.end(), BlankCell(screen));
}

// The column stays as it is; only a carriage return or a wrap brings it back to 1.
void LineFeed(Screen& screen) {
  if (screen.CursorRow == kRows) {
    ScrollUp(screen);
  } else {
    ++screen.CursorRow;
  }
}

// Places one glyph and advances, wrapping at once after column 80 as the
// PC console does (so the last cell of the bottom row scrolls the screen).
void PutGlyph(Screen& screen, std::uint8_t character) {
  // The glyph is stored before any scrolling, so one written at (80, 25) ends up in row 24 with
  // the cursor at (1, 25).
  screen.Cells[IndexOf(screen.CursorColumn, screen.CursorRow)] =
      Cell{character, screen.Foreground, screen.Background};
  if (screen.CursorColumn < kColumns) {
    ++screen.CursorColumn;
    return;
  }
  screen.CursorColumn = 1;
  LineFeed(screen);
}

}  // namespace

Cell& CellAt(Screen& screen, int column, int row) { return screen.Cells[IndexOf(column, row)]; }

const Cell& CellAt(const Screen& screen, int column, int row) {
  return screen.Cells[IndexOf(column, row)];
}

void ClearScreen(Screen& screen) {
  screen.Cells.fill(BlankCell(screen));
  screen.CursorColumn = 1;
  screen.CursorRow = 1;
}

void MoveCursor(Screen& screen, int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  screen.CursorColumn = column;
  screen.CursorRow = row;
}

// Higher bits are dropped, not refused: 1Fh sets colour 15.
void SetForeground(Screen& screen, std::uint8_t colour) { screen.Foreground = colour & 0x0F; }

void SetBackground(Screen& screen, std::uint8_t colour) { screen.Background = colour & 0x0F; }

int WriteText(Screen& screen, std::string_view text) {
  int bells = 0;
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case kBell:
        ++bells;
        break;
      case kBackspace:
        // At column 1 the cursor stays put and does not go back to the row above.
        if (screen.CursorColumn > 1) --screen.CursorColumn;
        break;
      case kLineFeed:
        LineFeed(screen);
        break;
      case kCarriageReturn:
        screen.CursorColumn = 1;
        break;
      default:
        PutGlyph(screen, byte);
        break;
    }
  }
  return bells;
}

// The result points into `storage`, so it is valid only as long as that array lives and is not
// refilled. Blanks between characters are kept: "A  B" at the left edge gives length 4, and a
// blank row gives an empty view.
std::string_view RowText(const Screen& screen, int row, std::array<char, kColumns>& storage) {
  std::size_t length = 0;
  for (int column = 1; column <= kColumns; ++column) {
    const std::uint8_t character = CellAt(screen, column, row).Character;
    // A zero byte shows as a blank on the PC.
    storage[static_cast<std::size_t>(column - 1)] = static_cast<char>(character == 0 ? kBlank : character);
    if (character != kBlank && character != 0) length = static_cast<std::size_t>(column);
  }
  return std::string_view(storage.data(), length);
}

}  // namespace screen
