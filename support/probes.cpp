#include "support/probes.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"

ShortText LastTempName;

void StartSupportLibrary() { LastTempName = "YOMOMMA"; }

std::int16_t FindSourceDrive(const ShortText& fileName) {
  for (std::int16_t drive = 1; drive <= 26; ++drive) {
    if (dos::FreeSpace(static_cast<std::uint8_t>(drive)) == -1) continue;
    ShortText candidate;
    // Drive numbers count from 1 here, so 3 + 64 gives 'C' and the candidate starts with "C:\";
    // SelectDrive counts from 0 instead.
    candidate += static_cast<char>(drive + 64);
    candidate += ":\\";
    candidate += fileName.View();
    if (FileExists(candidate)) return drive;
  }
  return -1;
}

bool FileExists(const ShortText& path) {
  if (path.empty()) return false;
  dos::File file;
  if (dos::OpenFile(path.View(), dos::Access::ReadWrite, file) != dos::kOk) return false;
  dos::CloseFile(file);
  return true;
}

bool DirWritable(const ShortText& directory) {
  if (directory.empty()) return false;
  ShortText path = directory;
  if (path.Last() != '\\') path += '\\';
  path += TempFileName().View();
  dos::File file;
  const int created = dos::CreateFile(path.View(), file);
  // A failed creation leaves no handle to close, so the close status is set to a failure without
  // calling DOS.
  const int closed = created == dos::kOk ? dos::CloseFile(file) : dos::kInvalidHandle;
  const int deleted = dos::DeleteFile(path.View());
  return created == dos::kOk && closed == dos::kOk && deleted == dos::kOk;
}

bool MakePath(const ShortText& path) {
  ShortText p = UpperCase(path);
  // The closing backslash ends the last component like the others, so the loop below splits it off
  // too.
  if (p.Last() != '\\') p += '\\';
  ShortText drivePart;
  std::uint8_t remembered = 0;
  bool ok = true;
  const std::size_t colon = p.View().find(':');
  if (colon != std::string_view::npos) {
    drivePart = p.View().substr(0, colon + 1);
    p = p.View().substr(colon + 1);
    remembered = CurrentDriveIndex();
    // Upper case matters here: "c:" has become "C:", and 'C' - 'A' gives index 2.
    ok = SelectDrive(static_cast<std::uint8_t>(drivePart[0] - 'A'));
  }
  if (!ok) return false;
  const ShortText full = p;
  bool result = true;
  if (!DirWritable(p)) {
    // built holds the part already dealt with and p the rest. For "C:\DEMO\SUB", p starts as
    // "\DEMO\SUB\"; built grows to "\", "\DEMO\" and "\DEMO\SUB\", and the last two are created
    // when the probe fails.
    ShortText built;
    for (;;) {
      if (DirWritable(built + p)) break;
      if (p.empty()) break;
      const std::size_t slash = p.View().find('\\');
      if (slash == std::string_view::npos) {
        p = ShortText();
        continue;
      }
      built += p.View().substr(0, slash + 1);
      p = p.View().substr(slash + 1);
      if (built.size() <= 1 || (built.size() == 3 && built[1] == ':')) continue;  // a root needs no creating
      if (!DirWritable(built)) {
        const std::string_view directory = built.View().substr(0, built.size() - 1);
        if (dos::MakeDirectory(directory) != dos::kOk) {
          result = false;
          break;
        }
      }
    }
    if (result) result = DirWritable(full);
  }
  // Reached after a failed creation as well, so the caller's drive comes back either way.
  if (!drivePart.empty()) SelectDrive(remembered);
  return result;
}

ShortText TempFileName() {
  for (;;) {
    const dos::TimeOfDay time = dos::GetTime();
    ShortText name;
    // 9:05:03.07 becomes "09050307.TMP", which fits the 8.3 form. A second call within the same
    // hundredth would repeat the name, so it waits and reads the clock again.
    for (const std::uint8_t field : {time.Hour, time.Minute, time.Second, time.Hundredths}) {
      BoundedText<2> twoDigits;
      twoDigits += static_cast<char>('0' + field / 10 % 10);
      twoDigits += static_cast<char>('0' + field % 10);
      name += twoDigits.View();
    }
    name += ".TMP";
    if (!(name == LastTempName)) {
      LastTempName = name;
      return name;
    }
    console::Delay(10);
  }
}

ShortText UpperCase(const ShortText& text) {
  ShortText result = text;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result.Chars[i] >= 'a' && result.Chars[i] <= 'z') result.Chars[i] = static_cast<char>(result.Chars[i] - 32);
  }
  return result;
}

ShortText IntToText(std::int32_t value) {
  char digits[12];
  std::size_t count = 0;
  // Widened to 64 bits because -2147483648 has no positive counterpart in 32.
  std::int64_t magnitude = value;
  const bool negative = magnitude < 0;
  if (negative) magnitude = -magnitude;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  ShortText text;
  if (negative) text += '-';
  while (count > 0) text += digits[--count];
  return text;
}

std::uint8_t CurrentDriveIndex() { return dos::CurrentDrive(); }

std::uint8_t DriveCount() {
  const std::uint8_t current = dos::CurrentDrive();
  // Selecting the drive that is already current changes nothing; the call is made for its return
  // value, the number of drives.
  return dos::SelectDrive(current);
}

bool SelectDrive(std::uint8_t index) {
  if (index >= DriveCount()) return false;
  dos::SelectDrive(index);
  return true;
}
