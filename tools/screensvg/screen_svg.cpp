#include "tools/screensvg/screen_svg.h"

#include <algorithm>
#include <vector>

#include "platform/cp437.h"

namespace screensvg {
namespace {

// The VGA's text palette: the low intensities at AAh, brown with its green
// halved, the high intensities with 55h added.
constexpr const char* kPalette[16] = {"#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA",
                                      "#AA5500", "#AAAAAA", "#555555", "#5555FF", "#55FF55", "#55FFFF",
                                      "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

std::string Number(int value) { return std::to_string(value); }

int Left(int column) { return (column - 1) * kCellWidth; }
int Top(int row) { return (row - 1) * kCellHeight; }

bool IsBlank(std::uint8_t character) { return character == screen::kBlank || character == 0; }

// The box-drawing characters, 0xB3-0xDA: the style of the line that leaves
// the cell upwards, downwards, to the left and to the right (0 none, 1
// single, 2 double).
struct BoxArms {
  std::uint8_t Up, Down, Left, Right;
};
constexpr std::uint8_t kFirstBox = 0xB3;
constexpr std::uint8_t kLastBox = 0xDA;
constexpr BoxArms kBoxArms[] = {
    {1, 1, 0, 0},  // B3 │
    {1, 1, 1, 0},  // B4 ┤
    {1, 1, 2, 0},  // B5 ╡
    {2, 2, 1, 0},  // B6 ╢
    {0, 2, 1, 0},  // B7 ╖
    {0, 1, 2, 0},  // B8 ╕
    {2, 2, 2, 0},  // B9 ╣
    {2, 2, 0, 0},  // BA ║
    {0, 2, 2, 0},  // BB ╗
    {2, 0, 2, 0},  // BC ╝
    {2, 0, 1, 0},  // BD ╜
    {1, 0, 2, 0},  // BE ╛
    {0, 1, 1, 0},  // BF ┐
    {1, 0, 0, 1},  // C0 └
    {1, 0, 1, 1},  // C1 ┴
    {0, 1, 1, 1},  // C2 ┬
    {1, 1, 0, 1},  // C3 ├
    {0, 0, 1, 1},  // C4 ─
    {1, 1, 1, 1},  // C5 ┼
    {1, 1, 0, 2},  // C6 ╞
    {2, 2, 0, 1},  // C7 ╟
    {2, 0, 0, 2},  // C8 ╚
    {0, 2, 0, 2},  // C9 ╔
    {2, 0, 2, 2},  // CA ╩
    {0, 2, 2, 2},  // CB ╦
    {2, 2, 0, 2},  // CC ╠
    {0, 0, 2, 2},  // CD ═
    {2, 2, 2, 2},  // CE ╬
    {1, 0, 2, 2},  // CF ╧
    {2, 0, 1, 1},  // D0 ╨
    {0, 1, 2, 2},  // D1 ╤
    {0, 2, 1, 1},  // D2 ╥
    {2, 0, 0, 1},  // D3 ╙
    {1, 0, 0, 2},  // D4 ╘
    {0, 1, 0, 2},  // D5 ╒
    {0, 2, 0, 1},  // D6 ╓
    {2, 2, 1, 1},  // D7 ╫
    {1, 1, 2, 2},  // D8 ╪
    {1, 0, 1, 0},  // D9 ┘
    {0, 1, 0, 1},  // DA ┌
};
static_assert(sizeof kBoxArms / sizeof kBoxArms[0] == kLastBox - kFirstBox + 1);

// The block characters: the part of the cell they fill, and how much of
// the foreground colour covers it (the three shades as a fraction of the
// cell's pixels in the PC's dot patterns).
struct BlockShape {
  std::uint8_t Character;
  CellRect Part;
  const char* Opacity;  // nullptr: solid
};
constexpr BlockShape kBlocks[] = {
    {0xB0, {0, 0, kCellWidth, kCellHeight}, "0.25"},  // ░
    {0xB1, {0, 0, kCellWidth, kCellHeight}, "0.5"},   // ▒
    {0xB2, {0, 0, kCellWidth, kCellHeight}, "0.75"},  // ▓
    {0xDB, {0, 0, kCellWidth, kCellHeight}, nullptr},  // █
    {0xDC, {0, kCellHeight / 2, kCellWidth, kCellHeight / 2}, nullptr},  // ▄
    {0xDD, {0, 0, kHalfBlockWidth, kCellHeight}, nullptr},  // ▌
    {0xDE, {kHalfBlockWidth, 0, kCellWidth - kHalfBlockWidth, kCellHeight}, nullptr},  // ▐
    {0xDF, {0, 0, kCellWidth, kCellHeight / 2}, nullptr},  // ▀
};

const BlockShape* BlockOf(std::uint8_t character) {
  for (const BlockShape& block : kBlocks) {
    if (block.Character == character) return &block;
  }
  return nullptr;
}

// A band [Start, End) of pixels across a line, in its cell.
struct Band {
  int Start, End;
};
// The lines' bands: vertical lines in x, horizontal lines in y; a double
// line's two bands flank the single line's place.
constexpr Band kVerticalSingle = {4, 6};
constexpr Band kVerticalDouble[2] = {{2, 4}, {6, 8}};
constexpr Band kHorizontalSingle = {7, 9};
constexpr Band kHorizontalDouble[2] = {{5, 7}, {9, 11}};

// How far a line of an arm runs from the cell's edge towards the middle.
enum class Reach { Middle, Near, Far, Across };

// Format notes. A line of an arm (one band of a double arm) runs from its
// edge across the whole cell when the opposite arm goes on and nothing
// stops it. Otherwise it meets the lines across it (the other two arms, as
// one bar of the heavier style): a double line beside a double arm on its
// own side turns into that arm at the bar's near line (the inner corner of
// a double joint); a single line between double arms on both sides stops
// at the near line (a tee); otherwise it runs to the bar's far line, the
// outer corner, and with no bar at all to the middle.
Reach ReachOf(int style, int opposite, int bar, int sideArm, bool barBothSides) {
  if (bar == 0) return opposite != 0 ? Reach::Across : Reach::Middle;
  if (style == 2 && bar == 2) {
    if (sideArm != 0) return Reach::Near;
    return opposite != 0 ? Reach::Across : Reach::Far;
  }
  if (opposite != 0) return Reach::Across;
  return style == 1 && bar == 2 && barBothSides ? Reach::Near : Reach::Far;
}

// The [start, end) of an arm's line along its axis (of length `size`),
// given the bands of the bar across it, from the edge at 0 (`fromStart`)
// or at `size`.
Band Along(Reach reach, bool fromStart, int size, const Band* bar, int barBands, Band middle) {
  const Band& first = bar[0];
  const Band& last = bar[barBands - 1];
  int stop = 0;
  switch (reach) {
    case Reach::Across:
      return {0, size};
    case Reach::Middle:
      stop = fromStart ? middle.End : middle.Start;
      break;
    case Reach::Near:
      stop = fromStart ? first.End : last.Start;
      break;
    case Reach::Far:
      stop = fromStart ? last.End : first.Start;
      break;
  }
  return fromStart ? Band{0, stop} : Band{stop, size};
}

void AddUnique(std::vector<CellRect>& rects, const CellRect& rect) {
  for (const CellRect& known : rects) {
    if (known.X == rect.X && known.Y == rect.Y && known.Width == rect.Width && known.Height == rect.Height) return;
  }
  rects.push_back(rect);
}

// The lines of one arm: `vertical` for the up and down arms.
void AddArm(std::vector<CellRect>& rects, bool vertical, bool fromStart, int style, int opposite, int sideBefore,
            int sideAfter) {
  if (style == 0) return;
  const int bar = std::max(sideBefore, sideAfter);
  const bool barBothSides = sideBefore != 0 && sideAfter != 0;
  const Band* lines = vertical ? (style == 2 ? kVerticalDouble : &kVerticalSingle)
                               : (style == 2 ? kHorizontalDouble : &kHorizontalSingle);
  const Band* barLines = vertical ? (bar == 2 ? kHorizontalDouble : &kHorizontalSingle)
                                  : (bar == 2 ? kVerticalDouble : &kVerticalSingle);
  const int size = vertical ? kCellHeight : kCellWidth;
  const Band middle = vertical ? kHorizontalSingle : kVerticalSingle;
  for (int index = 0; index < style; ++index) {
    // A single line has no side; of a double line's two, the first lies on
    // the side of the arm before it (left, or up), the second after it.
    const int side = style == 1 ? 0 : (index == 0 ? sideBefore : sideAfter);
    const Band along = Along(ReachOf(style, opposite, bar, side, barBothSides), fromStart, size, barLines,
                             bar == 2 ? 2 : 1, middle);
    const Band across = lines[index];
    if (vertical) {
      AddUnique(rects, {across.Start, along.Start, across.End - across.Start, along.End - along.Start});
    } else {
      AddUnique(rects, {along.Start, across.Start, along.End - along.Start, across.End - across.Start});
    }
  }
}

// One element for a run of shapes of one colour and coverage: a path of
// rectangles in picture coordinates.
struct ShapeRun {
  std::uint8_t Colour;
  const char* Opacity;
  std::string Path;
};

void AppendToRun(std::vector<ShapeRun>& runs, std::uint8_t colour, const char* opacity, int left, int top,
                 const std::vector<CellRect>& rects) {
  ShapeRun* run = nullptr;
  for (ShapeRun& known : runs) {
    if (known.Colour == colour && known.Opacity == opacity) run = &known;
  }
  if (run == nullptr) {
    runs.push_back(ShapeRun{colour, opacity, ""});
    run = &runs.back();
  }
  for (const CellRect& rect : rects) {
    run->Path += "M" + Number(left + rect.X) + " " + Number(top + rect.Y) + "h" + Number(rect.Width) + "v" +
                 Number(rect.Height) + "h-" + Number(rect.Width) + "z";
  }
}

// Whether a character is drawn as text: not a blank, not a shape.
bool IsText(std::uint8_t character) {
  std::vector<CellRect> rects;
  const char* opacity = nullptr;
  return !IsBlank(character) && !CellShapes(character, rects, opacity);
}

void AppendRect(std::string& out, int x, int y, int width, int height, std::uint8_t colour, const char* extra = "") {
  out += "<rect" + std::string(extra) + " x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) +
         "\" height=\"" + Number(height) + "\" fill=\"" + ColourOf(colour) + "\"/>\n";
}

// A character as XML text.
void AppendGlyph(std::string& out, std::uint8_t character) {
  std::string utf8;
  cp437::AppendUtf8(cp437::ToUnicode(character), utf8);
  if (utf8 == "&") utf8 = "&amp;";
  if (utf8 == "<") utf8 = "&lt;";
  if (utf8 == ">") utf8 = "&gt;";
  out += utf8;
}

// The row's runs of one background colour other than black.
void AppendBackgrounds(std::string& out, const screen::Screen& s, int row) {
  int column = 1;
  while (column <= screen::kColumns) {
    const std::uint8_t colour = screen::CellAt(s, column, row).Background & 0x0F;
    int end = column;
    while (end < screen::kColumns && (screen::CellAt(s, end + 1, row).Background & 0x0F) == colour) ++end;
    if (colour != screen::kBlack) {
      AppendRect(out, Left(column), Top(row), (end - column + 1) * kCellWidth, kCellHeight, colour);
    }
    column = end + 1;
  }
}

// The row's last column whose character is drawn as text (0: none).
int LastText(const screen::Screen& s, int row) {
  for (int column = screen::kColumns; column >= 1; --column) {
    if (IsText(screen::CellAt(s, column, row).Character)) return column;
  }
  return 0;
}

// The row's characters in runs of one foreground colour: a run starts at a
// character, takes the blanks between characters of its colour, and ends
// before a character of another colour or after the row's last character.
void AppendCharacters(std::string& out, const screen::Screen& s, int row) {
  const int last = LastText(s, row);
  int column = 1;
  while (column <= last) {
    if (!IsText(screen::CellAt(s, column, row).Character)) {
      ++column;
      continue;
    }
    const std::uint8_t colour = screen::CellAt(s, column, row).Foreground & 0x0F;
    int end = column;  // the run's last character
    for (int next = column + 1; next <= last; ++next) {
      const screen::Cell& cell = screen::CellAt(s, next, row);
      if (!IsText(cell.Character)) continue;
      if ((cell.Foreground & 0x0F) != colour) break;
      end = next;
    }
    std::string positions;
    std::string glyphs;
    for (; column <= end; ++column) {
      if (!positions.empty()) positions += ' ';
      positions += Number(Left(column));
      const std::uint8_t character = screen::CellAt(s, column, row).Character;
      AppendGlyph(glyphs, IsText(character) ? character : screen::kBlank);
    }
    out += "<text x=\"" + positions + "\" y=\"" + Number(Top(row) + kBaseline) + "\" fill=\"" + ColourOf(colour) +
           "\">" + glyphs + "</text>\n";
  }
}

// The row's box-drawing and block characters: one path per colour (and
// shade), in the order the colours first appear.
void AppendShapes(std::string& out, const screen::Screen& s, int row) {
  std::vector<ShapeRun> runs;
  for (int column = 1; column <= screen::kColumns; ++column) {
    const screen::Cell& cell = screen::CellAt(s, column, row);
    std::vector<CellRect> rects;
    const char* opacity = nullptr;
    if (!CellShapes(cell.Character, rects, opacity)) continue;
    AppendToRun(runs, cell.Foreground & 0x0F, opacity, Left(column), Top(row), rects);
  }
  for (const ShapeRun& run : runs) {
    out += "<path d=\"" + run.Path + "\" fill=\"" + ColourOf(run.Colour) + "\"";
    if (run.Opacity != nullptr) out += " fill-opacity=\"" + std::string(run.Opacity) + "\"";
    out += "/>\n";
  }
}

}  // namespace

std::string ColourOf(std::uint8_t colour) { return kPalette[colour & 0x0F]; }

bool CellShapes(std::uint8_t character, std::vector<CellRect>& rects, const char*& opacity) {
  rects.clear();
  opacity = nullptr;
  if (const BlockShape* block = BlockOf(character)) {
    rects.push_back(block->Part);
    opacity = block->Opacity;
    return true;
  }
  if (character < kFirstBox || character > kLastBox) return false;
  const BoxArms& arms = kBoxArms[character - kFirstBox];
  AddArm(rects, true, true, arms.Up, arms.Down, arms.Left, arms.Right);
  AddArm(rects, true, false, arms.Down, arms.Up, arms.Left, arms.Right);
  AddArm(rects, false, true, arms.Left, arms.Right, arms.Up, arms.Down);
  AddArm(rects, false, false, arms.Right, arms.Left, arms.Up, arms.Down);
  return true;
}

std::string RenderSvg(const screen::Screen& s) {
  const int width = screen::kColumns * kCellWidth;
  const int height = screen::kRows * kCellHeight;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" +
                    Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " + Number(height) +
                    "\" font-family=\"DejaVu Sans Mono, Liberation Mono, Consolas, monospace\" font-size=\"15\" "
                    "xml:space=\"preserve\">\n";
  AppendRect(out, 0, 0, width, height, screen::kBlack);
  for (int row = 1; row <= screen::kRows; ++row) AppendBackgrounds(out, s, row);
  for (int row = 1; row <= screen::kRows; ++row) AppendCharacters(out, s, row);
  for (int row = 1; row <= screen::kRows; ++row) AppendShapes(out, s, row);
  const screen::Cell& under = screen::CellAt(s, s.CursorColumn, s.CursorRow);
  AppendRect(out, Left(s.CursorColumn), Top(s.CursorRow) + kCursorTop, kCellWidth, kCursorHeight, under.Foreground,
             " class=\"cursor\"");
  out += "</svg>\n";
  return out;
}

}  // namespace screensvg
