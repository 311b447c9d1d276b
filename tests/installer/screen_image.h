// The installer's screen as the tests see it: the DOS_SCREEN file read into
// cells, and expected screens drawn with a small pen that follows the PC
// console's rules (positions, colours, wrap after column 80, CR and LF).
// The expected screens are drawn from the installer's screen layout, step
// by step, independently of the installer's own code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace installer_testing {

constexpr int kColumns = 80;
constexpr int kRows = 25;

struct ScreenImage {
  std::string Characters[kRows][kColumns];  // each cell's character in UTF-8
  std::uint8_t Foreground[kRows][kColumns];
  std::uint8_t Background[kRows][kColumns];
  int CursorColumn = 1;
  int CursorRow = 1;
};

// Reads the DOS_SCREEN layout; false with a reason for anything else.
bool ParseScreenImage(const std::string& text, ScreenImage& image, std::string& error);

// "" when the two screens are equal, else the rows that differ (characters,
// foreground and background digits) and the cursors. Rows in ignoredRows
// (1-based) and, unless compareCursor, the cursor are left out: they belong
// to steps that run after the ones a test draws.
std::string CompareScreens(const ScreenImage& expected, const ScreenImage& actual,
                           const std::vector<int>& ignoredRows = {}, bool compareCursor = true);

// The characters of one row (1-based) from a column on, as UTF-8.
std::string RowText(const ScreenImage& image, int row, int fromColumn = 1);

// The status text of row 18 or 20: columns 16 to 67 without trailing blanks.
std::string StatusText(const ScreenImage& image, int row);

// Code page 437 single-line box characters.
constexpr char kTopLeft = static_cast<char>(0xDA);
constexpr char kHorizontal = static_cast<char>(0xC4);
constexpr char kTopRight = static_cast<char>(0xBF);
constexpr char kVertical = static_cast<char>(0xB3);
constexpr char kBottomLeft = static_cast<char>(0xC0);
constexpr char kBottomRight = static_cast<char>(0xD9);
constexpr char kLeftTee = static_cast<char>(0xC3);
constexpr char kRightTee = static_cast<char>(0xB4);

// Draws an expected screen: starts blank in light grey on black with the
// cursor at (1, 1), as the console starts.
struct ScreenPen {
  ScreenPen();
  ScreenImage Image;
  std::uint8_t Foreground = 7;
  std::uint8_t Background = 0;

  void GotoXY(int column, int row);  // off the screen: ignored
  void Color(std::uint8_t foreground) { Foreground = foreground; }
  void BackgroundColor(std::uint8_t background) { Background = background; }
  // Code page 437 text (printable ASCII and the box characters above).
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  void Repeat(char c, int count);
};

// The screens of the installer, drawn from its layout.
void DrawBanner(ScreenPen& pen);
void DrawStatus(ScreenPen& pen, std::string_view message, int lineOffset);
void DrawInstructions(ScreenPen& pen, bool autoStart, std::string_view root, std::string_view name,
                      std::string_view full);
// The run time's error report at the cursor.
void DrawErrorReport(ScreenPen& pen, int code, std::string_view place);

}  // namespace installer_testing
