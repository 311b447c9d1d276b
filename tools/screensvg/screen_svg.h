// A picture of the PC text screen: a DOS_SCREEN file rendered as SVG, for
// documentation. Each of the 80 x 25 cells is 9 x 16 pixels (the VGA text
// mode's 720 x 400), its background a rectangle and its character a glyph of
// a monospaced font in one of the 16 PC colours; the cursor is the PC's
// underline, two pixels high at the bottom of its cell in the cell's
// foreground colour.
//
// The box-drawing and block characters of code page 437 (0xB0-0xDF) are
// not glyphs of a font but rectangles on the cell grid, so that lines join
// at every corner and tee and a frame's border stays straight whatever font
// the viewer has: a single line is 2 pixels wide, a double line two such
// lines with 2 pixels between them, on the single line's either side; the
// shades are the cell in the foreground colour at a quarter, half and three
// quarters of its opacity.
//
// Layout of the output, one element per line: the <svg> element, the black
// background, the background rectangles (runs of cells of one colour other
// than black, row by row), the characters (per row, runs of one foreground
// colour with the blanks between them, each glyph placed at its cell by its
// own x, blanks kept; shapes count as blanks here), the shapes (per row, a
// path of rectangles for each colour and shade, in the order the colours
// first appear), the cursor, </svg>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/screen.h"

namespace screensvg {

inline constexpr int kCellWidth = 9;
inline constexpr int kCellHeight = 16;
inline constexpr int kBaseline = 12;       // of a glyph, from its cell's top
inline constexpr int kCursorTop = 13;      // the underline cursor's rows in its cell
inline constexpr int kCursorHeight = 2;
inline constexpr int kHalfBlockWidth = 4;  // the left half block's, as the PC shows it (the right one takes 5)

// A rectangle of pixels within a cell, from its top left corner.
struct CellRect {
  int X, Y, Width, Height;
};

// "#RRGGBB" of a PC colour (0-15), as the VGA shows it.
std::string ColourOf(std::uint8_t colour);

// The rectangles that draw a box-drawing or block character in its cell, and
// the opacity of its colour (nullptr: solid); false for any other character.
bool CellShapes(std::uint8_t character, std::vector<CellRect>& rects, const char*& opacity);

std::string RenderSvg(const screen::Screen& screen);

}  // namespace screensvg
