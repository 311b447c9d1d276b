// The destination: a drive with enough free space, chosen by the user, and
// a directory on it that no earlier installation uses, created and made
// current.
#pragma once

#include <cstdint>

#include "support/short_text.h"

// Discards the keystrokes waiting in the BIOS type-ahead buffer.
void FlushKeyboard();

// Prompts for a drive letter until a drive with Installer.RequiredMegabytes
// million free bytes is chosen; sets Installer.DestDrive. ESC ends the
// program with exit code 0.
void ChooseDestDrive();

// Tries "D:\" + preferredDir and its numbered successors while they have at
// most 11 characters; creates the first one not in use and puts it in
// Installer.TargetDir (true). False when every candidate was in use or too
// long. A free name that cannot be made ends the program with exit code 0.
bool ChooseTargetDir(const ShortText& preferredDir, std::uint16_t destDrive);

// The name with the decimal counter at its end incremented ("0" is taken
// when there is none): D:\SHOW -> D:\SHOW1, D:\SHOW09 -> D:\SHOW10.
ShortText NextDirName(const ShortText& name);

// The directory loop: ChooseTargetDir, asking the user for another name
// after each failed search, then the change into Installer.TargetDir.
void ChooseAndEnterTargetDir();

// Makes the directory (drive letter, colon, path) the current drive and
// directory; a failure ends the program with the run time's error report.
void EnterTargetDir(const ShortText& targetDir);
