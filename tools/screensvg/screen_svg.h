// A picture of the PC text screen: a DOS_SCREEN file rendered as SVG, for
// documentation. Each of the 80 x 25 cells is 9 x 16 pixels (the VGA text
// mode's 720 x 400), its background a rectangle and its character a glyph of
// a monospaced font in one of the 16 PC colours; the cursor is the PC's
// underline, two pixels high at the bottom of its cell in the cell's
// foreground colour.
//
// Layout of the output, one element per line: the <svg> element, the black
// background, the background rectangles (runs of cells of one colour other
// than black, row by row), the characters (per row, runs of one foreground
// colour with the blanks between them, each glyph placed at its cell by its
// own x, blanks kept), the cursor, </svg>.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/screen.h"

namespace screensvg {

inline constexpr int kCellWidth = 9;
inline constexpr int kCellHeight = 16;
inline constexpr int kBaseline = 12;       // of a glyph, from its cell's top
inline constexpr int kCursorTop = 13;      // the underline cursor's rows in its cell
inline constexpr int kCursorHeight = 2;

// "#RRGGBB" of a PC colour (0-15), as the VGA shows it.
std::string ColourOf(std::uint8_t colour);

std::string RenderSvg(const screen::Screen& screen);

}  // namespace screensvg
