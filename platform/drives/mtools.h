// Debian's mtools, run as programs of their own: the image drive's
// independent check of what the platform reads from and writes into an
// image (minfo, mdir; fat_image.h and fat_writer.h do the reading and the
// writing), and the disk builder's way of making a floppy image (mformat,
// mcopy). The tests use the rest (mattrib, mtype, mmd, ...) to make and
// inspect images of their own.
//
// Every run gets a fixed argument vector (no shell ever sees a name) and a
// fixed environment: PATH, TZ (DOS times are local times), a UTF-8 locale,
// and HOME set to a private directory whose .mtoolsrc holds the settings
// that the parsing below relies on (code page 437 for short names, 24-hour
// times, ISO dates, no long-name entries made). No user's configuration
// reaches the tools. They run (host_process.h) in a process group of their
// own, so a Ctrl-C at the terminal cannot cut a write short; their input is
// /dev/null. A run can be stopped from outside (a descriptor that becomes
// readable): the tool is killed and the run says so.
//
// The listing parser reads mdir's form for people, which is the only one
// that gives sizes and dates: strictly, by its columns, every line either
// understood or refused, and what it took checked against the totals the
// listing gives. The platform reads an image's structure itself
// (fat_image.h) and uses a listing to check that mtools sees the image as
// it does; mdir's bare form (-b) and mattrib's lines print names as they
// stand too, and cut a short name at a blank, so neither is more robust.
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
  bool Stopped = false;  // stopped from outside before it ended (and killed)
  int ExitCode = -1;     // -1 unless it exited
  std::string Output;    // its standard output
  std::string Errors;    // its standard error
};

// Runs `tool`, found on PATH, with `arguments`, and waits for it; when
// `stopFd` (if not -1) becomes readable first, kills it.
ToolResult RunTool(const std::string& home, const std::string& tool, const std::vector<std::string>& arguments,
                   int stopFd = -1);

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

// One entry line of a directory listing (mdir -a), its columns as mdir
// prints them: the 8-character base and 3-character extension (each one
// column per character, code page 437 shown in UTF-8), then two blanks and
// the size right-aligned in 8 columns (more when it has more digits) or one
// blank and "<DIR>    ", the date, the hour right-aligned in 2 columns
// (" 9:30"), a blank, and after one more blank the long name, if there is one.
struct ListedEntry {
  std::string Name;  // the short name, "BASE.EXT" or "BASE", letters a-z in upper case, UTF-8
  std::string LongName;
  bool Directory = false;
  std::uint64_t Size = 0;
  int Year = 1980, Month = 1, Day = 1, Hour = 0, Minute = 0;
};
struct Listing {
  bool HasLabel = false;
  std::string Label;                 // as the heading shows it, trailing blanks cut
  std::vector<ListedEntry> Entries;  // without "." and ".."
  std::uint64_t Files = 0;           // entries, as the totals line counts them ("." and ".." too)
  std::uint64_t Bytes = 0;           // their bytes, as the totals line gives them
  std::int64_t FreeBytes = -1;       // the free-space line; -1 when it has none (mdir -f)
};

// Reads mdir's listing of one directory: the volume heading, the directory
// heading, the entries, "No files" or the totals, the free space. False
// with the reason, the line quoted, for a line of any other form (a short
// name with a "." in it, or an extension after a blank, among them: no
// sound directory has one, and it would read as another name; a "." or
// ".." that is not a directory), for a listing without its directory
// heading or its totals, and when the entries do not add up to the totals.
bool ParseListing(const std::string& mdirOutput, Listing& listing, std::string& error);
// The same, for a caller that needs no reason.
inline bool ParseListing(const std::string& mdirOutput, Listing& listing) {
  std::string ignored;
  return ParseListing(mdirOutput, listing, ignored);
}

// One line of mattrib's listing: the path it names and the read-only,
// hidden, system and archive bits (DOS attribute values). False for a line
// that is not one.
bool ParseAttributeLine(const std::string& line, std::string& path, std::uint8_t& attributes);

// The arguments that give a file exactly these attributes (read-only,
// hidden, system, archive; the other bits are ignored).
std::vector<std::string> AttributeArguments(std::uint8_t attributes);

}  // namespace mtools
