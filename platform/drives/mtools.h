// The engine of FAT disk images: Debian's mtools (mformat, minfo, mdir,
// mattrib, mcopy, mtype, mmd, mdel, mrd), run as programs of their own.
//
// Every run gets a fixed argument vector (no shell ever sees a name) and a
// fixed environment: PATH, TZ (DOS times are local times), a UTF-8 locale,
// and HOME set to a private directory whose .mtoolsrc holds the settings
// that the parsing below relies on (code page 437 for short names, 24-hour
// times, ISO dates, no long-name entries made). No user's configuration
// reaches the tools. They run (host_process.h) in a process group of their
// own, so a Ctrl-C at the terminal cannot cut a write short; their input is
// /dev/null.
//
// The parsers read the tools' listings as these settings make them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mtools {

// Writes the settings file into `home`, a directory that only this user can
// reach. False with the reason.
bool PrepareHome(const std::string& home, std::string& error);

struct ToolResult {
  bool Started = false;  // false: the tool could not be run at all (not installed)
  int ExitCode = -1;     // -1 unless it exited
  std::string Output;    // its standard output
  std::string Errors;    // its standard error
};

// Runs `tool`, found on PATH, with `arguments`, and waits for it.
ToolResult RunTool(const std::string& home, const std::string& tool, const std::vector<std::string>& arguments);

// Whether the run ended with exit code 0.
inline bool Succeeded(const ToolResult& result) { return result.Started && result.ExitCode == 0; }

// Why a run failed, in one line: the tool's first line of errors, or how it ended.
std::string Reason(const std::string& tool, const ToolResult& result);

// The layout of a FAT file system, as minfo reports its boot sector.
struct Geometry {
  std::uint32_t SectorBytes = 0;
  std::uint32_t ClusterSectors = 0;
  std::uint32_t RootEntries = 0;  // slots of the fixed root directory (FAT12, FAT16)
  std::uint64_t TotalSectors = 0;
  std::uint64_t ClusterBytes() const { return std::uint64_t{SectorBytes} * ClusterSectors; }
  std::uint64_t FileSystemBytes() const { return TotalSectors * SectorBytes; }  // what the image must hold
};
bool ParseGeometry(const std::string& minfoOutput, Geometry& geometry);

// One entry of a directory listing (mdir -a).
struct ListedEntry {
  std::string Name;  // the short name, "BASE.EXT" or "BASE", upper case, UTF-8 (code page 437 characters)
  bool Directory = false;
  std::uint64_t Size = 0;
  int Year = 1980, Month = 1, Day = 1, Hour = 0, Minute = 0;
};
struct Listing {
  std::vector<ListedEntry> Entries;  // without "." and ".."
  std::int64_t FreeBytes = -1;       // the listing's free-space line; -1 when it has none
};
bool ParseListing(const std::string& mdirOutput, Listing& listing);

// One line of mattrib's listing: the path it names and the read-only,
// hidden, system and archive bits (DOS attribute values). False for a line
// that is not one.
bool ParseAttributeLine(const std::string& line, std::string& path, std::uint8_t& attributes);

// The arguments that give a file exactly these attributes (read-only,
// hidden, system, archive; the other bits are ignored).
std::vector<std::string> AttributeArguments(std::uint8_t attributes);

}  // namespace mtools
