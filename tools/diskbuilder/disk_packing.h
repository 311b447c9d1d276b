// The packing loop: each member packed from its file in blocks with the
// given method, or with every method of the layout keeping the smallest,
// each candidate checked beside the packing (disk_check.h) and written into
// a file of its own in the disk's work directory.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "extraction/member_decoding.h"
#include "tools/archive_writer.h"
#include "tools/diskbuilder/disk_options.h"

namespace diskbuilder {

// A member packed into a file of its own in the disk's work directory.
struct MemberFile {
  PackedMember Header;     // Packed stays empty
  std::string PackedPath;
  std::uint32_t PackedSize = 0;
};

// Packs one member into `member.PackedPath`: the given method, or the
// smallest candidate (the first of equal sizes, so stored wins a tie in the
// ARC layout). Each candidate is packed into a file of its own beside it.
bool PackMember(const SourceFile& file, const std::string& sourcePath, const DiskOptions& options,
                const std::string& workPath, HostBlocks& blocks, MemberFile& member,
                std::ostream& out, std::string& error);

}  // namespace diskbuilder
