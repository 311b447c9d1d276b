/*
 * Reads a text dump of an 80 by 25 screen into cells, draws expected screens with a pen, and
 * reports where two such screens differ. Both sides store characters as UTF-8 strings, so the pen
 * translates its single-byte text before storing it and the cells compare directly. The drawing
 * functions share the pen's cursor and colours: a later call covers cells of an earlier one and
 * inherits any colour it does not set, so their order matters. Cursor positions and row arguments
 * count from 1, the arrays from 0.
 */
#include "tests/installer/screen_image.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace installer_testing {
namespace {

// The UTF-8 form of the few code page 437 characters the installer writes.
std::string Utf8Of(char c) {
  // Where char is signed, the box characters are negative and would match none of the cases below
  // without this cast.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string(1, c);
  switch (byte) {
    case 0xDA: return "┌";
    case 0xC4: return "─";
    case 0xBF: return "┐";
    case 0xB3: return "│";
    case 0xC0: return "└";
    case 0xD9: return "┘";
    case 0xC3: return "├";
    case 0xB4: return "┤";
    default: throw std::invalid_argument("the pen has no glyph for byte " + std::to_string(byte));
  }
}

// Splits a UTF-8 row into its characters.
bool SplitCharacters(std::string_view row, std::string (&cells)[kColumns]) {
  std::size_t at = 0;
  for (int column = 0; column < kColumns; ++column) {
    if (at >= row.size()) return false;
    const auto lead = static_cast<unsigned char>(row[at]);
    // The lead byte gives the length of the character: a box character such as 0xE2 0x94 0x8C
    // counts as one cell of three bytes.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (at + length > row.size()) return false;
    cells[column] = std::string(row.substr(at, length));
    at += length;
  }
  // Bytes left over after 80 characters make the row too long, which fails just like one that is
  // too short.
  return at == row.size();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string ColourRow(const std::uint8_t (&colours)[kColumns]) {
  std::string row;
  // The mask keeps the index inside the 16 digits, so only the low four bits of a colour reach the
  // comparison.
  for (std::uint8_t colour : colours) row += "0123456789ABCDEF"[colour & 15];
  return row;
}

std::string CharacterRow(const ScreenImage& image, int row) {
  std::string text;
  for (const std::string& cell : image.Characters[row]) text += cell;
  return text;
}

}  // namespace

bool ParseScreenImage(const std::string& text, ScreenImage& image, std::string& error) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // 25 character rows, 25 foreground rows, 25 background rows and the cursor line make 76. A line
  // end after the last line adds no further line, because getline then finds nothing to read.
  if (lines.size() != 3 * kRows + 1) {
    error = "the screen file has " + std::to_string(lines.size()) + " lines";
    return false;
  }
  for (int row = 0; row < kRows; ++row) {
    // The image is filled while the checks run, so after a false result it may hold part of the
    // new screen.
    if (!SplitCharacters(lines[row], image.Characters[row])) {
      error = "character row " + std::to_string(row + 1) + " is not 80 characters";
      return false;
    }
    for (int layer = 0; layer < 2; ++layer) {
      // Layer 0 is the foreground, lines[25] to lines[49]; layer 1 is the background, lines[50] to
      // lines[74].
      const std::string& digits = lines[(layer + 1) * kRows + row];
      if (digits.size() != kColumns) {
        error = "colour row " + std::to_string(row + 1) + " is not 80 digits";
        return false;
      }
      for (int column = 0; column < kColumns; ++column) {
        const int value = HexDigit(digits[column]);
        if (value < 0) {
          error = "colour row " + std::to_string(row + 1) + " holds a non-digit";
          return false;
        }
        (layer == 0 ? image.Foreground : image.Background)[row][column] = static_cast<std::uint8_t>(value);
      }
    }
  }
  std::istringstream cursor(lines[3 * kRows]);
  std::string word;
  // The column comes before the row on this line, both read as plain numbers.
  if (!(cursor >> word >> image.CursorColumn >> image.CursorRow) || word != "cursor") {
    error = "no cursor line";
    return false;
  }
  return true;
}

