// The archive tester's reading over arbitrary files, and every member then
// decoded through the extraction core's block loop as the driver feeds it:
// the header walk in both layouts and behind "MZ" images, never crashing,
// hanging or overrunning a buffer. Members' expanded sizes are capped at
// 1 MB so that one input stays fast.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "extraction/member_decoding.h"
#include "tools/arctester/archive_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  arctester::ArchiveIndex index;
  std::string error;
  if (arctester::ReadArchiveIndex(file, index, error)) {
    static const auto blocks = std::make_unique<HostBlocks>();
    for (const MemberEntry& member : index.Members) {
      const std::uint64_t start = std::min<std::uint64_t>(member.DataOffset, size);
      PrepareMethod(member.Header.Method, blocks->Workspace);
      DecodeMember({member.Header.Method, member.Header.CompressedSize, std::min<std::uint32_t>(member.ExpandedSize, 1u << 20),
                    LayoutChecksum(index.ZipLayout)},
                   blocks->View(), MemorySource(data + start, size - start),
                   [](const std::uint8_t*, std::size_t) { return true; });
    }
  }
  std::fclose(file);
  return 0;
}
