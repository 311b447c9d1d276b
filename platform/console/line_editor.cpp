/*
 * Turns each key into an edit of the line and into the text that shows it. StartLine resets
 * everything that belongs to one line, while the template carries over. PressKey first settles a
 * pending F2 or F4, then passes extended keys to PressExtended and handles characters itself. Text
 * added to the line goes through Append, which extends the line and `shown` together, so the two
 * stay in step.
 */
#include "platform/console/line_editor.h"

namespace line_editor {
namespace {

constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kCtrlZ = 26;  // the end of a file typed at the console, shown "^Z"
constexpr std::uint8_t kScanF6 = keys::kScanF1 + 5;
constexpr std::uint8_t kScanF2 = keys::kScanF1 + 1;
constexpr std::uint8_t kScanF3 = keys::kScanF1 + 2;
constexpr std::uint8_t kScanF4 = keys::kScanF1 + 3;
constexpr std::uint8_t kScanF5 = keys::kScanF1 + 4;

// Adds a character to the line (when there is room), shown.
void Append(Editor& editor, char c, std::string& shown) {
  if (editor.Line.size() >= editor.MaxLength) return;
  editor.Line += c;
  shown += c == static_cast<char>(kCtrlZ) ? std::string("^Z") : std::string(1, c);
}

// Copies the template from the pointer up to (not including) `end`.
void CopyTemplate(Editor& editor, std::size_t end, std::string& shown) {
  // Append silently refuses a character when the line is full, so without the length test here the
  // pointer would run past characters that never reached the line.
  while (editor.TemplateAt < end && editor.TemplateAt < editor.Template.size() &&
         editor.Line.size() < editor.MaxLength) {
    Append(editor, editor.Template[editor.TemplateAt++], shown);
  }
}

// The template's next place of a character after the pointer; npos for none.
std::size_t NextInTemplate(const Editor& editor, char c) {
  // The search skips the character at the pointer itself: in "abcabc" with the pointer at 0, 'a'
  // is found at 3.
  if (editor.TemplateAt + 1 >= editor.Template.size()) return std::string::npos;
  return editor.Template.find(c, editor.TemplateAt + 1);
}

// A fresh line below, starting in the line's first column.
void NewLineBelow(Editor& editor, std::string_view mark, std::string& shown) {
  shown += mark;
  shown += "\r\n";
  shown += std::string(editor.StartColumn - 1, ' ');
  editor.Line.clear();
  editor.TemplateAt = 0;
  editor.Insert = false;
}

void TakeBack(Editor& editor, std::string& shown) {
  if (editor.Line.empty()) return;
  editor.Line.pop_back();
  // Insert mode adds characters without moving the pointer, so it can already be 0 while the line
  // still has some.
  if (editor.TemplateAt > 0) --editor.TemplateAt;
  shown += "\b \b";
}

// F2 or F4 with its character.
void FinishAwaited(Editor& editor, std::uint8_t scan, char c, std::string& shown) {
  // When the character has no further place, line and pointer stay as they are.
  const std::size_t place = NextInTemplate(editor, c);
  if (place == std::string::npos) return;
  if (scan == kScanF2) {
    CopyTemplate(editor, place, shown);
  } else {
    editor.TemplateAt = place;
  }
}

void PressExtended(Editor& editor, std::uint8_t scan, std::string& shown) {
  switch (scan) {
    case keys::kScanF1:
    case keys::kScanRight: CopyTemplate(editor, editor.TemplateAt + 1, shown); break;
    case kScanF3: CopyTemplate(editor, editor.Template.size(), shown); break;
    case kScanF2:
    case kScanF4: editor.Awaiting = scan; break;
    case kScanF5:
      // The copy has to come before NewLineBelow, which clears the line.
      editor.Template = editor.Line;
      NewLineBelow(editor, "@", shown);
      break;
    case keys::kScanDelete:
      if (editor.TemplateAt < editor.Template.size()) ++editor.TemplateAt;
      break;
    case keys::kScanInsert: editor.Insert = !editor.Insert; break;
    case keys::kScanLeft: TakeBack(editor, shown); break;
    case kScanF6: Append(editor, static_cast<char>(kCtrlZ), shown); break;
    default: break;
  }
}

}  // namespace

void StartLine(Editor& editor, std::size_t maxLength, std::size_t startColumn) {
  editor.Line.clear();
  editor.TemplateAt = 0;
  editor.MaxLength = maxLength;
  // NewLineBelow subtracts 1 from this column, and an unsigned 0 would wrap to a huge count of
  // blanks.
  editor.StartColumn = startColumn < 1 ? 1 : startColumn;
  editor.Insert = false;
  editor.Awaiting = 0;
}

Outcome PressKey(Editor& editor, keys::Key key, std::string& shown) {
  if (editor.Awaiting != 0) {
    const std::uint8_t scan = editor.Awaiting;
    // Cleared before the key is looked at, so an extended key drops the pending F2 or F4 and then
    // acts as itself. Any character is taken as the one to search for, even Enter or Esc.
    editor.Awaiting = 0;
    if (key.Ascii != 0) {
      FinishAwaited(editor, scan, static_cast<char>(key.Ascii), shown);
      return Outcome::Editing;
    }
  }
  if (key.Ascii == 0) {
    PressExtended(editor, key.Scan, shown);
    return Outcome::Editing;
  }
  switch (key.Ascii) {
    case kEnter:
    case kLineFeed:
      editor.Template = editor.Line;
      shown += "\r\n";
      return Outcome::Entered;
    case kBackspace: TakeBack(editor, shown); return Outcome::Editing;
    case kEscape: NewLineBelow(editor, "\\", shown); return Outcome::Editing;
    default: break;
  }
  // The length is tested before Append as well, so that a refused character does not move the
  // pointer below.
  if ((key.Ascii < 0x20 && key.Ascii != kCtrlZ) || editor.Line.size() >= editor.MaxLength) return Outcome::Editing;
  Append(editor, static_cast<char>(key.Ascii), shown);
  // A typed character replaces the template's one: with "dir" as template, typing x and then F3
  // gives "xir".
  if (!editor.Insert && editor.TemplateAt < editor.Template.size()) ++editor.TemplateAt;
  return Outcome::Editing;
}

}  // namespace line_editor
