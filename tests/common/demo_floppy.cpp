/*
 * Prepares what an installer run reads, as stored members and the files of a floppy directory, and
 * works out what the run should leave behind: file times and the text of a batch file. The
 * archive's bytes come ready-made from the caller. DosStamp and DosTimeAsLocal convert in opposite
 * directions, both through the process's time zone, so their results can be compared only while
 * that zone stays the same.
 */
#include "tests/common/demo_floppy.h"

#include <sys/stat.h>

#include "tests/common/member_table.h"

namespace testing_support {

PackedMember Stored(const std::string& name, const std::vector<std::uint8_t>& bytes, bool zipLayout,
                    std::uint16_t date, std::uint16_t time) {
  PackedMember member;
  member.Name = name;
  member.Method = zipLayout ? 100 : 2;
  // Stored data is its own packed form, so the checksum and the expanded size below are taken from
  // these same bytes.
  member.Packed = bytes;
  member.Crc = zipLayout ? Crc32(bytes) : Crc16(bytes);
  member.ExpandedSize = static_cast<std::uint32_t>(bytes.size());
  member.Date = date;
  member.Time = time;
  return member;
}

void WriteDemoFloppy(const std::string& dir, const std::string& description, const std::vector<std::uint8_t>& archive,
                     const std::string& archiveName) {
  WriteFileBytes(dir + "/zephyr_q.inc", std::vector<std::uint8_t>(description.begin(), description.end()));
  WriteFileBytes(dir + "/" + archiveName, archive);
}

std::time_t ModificationTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtime;
}

std::pair<std::uint16_t, std::uint16_t> DosStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {0, 0};
  std::tm local{};
  ::localtime_r(&info.st_mtime, &local);
  return {PackDosDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          PackDosTime(local.tm_hour, local.tm_min, local.tm_sec)};
}

std::time_t DosTimeAsLocal(std::uint16_t date, std::uint16_t time) {
  std::tm local{};
  // DOS years count from 1980 and tm_year from 1900, hence 80; tm_mon starts at 0. For 0x1C8B: 14
  // + 80 = 94, 4 - 1 = 3 and day 11, which is 11 April 1994.
  local.tm_year = (date >> 9) + 80;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  // DOS keeps seconds in steps of two: 0x6A2E holds 13, 17 and 14, which is 13:17:28.
  local.tm_sec = (time & 0x1F) * 2;
  // Lets mktime decide whether daylight saving applied on that date; 0 would shift summer times by
  // an hour.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::string RemovalBatch(const std::string& letter, const std::string& target, const std::string& demo) {
  const std::string stars = "echo ************************************************\r\n";
  std::string text = "@echo off\r\n";
  text += "if \"%1\" == \"/r\" goto remove\r\n";
  text += letter + ":\\\r\n";
  text += "chdir " + target + "\r\n";
  text += demo + "\r\n";
  text += "goto end\r\n";
  text += ":remove\r\n";
  text += "chdir " + target + "\r\n";
  // The marker file is looked up in the directory just entered, so del *.* is reached only where
  // it exists.
  text += "if exist " + demo + ".DFL goto nukem\r\n";
  text += "goto trouble\r\n";
  text += ":nukem\r\n";
  text += "echo About to delete files for " + demo + " demo\r\n";
  text += "echo Press the CTRL and C keys together to cancel\r\n";
  text += "echo For deletion:\r\n";
  text += "pause\r\n";
  text += "dir /w\r\n";
  text += "del *.*\r\n";
  // DOS cannot remove the current directory, so the batch steps out before rd.
  text += "cd ..\r\n";
  text += "rd " + target + "\r\n";
  text += "echo Demo: " + demo + " has been removed\r\n";
  text += "del " + target + ".bat\r\n";
  text += ":trouble\r\n";
  text += stars;
  text += "echo The batch file cannot confirm that the files\r\n";
  text += "echo to be deleted are the correct ones. Please\r\n";
  text += "echo delete the demo manually to be on the safe side.\r\n";
  text += stars;
  text += ":end\r\n";
  return text;
}

}  // namespace testing_support
