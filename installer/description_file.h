// The install description file "zephyr_q.inc" in the source disk's root:
// DOS text whose first line holding ".PAK" or ".pak" names the demo, and
// whose next line may state the free space the installation needs.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/short_text.h"

// Reads the file on the source drive (1 = A) and returns the demo name;
// a valid positive space line replaces requiredMegabytes. Returns only when
// an archive line was found; otherwise shows the two failure texts and ends
// the program with exit code 99. Open, read and close errors end it with the
// run time's error report.
ShortText ReadInstallDescription(std::int8_t sourceDrive, std::int32_t& requiredMegabytes);

// A space line: optional leading blanks, an optional sign, then decimal
// digits or "$" and hexadecimal digits, nothing after them, within the
// signed 32-bit range. False for anything else.
bool ParseSpaceLine(std::string_view line, std::int32_t& value);