std::string CompareScreens(const ScreenImage& expected, const ScreenImage& actual,
                           const std::vector<int>& ignoredRows, bool compareCursor) {
  std::ostringstream report;
  for (int row = 0; row < kRows; ++row) {
    // The caller's row numbers start at 1, hence the added 1 here and in the report.
    if (std::find(ignoredRows.begin(), ignoredRows.end(), row + 1) != ignoredRows.end()) continue;
    const std::string wantText = CharacterRow(expected, row);
    const std::string gotText = CharacterRow(actual, row);
    const std::string wantFg = ColourRow(expected.Foreground[row]);
    const std::string gotFg = ColourRow(actual.Foreground[row]);
    const std::string wantBg = ColourRow(expected.Background[row]);
    const std::string gotBg = ColourRow(actual.Background[row]);
    // Colours count on blank cells too, so a blank drawn in another foreground makes the row
    // differ although it looks the same.
    if (wantText != gotText || wantFg != gotFg || wantBg != gotBg) {
      report << "row " << row + 1 << ":\n"
             << "  expected [" << wantText << "]\n  actual   [" << gotText << "]\n"
             << "  fg exp   [" << wantFg << "]\n  fg act   [" << gotFg << "]\n"
             << "  bg exp   [" << wantBg << "]\n  bg act   [" << gotBg << "]\n";
    }
  }
  if (compareCursor && (expected.CursorColumn != actual.CursorColumn || expected.CursorRow != actual.CursorRow)) {
    report << "cursor: expected " << expected.CursorColumn << " " << expected.CursorRow << ", actual "
           << actual.CursorColumn << " " << actual.CursorRow << "\n";
  }
  return report.str();
}

std::string RowText(const ScreenImage& image, int row, int fromColumn) {
  std::string text;
  for (int column = fromColumn; column <= kColumns; ++column) text += image.Characters[row - 1][column - 1];
  return text;
}

std::string StatusText(const ScreenImage& image, int row) {
  std::string text;
  // These are the 52 cells that DrawStatus blanks; column 68 belongs to the frame.
  for (int column = 16; column <= 67; ++column) text += image.Characters[row - 1][column - 1];
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Every cell needs a value here: the colour arrays have no initialisers, and a cell left as an
// empty string would not equal a blank.
ScreenPen::ScreenPen() {
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      Image.Characters[row][column] = " ";
      Image.Foreground[row][column] = 7;
      Image.Background[row][column] = 0;
    }
  }
}

void ScreenPen::GotoXY(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  Image.CursorColumn = column;
  Image.CursorRow = row;
}

void ScreenPen::Write(std::string_view text) {
  for (char c : text) {
    // CR changes only the column and LF only the row, so a new line needs both.
    if (c == '\r') {
      Image.CursorColumn = 1;
      continue;
    }
    if (c == '\n') {
      if (Image.CursorRow == kRows) throw std::logic_error("the pen does not scroll");
      ++Image.CursorRow;
      continue;
    }
    const int row = Image.CursorRow - 1;
    const int column = Image.CursorColumn - 1;
    Image.Characters[row][column] = Utf8Of(c);
    Image.Foreground[row][column] = Foreground;
    Image.Background[row][column] = Background;
    // The wrap happens as soon as column 80 is filled, not at the next character. A character
    // written at (80, 25) is therefore stored and then throws, as there is no row 26.
    if (++Image.CursorColumn > kColumns) {
      if (Image.CursorRow == kRows) throw std::logic_error("the pen does not scroll");
      Image.CursorColumn = 1;
      ++Image.CursorRow;
    }
  }
}

void ScreenPen::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void ScreenPen::Repeat(char c, int count) { Write(std::string(static_cast<std::size_t>(count), c)); }

// The banner: a red frame from (13, 3) to (68, 21) with separators on rows
// 7, 10, 17 and 19, the version at (61, 6), the texts from column 14 in
// their colours; the warning line ends in cyan; the cursor at (14, 18).
void DrawBanner(ScreenPen& pen) {
  pen.Color(4);
  pen.GotoXY(13, 3);
  // One corner, 54 lines and the other corner are 56 characters, columns 13 to 68.
  pen.Write(std::string(1, kTopLeft) + std::string(54, kHorizontal) + kTopRight);
  for (int row = 4; row <= 20; ++row) {
    pen.GotoXY(13, row);
    pen.Write(std::string(1, kVertical));
    pen.GotoXY(68, row);
    pen.Write(std::string(1, kVertical));
  }
  pen.GotoXY(13, 21);
  pen.Write(std::string(1, kBottomLeft) + std::string(54, kHorizontal) + kBottomRight);
  // The separators come after the sides because their tees replace the vertical bars at columns 13
  // and 68.
  for (int row : {7, 10, 17, 19}) {
    pen.GotoXY(13, row);
    pen.Write(std::string(1, kLeftTee) + std::string(54, kHorizontal) + kRightTee);
  }
  // The version still has the frame's colour 4, as no other has been set yet.
  pen.GotoXY(61, 6);
  pen.WriteLine("v3.0a");
  pen.BackgroundColor(0);
  struct Text {
    int Row;
    std::uint8_t Colour;
    const char* Chars;
  };
  const Text texts[] = {
      {4, 3, " For technical assistance with this program contact:"},
      {5, 10, "                Brindlecast, Inc."},
      {6, 3, "                   (555) 010-4477"},
      {8, 3, "    You are about to install an exciting example of"},
      {9, 14, "         Quorvantix!"},
  };
  for (const Text& text : texts) {
    pen.GotoXY(14, text.Row);
    pen.Color(text.Colour);
    pen.WriteLine(text.Chars);
  }
  // What the blinking leaves: the line in cyan, without a line end.
  pen.GotoXY(14, 11);
  pen.Color(3);
  pen.Write("  Before you continue MAKE SURE that: ");
  pen.GotoXY(14, 12);
  pen.Color(15);
  pen.WriteLine("   - You use a FULL SCREEN window if under OS2");
  pen.Color(3);
  pen.GotoXY(14, 14);
  pen.WriteLine("  This installer will not alter your system ");
  pen.GotoXY(14, 15);
  pen.WriteLine("  configuration. Some memory resident programs ");
  pen.GotoXY(14, 16);
  pen.WriteLine("  and network configurations can affect performance.");
  pen.GotoXY(14, 18);
}

