// DOS's line editor for buffered input (the command prompt, and any line
// a program reads): pure functions over the keys, so that every edit can
// be tested without a screen.
//
// The template is the line entered before; a pointer into it moves as the
// line grows, and the editing keys copy from it or pass over it:
// - F1 and Right copy one character of the template, F3 the rest of it,
//   F2 and a character copy up to that character's next place;
// - F4 and a character pass over the template up to that character's next
//   place, Del passes over one;
// - F5 makes the line so far the template ("@" and a new line);
// - Esc cancels the line ("\" and a new line), the template kept;
// - Backspace and Left take back the last character (and the template
//   pointer with it);
// - Ins switches insert mode, in which a typed character does not pass
//   over the template's character at the pointer;
// - Enter ends the line, which becomes the template.
// - Ctrl+Z and F6 put DOS's end-of-file character in the line, shown "^Z"
//   (how COPY CON ends a file).
// A new line after F5 or Esc starts in the column where the line began.
// Other control keys, and a character past the longest line, do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console/keys.h"

namespace line_editor {

struct Editor {
  std::string Template;        // the line entered before
  std::size_t TemplateAt = 0;  // the template's character that the next edit takes or passes
  std::string Line;            // the line so far
  std::size_t MaxLength = 127;
  std::size_t StartColumn = 1;  // where the line began on the screen (1-based)
  bool Insert = false;
  std::uint8_t Awaiting = 0;  // F2 or F4 (their scan codes) waiting for the character
};

// A new line to edit; the template stays.
void StartLine(Editor& editor, std::size_t maxLength, std::size_t startColumn);

enum class Outcome {
  Editing,  // the line goes on
  Entered,  // Enter: editor.Line is the line
};

// One key; what the screen shows for it is appended to `shown` (CP437
// text with CR, LF and backspaces).
Outcome PressKey(Editor& editor, keys::Key key, std::string& shown);

}  // namespace line_editor
