// The destination drive and directory.
//
// Points worth knowing:
// - The free-space test compares the drive's free bytes with the
//   requirement times 1,000,000. DOS never reports more than 2,147,483,647
//   free bytes, so a requirement above 2147 megabytes (whose product leaves
//   the 32-bit range) can never be met: the product is formed in 64 bits
//   and every drive is refused; up to 2147 this is the 32-bit comparison.
// - An extended key arrives as a zero and then its scan code; the zero is
//   not a letter and the scan code is read as the next character (the up
//   arrow, 48h, is the letter H).
// - A candidate is in use when the directory accepts files or the removal
//   batch of an earlier installation (candidate + ".bat") exists in the
//   drive's root. Candidates are counted upwards from the preferred name
//   while they have at most 11 characters (drive, colon, backslash and 8).
// - The counter of NextDirName is incremented on its decimal digits, so a
//   counter of any width counts on correctly (a 16-bit number would wrap
//   for the 5- to 8-digit counters that an 11-character path can hold).
#include "installer/destination.h"

#include <cstdint>
#include <string>

#include "installer/installer_state.h"
#include "installer/screens.h"
#include "platform/console/bios.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "support/exit_codes.h"
#include "support/probes.h"

namespace {

constexpr std::uint8_t kEscape = 27;
constexpr std::size_t kLongestCandidate = 11;
constexpr std::int64_t kBytesPerMegabyte = 1000000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char DriveLetter(std::uint16_t drive) { return static_cast<char>(drive + 64); }

// True when the drive offers the required space.
bool HasRoomFor(std::uint16_t drive, std::int32_t requiredMegabytes) {
  const std::int32_t freeBytes = dos::FreeSpace(static_cast<std::uint8_t>(drive));
  return static_cast<std::int64_t>(freeBytes) >= static_cast<std::int64_t>(requiredMegabytes) * kBytesPerMegabyte;
}

bool CandidateInUse(const ShortText& path) { return DirWritable(path) || FileExists(path + ".bat"); }

}  // namespace

void FlushKeyboard() {
  // Head := tail. Both pointers lie below 100h in the standard BIOS layout,
  // so the low byte is the whole difference.
  bios::PokeByte(bios::kDataSegment, bios::kKeyboardHead, bios::PeekByte(bios::kDataSegment, bios::kKeyboardTail));
}

void ChooseDestDrive() {
  const ShortText needText = IntToText(Installer.RequiredMegabytes);
  for (;;) {
    FlushKeyboard();
    ShowStatus("Enter Destination Drive Letter (ESC to quit)> ", kRow20);
    char key = static_cast<char>(console::ReadKey());
    if (key == kEscape) runtime::EndProgram(kExitNormal);
    if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 32);
    if (key < 'A' || key > 'Z') continue;  // no message
    Installer.DestDrive = static_cast<std::uint16_t>(key - 64);
    if (HasRoomFor(Installer.DestDrive, Installer.RequiredMegabytes)) {
      ShowStatus("", kRow20);
      ShowStatus(ShortText("Destination drive = ") + key, kRow18);
      return;
    }
    ShowStatus(ShortText("Drive ") + key + " unavailable or has less than " + needText + "M Free Space", kRow20);
    console::Delay(2800);
  }
}

bool ChooseTargetDir(const ShortText& preferredDir, std::uint16_t destDrive) {
  ShortText path = preferredDir;
  if (path.empty() || path[0] != '\\') path = ShortText("\\") + path;
  path = ShortText() + DriveLetter(destDrive) + ":" + path;
  while (path.size() <= kLongestCandidate) {
    if (CandidateInUse(path)) {
      ShowStatus(ShortText("Trying Path: ") + path, kRow20);
      path = NextDirName(path);
      continue;
    }
    if (!MakePath(path)) {
      ShowStatus(ShortText("Cannot Make Path ") + path, kRow20);
      runtime::EndProgram(kExitNormal);
    }
    ShowStatus(ShortText("Installing in directory: ") + path, kRow18);
    Installer.TargetDir = path;
    return true;
  }
  return false;
}

ShortText NextDirName(const ShortText& name) {
  ShortText counted = name;
  if (counted.empty() || !IsDigit(counted.Last())) counted += '0';
  std::size_t start = counted.size();
  while (start > 0 && IsDigit(counted[start - 1])) --start;
  // Add one to the digit run, keeping its width; a carry out of its first
  // digit makes it one digit wider.
  std::string digits(counted.View().substr(start));
  std::size_t at = digits.size();
  for (;;) {
    if (at == 0) {
      digits.insert(digits.begin(), '1');
      break;
    }
    --at;
    if (digits[at] != '9') {
      ++digits[at];
      break;
    }
    digits[at] = '0';
  }
  return ShortText(counted.View().substr(0, start)) + digits;
}

void ChooseAndEnterTargetDir() {
  while (!ChooseTargetDir(Installer.PreferredDir, Installer.DestDrive)) {
    ShowStatus("All Valid Directory Names In Use", kRow20);
    console::Delay(1800);
    ShowStatus("Enter New Directory Name WITHOUT Slashes ", kRow20);
    Installer.PreferredDir = std::string_view(console::ReadLine());
  }
  EnterTargetDir(Installer.TargetDir);
}

void EnterTargetDir(const ShortText& targetDir) {
  // The drive letter selects the drive; the rest names the directory.
  const std::string_view path = targetDir.View();
  if (path.size() >= 2 && path[1] == ':') {
    SelectDrive(static_cast<std::uint8_t>(UpperCase(targetDir)[0] - 'A'));
    runtime::CheckIo(dos::ChangeDirectory(path.substr(2)));
  } else {
    runtime::CheckIo(dos::ChangeDirectory(path));
  }
}
