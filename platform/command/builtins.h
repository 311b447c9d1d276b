// The built-in commands of the interpreter, as DOS 6.22's behave for what
// batch files use. Each takes what follows its name on the line (for ECHO
// that includes the character that ended the name: "ECHO." shows an empty
// line).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command/interpreter.h"
#include "platform/dos/dos.h"

namespace command {

enum class Builtin {
  None,
  Call, Cd, Cls, Copy, Del, Dir, Echo, Exit, Goto, If, Md, Path, Pause, Rd, Rem, Ren, Set, Shift, Type,
};

// The built-in command of a name (CHDIR, ERASE, MKDIR, RMDIR and RENAME are
// the long names of CD, DEL, MD, RD and REN), without regard to case.
Builtin FindBuiltin(std::string_view name);
// The built-in command that begins the text, and what follows its name;
// Builtin::None when the text begins with none.
Builtin FindBuiltinIn(std::string_view text, std::string_view& tail);

void RunBuiltin(Session& session, Builtin builtin, std::string_view tail);

// The commands on files and directories (file_commands.cpp).
void Dir(Session& session, std::string_view tail);
void Del(Session& session, std::string_view tail);
void Type(Session& session, std::string_view tail);
void Copy(Session& session, std::string_view tail);
void Ren(Session& session, std::string_view tail);
void Md(Session& session, std::string_view tail);
void Rd(Session& session, std::string_view tail);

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
