// Demo floppies laid out in a host directory for runs of the real
// installer, their stored members, the DOS dates and times that installed files carry, and the
// removal batch it leaves.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tools/archive_writer.h"

namespace testing_support {

// A stored member (method 2 in the ARC layout, 100 in the ZIP layout) whose
// CRC (CRC-16 or CRC-32 by layout) and size are those of its bytes.
PackedMember Stored(const std::string& name, const std::vector<std::uint8_t>& bytes, bool zipLayout = false,
                    std::uint16_t date = 0x1C8B, std::uint16_t time = 0x6A2E);

// The description file zephyr_q.inc with `description` (e.g.
// "SHOW.PAK\r\n1\r\n": demo SHOW, 1 MB) and the archive as `archiveName`.
void WriteDemoFloppy(const std::string& dir, const std::string& description, const std::vector<std::uint8_t>& archive,
                     const std::string& archiveName = "SHOW.exe");

// A host file's modification time; -1 when there is no such file.
std::time_t ModificationTime(const std::string& path);

// The DOS date and time that a host file's modification time reads as (local
// time); {0, 0} when there is no such file.
std::pair<std::uint16_t, std::uint16_t> DosStamp(const std::string& path);

// A DOS date and time as the host time they stand for in local time.
std::time_t DosTimeAsLocal(std::uint16_t date, std::uint16_t time);

// The removal batch that the installer writes beside the demo directory
// `target` (e.g. "C:\\SHOW1") on drive `letter` for the demo `demo`.
std::string RemovalBatch(const std::string& letter, const std::string& target, const std::string& demo);

}  // namespace testing_support
