// What the commands on files share, and DIR's formats (file_commands.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace command {

// Every entry that the directory search finds (error: the search's, when
// it finds none).
std::vector<dos::SearchRecord> FindAll(std::string_view pattern, std::uint8_t attributes, int& error);
// Whether a path exists as a directory ("", "C:", "." and "\" included).
bool IsDirectory(std::string_view path);
// The full DOS path, upper case, "." and ".." resolved: "C:\SHOW1"; "" for
// a path that DOS refuses.
std::string FullPath(std::string_view path);

// DIR's formats.
std::string GroupedNumber(std::uint64_t number);  // 12,345,678
// "COMMAND  COM        54,645 05-31-94   6:22a", or "<DIR>" in the size's place.
std::string DirLine(const dos::SearchRecord& entry);
// DIR /W: "COMMAND.COM", or "[DOS]" for a directory.
std::string WideName(const dos::SearchRecord& entry);

// A name made from a source name and a target with wildcards, as REN and
// COPY make it: "?" takes the source's character, "*" the rest of its name
// or extension ("README.TXT" with "*.BAK" gives "README.BAK").
std::string ApplyWildcards(std::string_view source, std::string_view target);

}  // namespace command
