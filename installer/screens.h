// The installer's screen: the frame, the start-up banner, the instructions
// panel and the two status rows (18 and 20) on which every part of the
// installer reports. Uses the console and nothing else of the installer.
#pragma once

#include <cstdint>

#include "support/short_text.h"

// The line offsets of the two status rows.
inline constexpr std::int8_t kRow18 = -2;
inline constexpr std::int8_t kRow20 = 0;

// Writes the message on row 20 + lineOffset (0: row 20, -2: row 18) in
// light red from column 16 after blanking 52 columns, leaves the cursor one
// column behind it, and pauses 200 ms.
void ShowStatus(const ShortText& message, std::int8_t lineOffset);

// kind 'b': a box; kind 'm': a separator row (bottom ignored); any other
// kind draws nothing. In the current colours.
void DrawFrame(char kind, std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);

// The start-up banner (about 6.5 seconds of pauses).
void ShowBanner();

// The instructions panel: the destination root ("D:\"), the directory name
// and the full directory (TargetDir). Reads command-line argument 1 itself.
void ShowInstructions(const ShortText& rootText, const ShortText& directoryName, const ShortText& fullDirectory);
