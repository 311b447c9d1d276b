// The installer's screen: one 80 x 25 text screen inside a single-line
// frame (columns 13 to 68, rows 3 to 21), the banner drawn at start, the
// instructions panel that replaces rows 8 to 16 once the directory exists,
// and the two status rows 18 and 20 on which every part reports.
//
// Every position, colour, text and pause below is part of what the user
// sees and is kept exactly; texts keep their blanks. The colours stay in
// force after each routine (ShowStatus leaves light red on black, so a
// prompt's answer and the extraction's byte count show in light red).
#include "installer/screens.h"

#include <string_view>

#include "platform/console/console.h"
#include "platform/dos/runtime.h"

namespace {

// PC text colours used on this screen.
constexpr std::uint8_t kBlack = 0;
constexpr std::uint8_t kGreen = 2;
constexpr std::uint8_t kCyan = 3;
constexpr std::uint8_t kRed = 4;
constexpr std::uint8_t kLightGreen = 10;
constexpr std::uint8_t kLightRed = 12;
constexpr std::uint8_t kYellow = 14;
constexpr std::uint8_t kWhite = 15;

// Code page 437 single-line box characters.
constexpr char kTopLeft = static_cast<char>(0xDA);
constexpr char kHorizontal = static_cast<char>(0xC4);
constexpr char kTopRight = static_cast<char>(0xBF);
constexpr char kVertical = static_cast<char>(0xB3);
constexpr char kBottomLeft = static_cast<char>(0xC0);
constexpr char kBottomRight = static_cast<char>(0xD9);
constexpr char kLeftTee = static_cast<char>(0xC3);
constexpr char kRightTee = static_cast<char>(0xB4);

// The frame and its interior.
constexpr int kFrameLeft = 13;
constexpr int kFrameTop = 3;
constexpr int kFrameRight = 68;
constexpr int kFrameBottom = 21;
constexpr int kInteriorLeft = kFrameLeft + 1;
constexpr int kInteriorWidth = kFrameRight - kFrameLeft - 1;  // 54
static_assert(kInteriorWidth == 54);

// Status rows: the message starts at column 16; 52 columns are blanked.
constexpr int kStatusBaseRow = 20;
constexpr int kStatusColumn = 16;
constexpr std::size_t kStatusWidth = 52;
static_assert(kStatusColumn + static_cast<int>(kStatusWidth) - 1 == kFrameRight - 1);

constexpr std::string_view kBlinkText = "  Before you continue MAKE SURE that: ";

// One character written at the cursor.
void WriteChar(char c) { console::Write(std::string_view(&c, 1)); }

// count copies of a character at the cursor.
void WriteRun(char c, int count) {
  for (int i = 0; i < count; ++i) WriteChar(c);
}

void WriteBlanks(int count) { WriteRun(' ', count); }

void WriteLineAt(int column, int row, std::string_view text) {
  console::GotoXY(column, row);
  console::WriteLine(text);
}

// One horizontal edge: the two corner characters and the fill between them.
void DrawEdge(std::uint8_t left, std::uint8_t right, std::uint8_t row, char first, char last) {
  console::GotoXY(left, row);
  WriteChar(first);
  WriteRun(kHorizontal, right - 1 - left);  // nothing when right - 1 is below left + 1
  WriteChar(last);
}

// The "  while in the <dir> directory      " rows of the instructions panel.
void WriteWhileIn(int row, const ShortText& directory) {
  console::GotoXY(kInteriorLeft, row);
  console::TextColor(kCyan);
  console::Write("  while in the ");
  console::TextColor(kWhite);
  console::Write(directory.View());
  console::TextColor(kCyan);
  console::WriteLine(" directory      ");
}

// A tone of 100 ms, then 200 ms and 1000 ms of quiet.
void Beep(unsigned hertz) {
  console::Sound(hertz);
  console::Delay(100);
  console::NoSound();
  console::Delay(200);
  console::Delay(1000);
}

}  // namespace

void ShowStatus(const ShortText& message, std::int8_t lineOffset) {
  const int row = kStatusBaseRow + lineOffset;
  console::GotoXY(kStatusColumn, row);
  console::TextColor(kLightRed);
  console::TextBackground(kBlack);
  WriteBlanks(static_cast<int>(kStatusWidth));
  console::GotoXY(kStatusColumn, row);
  // Written in full: a long message runs over the frame and past column 80
  // onto the next row; the cursor move below is then off the screen and
  // has no effect.
  console::Write(message.View());
  console::GotoXY(kStatusColumn + static_cast<int>(message.size()) + 1, row);
  console::Delay(200);
}

