// The 80 x 25 cell buffer of the PC text console and its DOS semantics, as
// plain functions over a struct (no terminal, no files): the console writes
// into it, the front ends and the screen file read from it.
//
// Each cell holds a code page 437 character byte and its foreground and
// background colour (0-15). Writing follows the PC console: text goes from
// the cursor onwards; after column 80 the cursor wraps to column 1 of the
// next row, and a wrap or line feed past row 25 scrolls the screen up one
// row, the new bottom row blank in the current colours. 7 rings the bell
// (the screen is unchanged), 8 moves one column left without erasing and
// never past column 1, 10 moves one row down (scrolling at the bottom), 13
// moves to column 1; every other byte is shown as its glyph.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace screen {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr std::uint8_t kBlank = 0x20;
inline constexpr std::uint8_t kLightGrey = 7;
inline constexpr std::uint8_t kBlack = 0;

struct Cell {
  std::uint8_t Character = kBlank;  // code page 437
  std::uint8_t Foreground = kLightGrey;
  std::uint8_t Background = kBlack;
  bool operator==(const Cell&) const = default;
};

struct Screen {
  std::array<Cell, kColumns * kRows> Cells{};  // row by row from the top left
  int CursorColumn = 1;  // 1-80
  int CursorRow = 1;     // 1-25
  std::uint8_t Foreground = kLightGrey;  // the colours every write uses
  std::uint8_t Background = kBlack;
  bool operator==(const Screen&) const = default;
};
static_assert(sizeof(Screen{}.Cells) / sizeof(Cell) == 80 * 25);

// The cell at a 1-based position (which must lie on the screen).
Cell& CellAt(Screen& screen, int column, int row);
const Cell& CellAt(const Screen& screen, int column, int row);

// Blanks every cell in the current colours; the cursor goes to (1, 1).
void ClearScreen(Screen& screen);
// Moves the cursor; a position off the screen is ignored.
void MoveCursor(Screen& screen, int column, int row);
// Sets a current colour (the low four bits count).
void SetForeground(Screen& screen, std::uint8_t colour);
void SetBackground(Screen& screen, std::uint8_t colour);

// Writes code page 437 text at the cursor. Returns how many bells (7) it
// rang, for the front end to sound.
int WriteText(Screen& screen, std::string_view text);

// The row's characters from column 1 to the last non-blank one (zero
// bytes as blanks), kept in storage.
std::string_view RowText(const Screen& screen, int row, std::array<char, kColumns>& storage);

}  // namespace screen
