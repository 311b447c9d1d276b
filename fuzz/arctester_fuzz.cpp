// The archive tester's reading and decoding over arbitrary files: the header
// walk in both layouts and behind "MZ" images, then every member decoded as
// the driver feeds it, never crashing, hanging or overrunning a buffer.
// Members' expanded sizes are capped at 1 MB so that one input stays fast.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/arctester/archive_index.h"
#include "tools/arctester/member_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  arctester::ArchiveIndex index;
  std::string error;
  if (arctester::ReadArchiveIndex(file, index, error)) {
    static const auto buffers = arctester::AllocateExtractionBuffers();
    for (const arctester::MemberEntry& member : index.Members) {
      arctester::MemberToDecode decode;
      decode.Method = member.Header.Method;
      decode.ZipLayout = index.ZipLayout;
      decode.CompressedSize = member.Header.CompressedSize;
      decode.ExpandedSize = std::min<std::uint32_t>(member.ExpandedSize, 1u << 20);
      decode.Crc = member.Header.Crc;
      std::uint64_t position = member.DataOffset;
      arctester::DecodeMember(
          decode,
          [&](std::uint8_t* bytes, std::size_t count) -> std::size_t {
            if (::fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) return 0;
            const std::size_t got = std::fread(bytes, 1, count, file);
            position += got;
            return got;
          },
          [](const std::uint8_t*, std::size_t) { return true; }, *buffers);
    }
  }
  std::fclose(file);
  return 0;
}
