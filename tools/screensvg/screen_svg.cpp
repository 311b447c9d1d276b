#include "tools/screensvg/screen_svg.h"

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

// The last column from `column` on whose character is not blank (0: none).
int LastNonBlank(const screen::Screen& s, int row) {
  for (int column = screen::kColumns; column >= 1; --column) {
    if (!IsBlank(screen::CellAt(s, column, row).Character)) return column;
  }
  return 0;
}

// The row's characters in runs of one foreground colour: a run starts at a
// character, takes the blanks between characters of its colour, and ends
// before a character of another colour or after the row's last character.
void AppendCharacters(std::string& out, const screen::Screen& s, int row) {
  const int last = LastNonBlank(s, row);
  int column = 1;
  while (column <= last) {
    if (IsBlank(screen::CellAt(s, column, row).Character)) {
      ++column;
      continue;
    }
    const std::uint8_t colour = screen::CellAt(s, column, row).Foreground & 0x0F;
    int end = column;  // the run's last character
    for (int next = column + 1; next <= last; ++next) {
      const screen::Cell& cell = screen::CellAt(s, next, row);
      if (IsBlank(cell.Character)) continue;
      if ((cell.Foreground & 0x0F) != colour) break;
      end = next;
    }
    std::string positions;
    std::string glyphs;
    for (; column <= end; ++column) {
      if (!positions.empty()) positions += ' ';
      positions += Number(Left(column));
      const std::uint8_t character = screen::CellAt(s, column, row).Character;
      AppendGlyph(glyphs, character == 0 ? screen::kBlank : character);
    }
    out += "<text x=\"" + positions + "\" y=\"" + Number(Top(row) + kBaseline) + "\" fill=\"" + ColourOf(colour) +
           "\">" + glyphs + "</text>\n";
  }
}

}  // namespace

std::string ColourOf(std::uint8_t colour) { return kPalette[colour & 0x0F]; }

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
  const screen::Cell& under = screen::CellAt(s, s.CursorColumn, s.CursorRow);
  AppendRect(out, Left(s.CursorColumn), Top(s.CursorRow) + kCursorTop, kCellWidth, kCursorHeight, under.Foreground,
             " class=\"cursor\"");
  out += "</svg>\n";
  return out;
}

}  // namespace screensvg
