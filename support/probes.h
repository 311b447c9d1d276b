// Path, drive and file probes shared by both programs, over the DOS
// services of the platform only. None of them reports an error text or ends
// the program: every DOS failure becomes a false or -1 result.
#pragma once

#include <cstdint>

#include "support/short_text.h"

// The last name TempFileName returned; "YOMOMMA" after start-up, which no
// generated name can equal.
extern ShortText LastTempName;

// The library's start-up (sets LastTempName).
void StartSupportLibrary();

// First drive (1 = A .. 26 = Z) whose root holds the file; -1 when none
// does. A drive without a free-space figure is skipped.
std::int16_t FindSourceDrive(const ShortText& fileName);

// The file can be opened for reading and writing (a read-only file, a
// directory and an empty path count as absent).
bool FileExists(const ShortText& path);

// A scratch file can be created, closed and deleted in the directory.
bool DirWritable(const ShortText& directory);

// Creates every missing directory of the path; true when the whole path
// exists afterwards and accepts files. The current drive is restored.
bool MakePath(const ShortText& path);

// hhmmsshh.TMP from the clock, never the same as the previous result.
ShortText TempFileName();

ShortText UpperCase(const ShortText& text);
ShortText IntToText(std::int32_t value);

std::uint8_t CurrentDriveIndex();  // 0 = A
std::uint8_t DriveCount();
bool SelectDrive(std::uint8_t index);  // 0 = A; true when the request was passed on
