// The demo floppy of the install benchmarks that time many small members:
// zephyr_q.inc (SHOW.PAK, 1 MB) and SHOW.exe, an ARC archive of `count`
// one-byte stored members M00000, M00001, ... (the last one made last).
// The programs that include it link archive_writer and checksums.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "extraction/checksums.h"
#include "tests/common/member_table.h"
#include "tools/archive_writer.h"

namespace bench {

inline void WriteManyMembersFloppy(const std::string& floppy, int count) {
  testing_support::WriteFileBytes(floppy + "/zephyr_q.inc",
                                  {'S', 'H', 'O', 'W', '.', 'P', 'A', 'K', '\r', '\n', '1', '\r', '\n'});
  std::vector<PackedMember> members;
  for (int number = 0; number < count; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "M%05d", number);
    PackedMember member;
    member.Name = name;
    member.Method = 2;
    member.Packed = {static_cast<std::uint8_t>('a' + number % 26)};
    member.Crc = Crc16Arc(0, member.Packed.data(), member.Packed.size());
    member.ExpandedSize = 1;
    member.Date = (14 << 9) | (3 << 5) | 15;
    members.push_back(std::move(member));
  }
  testing_support::WriteFileBytes(floppy + "/SHOW.exe", WriteArcArchive(members));
}

}  // namespace bench
