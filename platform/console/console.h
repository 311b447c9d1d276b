// The 80 x 25 PC text console: a cell buffer with the DOS semantics, shown
// on a real terminal with ANSI sequences, or kept headless.
//
// Coordinates are 1-based (column 1-80, row 1-25); a move off the screen is
// ignored. Text is code page 437 bytes; 7 rings the bell, 8 moves the cursor
// one column left, 10 moves it one row down (scrolling at the bottom), 13 to
// column 1. Writing past column 80 wraps to the next row, and past the
// bottom row scrolls the screen up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace console {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

void ClearScreen();  // in the current colours; cursor to (1, 1)
void GotoXY(int column, int row);
int WhereX();
int WhereY();
void TextColor(std::uint8_t foreground);    // 0-15
void TextBackground(std::uint8_t background);  // 0-15
std::uint8_t CurrentForeground();
std::uint8_t CurrentBackground();

void Write(std::string_view text);
void WriteLine(std::string_view text = {});  // text, then CR LF

// One key without echo. An extended key (cursor, function keys) arrives as
// a 0 followed by its scan code on the next call.
std::uint8_t ReadKey();
// A line with echo and DOS's editing keys (line_editor.h; the template is
// the line this program read before), ended by Enter (not included).
std::string ReadLine(std::size_t maxLength = 127);

// Ctrl+C, DOS's break key. Unless a program takes it over, it ends the
// program on a terminal (by the interrupt key's signal) and is the key 3
// otherwise. After TakeOverBreak, as the command interpreter does it:
// Ctrl+C reaches ReadKey as the key 3 on a terminal too; ReadLine ends at
// it, showing "^C", with an empty line; and the interrupt key pressed while
// a child program had the terminal (which ends that child) ends nothing
// here. BreakPressed tells whether such a Ctrl+C came since its last call:
// in ReadLine, through the signal, or typed ahead on a terminal (taken out
// of the type-ahead buffer with the keys before it). A Ctrl+S that is the
// next key typed ahead pauses there until another key comes, which is taken
// (Ctrl+C then counts as pressed), as DOS's output pauses.
void TakeOverBreak();
bool BreakPressed();

void Delay(unsigned milliseconds);
void Sound(unsigned hertz);
void NoSound();

}  // namespace console