void DrawFrame(char kind, std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
  if (kind == 'b') {
    DrawEdge(left, right, top, kTopLeft, kTopRight);
    for (int row = top + 1; row <= bottom - 1; ++row) {
      console::GotoXY(left, row);
      WriteChar(kVertical);
      console::GotoXY(right, row);
      WriteChar(kVertical);
    }
    DrawEdge(left, right, bottom, kBottomLeft, kBottomRight);
  } else if (kind == 'm') {
    DrawEdge(left, right, top, kLeftTee, kRightTee);
  }
}

void ShowBanner() {
  console::ClearScreen();  // in the colours in force at the start
  console::TextColor(kRed);
  DrawFrame('b', kFrameLeft, kFrameTop, kFrameRight, kFrameBottom);
  for (const std::uint8_t top : {7, 10, 17, 19}) DrawFrame('m', kFrameLeft, top, kFrameRight, 14);
  console::GotoXY(61, 6);
  console::WriteLine("v3.0a");
  console::TextBackground(kBlack);

  console::TextColor(kCyan);
  WriteLineAt(kInteriorLeft, 4, " For technical assistance with this program contact:");
  console::TextColor(kLightGreen);
  WriteLineAt(kInteriorLeft, 5, "                Brindlecast, Inc.");
  console::TextColor(kCyan);
  WriteLineAt(kInteriorLeft, 6, "                   (555) 010-4477");
  console::TextColor(kCyan);
  WriteLineAt(kInteriorLeft, 8, "    You are about to install an exciting example of");
  console::TextColor(kYellow);
  WriteLineAt(kInteriorLeft, 9, "         Quorvantix!");
  console::Delay(1800);

  // The warning line blinks white and cyan three times and ends in cyan.
  for (int blink = 0; blink < 3; ++blink) {
    console::GotoXY(kInteriorLeft, 11);
    console::TextColor(kWhite);
    console::Delay(100);
    console::WriteLine(kBlinkText);
    console::Delay(300);
    console::GotoXY(kInteriorLeft, 11);
    console::TextColor(kCyan);
    console::Write(kBlinkText);
    console::Delay(300);
  }
  console::TextColor(kWhite);
  WriteLineAt(kInteriorLeft, 12, "   - You use a FULL SCREEN window if under OS2");
  Beep(200);

  console::TextColor(kCyan);
  WriteLineAt(kInteriorLeft, 14, "  This installer will not alter your system ");
  WriteLineAt(kInteriorLeft, 15, "  configuration. Some memory resident programs ");
  WriteLineAt(kInteriorLeft, 16, "  and network configurations can affect performance.");
  Beep(250);

  console::TextColor(kCyan);
  console::GotoXY(kInteriorLeft, 18);
}

void ShowInstructions(const ShortText& rootText, const ShortText& directoryName, const ShortText& fullDirectory) {
  console::TextColor(kRed);
  console::GotoXY(kFrameLeft, 10);
  WriteChar(kVertical);
  WriteBlanks(kInteriorWidth);
  WriteChar(kVertical);
  for (int row = 8; row <= 16; ++row) {
    console::GotoXY(kInteriorLeft, row);
    WriteBlanks(kInteriorWidth);
    console::WriteLine();
  }

  console::TextColor(kCyan);
  // Argument 1 names the directory of the launch batch unless it is the
  // debug switch; without it the demo cannot start by itself.
  const bool autoStart = runtime::ParamCount() >= 1 && runtime::ParamStr(1) != "debug";
  if (autoStart) {
    WriteLineAt(kInteriorLeft, 8, "  Demo will launch automatically after installation");
    WriteLineAt(kInteriorLeft, 9, "  In the future you may view this program by typing:");
  } else {
    WriteLineAt(kInteriorLeft, 8, "  Your configuration prevents auto-start of the demo");
    WriteLineAt(kInteriorLeft, 9, "  You may view the demo after installation by typing:");
  }

  // 21 blanks put the name at column 35, above the word DEINSTAL.
  console::TextColor(kWhite);
  WriteLineAt(kInteriorLeft, 10, ShortText("                     ") + directoryName + "                      ");

  WriteWhileIn(11, rootText);
  console::TextColor(kCyan);
  WriteLineAt(kInteriorLeft, 13, "  You can remove this demo at any time by typing:");
  console::TextColor(kWhite);
  WriteLineAt(kInteriorLeft, 14, "                     DEINSTAL                      ");
  WriteWhileIn(15, fullDirectory);
  console::TextColor(kGreen);
  WriteLineAt(kInteriorLeft, 16, "     Please allow 1 to 2 minutes for installation     ");
}
