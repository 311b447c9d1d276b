// DOS services of the emulated machine: drives, directories, files, the
// directory search, the clock, the environment and program execution.
//
// Paths are DOS paths: an optional drive letter and colon, "\" or "/" as
// separators, relative to the current directory that DOS keeps per drive.
// Every operation returns a DOS error code (0 for success); nothing here
// ends the program or prompts the user. The codes themselves are the
// leaf dos_codes.h; the services work over the drive backends of drives/,
// and Execute through the runner that the machine room installs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/devices.h"

#include "platform/dos/dos_codes.h"

namespace dos {

Version GetVersion();

// Free bytes on a drive (0 = current drive, 1 = A); -1 when the drive does
// not exist or is not ready. Never more than 2,147,483,647.
std::int32_t FreeSpace(std::uint8_t drive);

// A drive's volume serial number (0 = current drive, 1 = A), as DOS's
// media ID gives it: has is false for a disk that has none.
int GetVolumeSerial(std::uint8_t drive, bool& has, std::uint32_t& serial);

// Current drive, 0 = A.
std::uint8_t CurrentDrive();
// Makes the drive (0 = A) current when it exists; returns the number of
// drive letters (26) either way, as DOS does.
std::uint8_t SelectDrive(std::uint8_t index);
// Current directory of a drive (0 = current, 1 = A), without drive and
// leading "\" ("" for the root), as DOS reports it.
int GetCurrentDirectory(std::uint8_t drive, std::string& directory);
int ChangeDirectory(std::string_view path);
int MakeDirectory(std::string_view path);
int RemoveDirectory(std::string_view path);

struct TimeOfDay {
  std::uint8_t Hour = 0;        // 0-23
  std::uint8_t Minute = 0;      // 0-59
  std::uint8_t Second = 0;      // 0-59
  std::uint8_t Hundredths = 0;  // 0-99; advances with the 18.2 Hz timer tick
};
TimeOfDay GetTime();

struct Date {
  std::uint16_t Year = 1980;  // 1980-2099
  std::uint8_t Month = 1;     // 1-12
  std::uint8_t Day = 1;       // 1-31
  std::uint8_t DayOfWeek = 0;  // 0 = Sunday
};
// The clock reads the host's local time until SetDate or SetTime moves it
// for the run (programs started afterwards, and files written, follow it);
// an impossible date (before 1980 or after 2099) or time is refused
// (kInvalidFunction) and nothing moves.
Date GetDate();
int SetDate(std::uint16_t year, std::uint8_t month, std::uint8_t day);
int SetTime(const TimeOfDay& time);

// An open file: a DOS handle.
struct File {
  int Handle = -1;
};
enum class Access : std::uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

// Creates the file or truncates an existing one; opened for reading and writing.
int CreateFile(std::string_view path, File& file);
int OpenFile(std::string_view path, Access access, File& file);
// Reads up to count bytes; got < count only at the end of the file.
int ReadFile(File file, void* buffer, std::uint32_t count, std::uint32_t& got);
// Writes count bytes; written < count (with no error) when the disk is full.
int WriteFile(File file, const void* buffer, std::uint32_t count, std::uint32_t& written);
int SeekFile(File file, std::uint32_t position);
int FilePosition(File file, std::uint32_t& position);
int FileSize(File file, std::uint32_t& size);
int CloseFile(File& file);
int DeleteFile(std::string_view path);
// Renames or moves a file or directory on one drive; the new name must not exist.
int RenameFile(std::string_view from, std::string_view to);
// Puts the file `from` in the place of the existing file `to` on the same
// drive in one step: afterwards `to`, under its host name, holds the new
// bytes, or on failure still the old ones. `to` must be a plain file that
// CreateFile could replace (writable). DOS has no such call; the tools use
// it to replace a file only once its new bytes are whole.
int ReplaceFile(std::string_view from, std::string_view to);
// Date and time in DOS's packed forms.
int SetFileDateTime(File file, std::uint16_t date, std::uint16_t time);
int GetFileDateTime(File file, std::uint16_t& date, std::uint16_t& time);

// Directory search. The pattern may hold "*" and "?" in its last part.
// Entries with hidden, system, volume label or directory bits are returned
// only when the attribute mask asks for them.
struct SearchRecord {
  std::uint8_t Attribute = 0;
  std::uint16_t Time = 0;
  std::uint16_t Date = 0;
  std::uint32_t Size = 0;
  char Name[13] = {};  // 8.3 form, upper case, zero-terminated
  int Search = -1;     // the search in progress (internal)
};
int FindFirst(std::string_view pattern, std::uint8_t attributes, SearchRecord& record);
int FindNext(SearchRecord& record);  // kNoMoreFiles at the end

// Text files, read and written line by line. A line ends at CR; one LF
// right after it belongs to the line end. Reading stops at the physical end
// or at the first Ctrl-Z. Lines written end with CR LF.
struct TextFile {
  File Handle;
  bool Writing = false;
  bool SawEnd = false;  // physical end or Ctrl-Z reached
  std::uint16_t Position = 0;
  std::uint16_t Count = 0;
  std::uint8_t Buffer[512] = {};
};
int OpenText(std::string_view path, TextFile& text);    // for reading
int CreateText(std::string_view path, TextFile& text);  // for writing, truncating
// Reads one line, keeping at most maxLength characters of it (the rest of
// the line is skipped).
int ReadLine(TextFile& text, std::string& line, std::size_t maxLength = 255);
bool AtEnd(TextFile& text);
int WriteText(TextFile& text, std::string_view chars);
int WriteLine(TextFile& text, std::string_view chars);
int CloseText(TextFile& text);

// The program's environment: "NAME=value" entries in their order. The
// outermost program starts with COMSPEC and PATH from the machine's
// settings; a program started by another gets the environment that one
// had when it started it (so the interpreter's SET reaches its programs).
// Lookup matches the name without regard to case.
bool GetEnvironment(std::string_view name, std::string& value);
const std::vector<std::string>& Environment();
void SetEnvironment(const std::vector<std::string>& environment);

// DOS's standard handles, open when a program starts: input, output and
// error on the console (CON) unless the program that started this one
// redirected them; 3 is AUX and 4 PRN. A program started by another has
// them as that one had them at the start.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;
// A second handle of the same open file or device (DOS's 45h); a file's
// two handles share its place.
int DuplicateHandle(File file, File& copy);
// Makes `target` a handle of what `file` is open on, closing what target
// was first (DOS's 46h): how the standard handles are redirected.
int ForceDuplicate(File file, File target);
// What a handle is open on: its device (Device::None for a file), and the
// full DOS path it was opened by ("C:\SUB\F.TXT", or the device's name).
int HandleDevice(File file, Device& device);
int HandlePath(File file, std::string& path);

// Runs the program at a DOS path with a command tail in the same emulated
// machine (drives, current directories, screen) and waits for it.
// Returns kFileNotFound / kPathNotFound / kAccessDenied / kInvalidFormat when
// it cannot be started; exitCode then stays 0. A DOS program (a .COM or .EXE
// that is no host program) runs in DOSBox; when DOSBox or a display for it
// is missing, one line says so and the exit code is 1.
int Execute(std::string_view program, std::string_view commandTail, int& exitCode);

}  // namespace dos
