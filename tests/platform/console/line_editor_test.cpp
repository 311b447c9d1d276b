// DOS's line editor as pure functions: each case types keys over a
// template and checks the line entered and what the screen was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/keys.h"
#include "platform/console/line_editor.h"

namespace {

using keys::Key;

// A plain key carries its byte and scan code 0. An extended key, built by Scan below, carries byte
// 0 and its scan code, so the editor can tell the two apart.
Key Char(char c) { return Key{static_cast<std::uint8_t>(c), 0}; }
Key Scan(std::uint8_t scan) { return Key{0, scan}; }
// Function keys have scan codes in sequence, 0x3B for F1 to 0x3F for F5, so the others are offsets
// from F1. F6 is written as offset 5 where a case needs it.
const Key kF1 = Scan(keys::kScanF1);
const Key kF2 = Scan(keys::kScanF1 + 1);
const Key kF3 = Scan(keys::kScanF1 + 2);
const Key kF4 = Scan(keys::kScanF1 + 3);
const Key kF5 = Scan(keys::kScanF1 + 4);
const Key kLeft = Scan(keys::kScanLeft);
const Key kRight = Scan(keys::kScanRight);
const Key kIns = Scan(keys::kScanInsert);
const Key kDel = Scan(keys::kScanDelete);
const Key kEsc = Char(27);
const Key kBackspace = Char(8);
const Key kEnter = Char(13);

std::vector<Key> Typed(const std::string& text) {
  std::vector<Key> typed;
  for (char c : text) typed.push_back(Char(c));
  return typed;
}

// Appends to its own copy of keys, so calls can be nested. Then({kF1, kIns}, Then(Typed("X"),
// {kF3, kEnter})) gives F1, Ins, X, F3, Enter in that order.
std::vector<Key> Then(std::vector<Key> keys, const std::vector<Key>& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// Shown collects the output of every key pressed, echo and control bytes alike. Entered stays
// false when the keys run out before Enter.
struct Edited {
  std::string Line;
  std::string Shown;
  bool Entered = false;
};

// The keys over the template, the line starting in column 5 (after "C:\>").
Edited Edit(const std::string& templateLine, const std::vector<Key>& keys, std::size_t maxLength = 127) {
  // A new editor has an empty Line, so StartLine leaves the Template set here in place. Column 5
  // is why the Esc and F5 cases expect four blanks after CR LF: they bring the new line back under
  // the old one.
  line_editor::Editor editor;
  editor.Template = templateLine;
  line_editor::StartLine(editor, maxLength, 5);
  Edited edited;
  for (const Key& key : keys) {
    if (line_editor::PressKey(editor, key, edited.Shown) == line_editor::Outcome::Entered) {
      edited.Entered = true;
      break;
    }
  }
  edited.Line = editor.Line;
  return edited;
}

TEST(LineEditor, TheEditingKeysWorkOnTheTemplate) {
  // Line is what the program would get, Shown the exact bytes sent to the screen, and the two can
  // differ. Ctrl+Z is one byte, 0x1A, in Line but two characters, ^Z, in Shown. In "F2 looks past
  // the pointer" the search starts after the first a of "abcabc", finds the one at index 3 and
  // copies "abc". In the Backspace case F1 twice gives "ab", Backspace leaves "a" with the pointer
  // back on b, and F3 copies "bc".
  struct Case {
    const char* Name;
    const char* Template;
    std::vector<Key> Keys;
    const char* Line;
    const char* Shown;
  } cases[] = {
      {"typed", "", Then(Typed("dir"), {kEnter}), "dir", "dir\r\n"},
      {"F3 repeats the last line", "dir /w", {kF3, kEnter}, "dir /w", "dir /w\r\n"},
      {"F1 copies one character", "dir /w", {kF1, kF1, kEnter}, "di", "di\r\n"},
      {"Right is F1", "dir /w", {kRight, kEnter}, "d", "d\r\n"},
      {"typing passes over the template", "dir /w", Then(Typed("DI"), {kF3, kEnter}), "DIr /w", "DIr /w\r\n"},
      {"insert mode does not", "dir", Then({kF1, kIns}, Then(Typed("X"), {kF3, kEnter})), "dXir", "dXir\r\n"},
      {"Del passes over one", "xdir", {kDel, kF3, kEnter}, "dir", "dir\r\n"},
      {"F2 copies up to a character", "copy a.txt b.txt", {kF2, Char('.'), kEnter}, "copy a", "copy a\r\n"},
      {"F2 looks past the pointer", "abcabc", {kF2, Char('a'), kEnter}, "abc", "abc\r\n"},
      {"F2 with a character not there", "dir", {kF2, Char('q'), kF3, kEnter}, "dir", "dir\r\n"},
      {"F4 passes over up to a character", "copy a.txt b.txt", {kF4, Char('b'), kF3, kEnter}, "b.txt", "b.txt\r\n"},
      {"Backspace takes the pointer back", "abc", {kF1, kF1, kBackspace, kF3, kEnter}, "abc", "ab\b \bbc\r\n"},
      {"Left is Backspace", "abc", {kF3, kLeft, kEnter}, "ab", "abc\b \b\r\n"},
      {"Esc cancels with \\", "", Then(Typed("foo"), Then({kEsc}, Then(Typed("ver"), {kEnter}))), "ver",
       "foo\\\r\n    ver\r\n"},
      {"Esc keeps the template", "dir", Then(Typed("x"), {kEsc, kF3, kEnter}), "dir", "x\\\r\n    dir\r\n"},
      {"F5 makes the line the template", "old", Then(Typed("new"), {kF5, kF3, kEnter}), "new",
       "new@\r\n    new\r\n"},
      {"F3 with no template", "", {kF3, kF1, kEnter}, "", "\r\n"},
      {"control keys do nothing", "", {Char(9), Char(1), Char('a'), kEnter}, "a", "a\r\n"},
      {"Ctrl+Z and F6 end a file", "", {Char('x'), Char(26), Scan(keys::kScanF1 + 5), kEnter}, "x\x1a\x1a",
       "x^Z^Z\r\n"},
  };
  for (const Case& c : cases) {
    const Edited edited = Edit(c.Template, c.Keys);
    EXPECT_TRUE(edited.Entered) << c.Name;
    EXPECT_EQ(edited.Line, c.Line) << c.Name;
    EXPECT_EQ(edited.Shown, c.Shown) << c.Name;
  }
}

TEST(LineEditor, TheLineNeverGrowsPastItsLength) {
  // The limit holds for typed and for copied characters, and Enter still works once the line is
  // full.
  EXPECT_EQ(Edit("", Then(Typed("abcdef"), {kEnter}), 4).Line, "abcd");
  EXPECT_EQ(Edit("abcdefgh", {kF3, kEnter}, 4).Line, "abcd");
  // Typing "xy" passes over "ab", and F2 then finds g and would copy "cdef". Only two places are
  // left of the four, so just "cd" is added.
  EXPECT_EQ(Edit("abcdefgh", Then(Typed("xy"), {kF2, Char('g'), kEnter}), 4).Line, "xycd");
  // At the limit a typed character is not shown either.
  EXPECT_EQ(Edit("", Then(Typed("abc"), {kEnter}), 2).Shown, "ab\r\n");
}

TEST(LineEditor, TheEnteredLineIsTheNextTemplate) {
  line_editor::Editor editor;
  std::string shown;
  line_editor::StartLine(editor, 127, 1);
  for (const Key& key : Then(Typed("echo hi"), {kEnter})) line_editor::PressKey(editor, key, shown);
  // Entering leaves the text in Line. It is this second StartLine that makes it the template and
  // empties Line.
  line_editor::StartLine(editor, 127, 1);
  EXPECT_EQ(editor.Template, "echo hi");
  EXPECT_EQ(editor.Line, "");
  EXPECT_EQ(line_editor::PressKey(editor, kF3, shown), line_editor::Outcome::Editing);
  EXPECT_EQ(line_editor::PressKey(editor, kEnter, shown), line_editor::Outcome::Entered);
  EXPECT_EQ(editor.Line, "echo hi");
}

}  // namespace
