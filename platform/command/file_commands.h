// What the commands on files share, and DIR's formats (file_commands.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command/session.h"
#include "platform/dos/dos.h"

namespace command {

// Every entry that the directory search finds (error: the search's, when
// it finds none).
std::vector<dos::SearchRecord> FindAll(std::string_view pattern, std::uint8_t attributes, int& error);
// Makes a new file of a name no entry of the directory has, for a while
// (pipes, COPY's appending); the DOS error when it cannot.
int CreateUniqueFile(std::string_view directory, std::string& path, dos::File& file);
// Whether a path exists as a directory ("", "C:", "." and "\" included).
bool IsDirectory(std::string_view path);
// The full DOS path, upper case, "." and ".." resolved: "C:\SHOW1"; "" for
// a path that DOS refuses.
std::string FullPath(std::string_view path);

// Text in a column: blanks before it, or after it.
std::string PadLeft(std::string_view text, std::size_t width);
std::string PadRight(std::string_view text, std::size_t width);
// "        3 file(s) " and what follows.
std::string CountLine(std::size_t count, std::string_view what);

// One argument, or DOS's message: none, or more than one.
bool OneArgument(Session& session, const std::vector<std::string>& words, std::string& argument);
// A directory named as such stands for its entries: "*.*" in it.
std::string AsPattern(std::string_view path);

// " Volume in drive C is DEMODISK" (or "has no label"), and " Volume
// Serial Number is 1A2B-3C4D" when the disk has one.
std::vector<std::string> VolumeLines(char letter);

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
