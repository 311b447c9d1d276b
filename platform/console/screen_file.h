// The screen file: the whole screen as text, for DOS_SCREEN (written at
// every end of a program) and for the hand-over of the screen between a
// program and the child it starts.
//
// Layout, every line ending with LF:
//   25 lines of exactly 80 characters: the cells' characters, UTF-8 of
//      code page 437 (a zero byte as a blank);
//   25 lines of 80 hexadecimal digits: each cell's foreground colour;
//   25 lines of 80 hexadecimal digits: each cell's background colour;
//   "cursor C R": the cursor's 1-based column and row;
//   hand-over only: "colours F B": the current foreground and background
//      (decimal), so that the other program writes on in them.
// Digits are written in upper case; reading accepts either case.
#pragma once

#include "platform/console/screen.h"

#include <string>
#include <string_view>

namespace screen {

enum class ScreenFileKind {
  Screen,    // DOS_SCREEN
  Handover,  // with the current colours
};

std::string FormatScreenFile(const Screen& screen, ScreenFileKind kind);
// False (screen unchanged) unless text is exactly the layout above.
bool ParseScreenFile(std::string_view text, ScreenFileKind kind, Screen& screen);

// Writes the file whole, through a temporary beside it, then renamed; a
// character device (/dev/full, say) is written to instead.
bool SaveScreenFile(const std::string& path, const Screen& screen, ScreenFileKind kind);
bool LoadScreenFile(const std::string& path, ScreenFileKind kind, Screen& screen);

}  // namespace screen