void DrawStatus(ScreenPen& pen, std::string_view message, int lineOffset) {
  // Offset 0 is row 20 and offset -2 is row 18.
  const int row = 20 + lineOffset;
  pen.GotoXY(16, row);
  pen.Color(12);
  pen.BackgroundColor(0);
  // Blanks columns 16 to 67 in colour 12. What a longer message left from column 68 on stays: one
  // of 59 characters reaches column 74, and the next status keeps its last seven.
  pen.Repeat(' ', 52);
  pen.GotoXY(16, row);
  pen.Write(message);
  // Leaves one blank cell before whatever is written next. With 64 characters the target would be
  // column 81, which GotoXY ignores, so the cursor stays at column 80 right behind the message.
  pen.GotoXY(16 + static_cast<int>(message.size()) + 1, row);
}

void DrawInstructions(ScreenPen& pen, bool autoStart, std::string_view root, std::string_view name,
                      std::string_view full) {
  pen.Color(4);
  pen.GotoXY(13, 10);
  // Turns the separator on row 10 into an ordinary row, since the instructions run through rows 8
  // to 16.
  pen.Write(std::string(1, kVertical) + std::string(54, ' ') + kVertical);
  for (int row = 8; row <= 16; ++row) {
    // 54 blanks from column 14 end at column 67, just short of the right side of the frame.
    pen.GotoXY(14, row);
    pen.WriteLine(std::string(54, ' '));
  }
  pen.Color(3);
  pen.GotoXY(14, 8);
  pen.WriteLine(autoStart ? "  Demo will launch automatically after installation"
                          : "  Your configuration prevents auto-start of the demo");
  pen.GotoXY(14, 9);
  pen.WriteLine(autoStart ? "  In the future you may view this program by typing:"
                          : "  You may view the demo after installation by typing:");
  pen.GotoXY(14, 10);
  pen.Color(15);
  // An 11-character name fills the 54 columns exactly. A name of four writes 47, up to column 60,
  // and the blanks behind it keep the colour 4 of the clearing above.
  pen.WriteLine(std::string(21, ' ') + std::string(name) + std::string(22, ' '));
  // Writes one line in three runs so that only the directory gets colour 15; the pen is left in
  // colour 3.
  auto whileIn = [&pen](int row, std::string_view directory) {
    pen.GotoXY(14, row);
    pen.Color(3);
    pen.Write("  while in the ");
    pen.Color(15);
    pen.Write(directory);
    pen.Color(3);
    pen.WriteLine(" directory      ");
  };
  whileIn(11, root);
  pen.GotoXY(14, 13);
  pen.Color(3);
  pen.WriteLine("  You can remove this demo at any time by typing:");
  pen.GotoXY(14, 14);
  pen.Color(15);
  pen.WriteLine("                     DEINSTAL                      ");
  whileIn(15, full);
  pen.Color(2);
  pen.GotoXY(14, 16);
  pen.WriteLine("     Please allow 1 to 2 minutes for installation     ");
}

void DrawErrorReport(ScreenPen& pen, int code, std::string_view place) {
  // Sets neither position nor colour, so the report continues behind the last output in its
  // colours; the closing CR LF makes row 25 throw.
  pen.Write("Runtime error " + std::to_string(code) + " at " + std::string(place) + ".\r\n");
}

}  // namespace installer_testing
