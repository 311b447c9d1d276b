// Writes seed archives for archive_fuzz into a directory: small archives of
// every method in both layouts, plain and behind an executable image.
//
//   archive_seeds DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "extraction/checksums.h"
#include "extraction/member_headers.h"
#include "tools/archive_writer.h"
#include "tools/diskbuilder/disk_builder.h"

namespace {

// The bytes depend only on `count` and `seed`, so every run writes the same seed files. A word is
// taken from bits 16 and up of the state, because the low bits of such a generator repeat after
// short periods.
std::vector<std::uint8_t> Sample(std::size_t count, unsigned seed) {
  std::vector<std::uint8_t> bytes;
  const std::string words[] = {"demo ", "disk ", "archive ", "\r\n", "AAAAAAAA", "member "};
  unsigned state = seed;
  while (bytes.size() < count) {
    state = state * 1103515245u + 12345u;
    const std::string& word = words[(state >> 16) % 6];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  // The last word usually runs past `count`; the cut gives the exact length.
  bytes.resize(count);
  return bytes;
}

PackedMember Packed(std::uint16_t method, const std::string& name, const std::vector<std::uint8_t>& data) {
  PackedMember member;
  member.Name = name;
  member.Method = method;
  member.ExpandedSize = static_cast<std::uint32_t>(data.size());
  member.Date = 0x1C6F;
  member.Time = 0x5000;
  // Numbers from 100 up are ZIP methods, as ZipMethodNumber makes them, and this choice decides
  // which checksum the member carries. The ZIP CRC-32 starts with all bits set and is inverted at
  // the end; the ARC CRC-16 starts at 0 and is stored as it comes.
  const bool zip = method >= 100;
  member.Crc = zip ? Crc32Zip(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu
                   : Crc16Arc(0, data.data(), data.size());
  member.Packed = diskbuilder::PackWith(method, data);
  return member;
}

void Save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<std::uint8_t> data = Sample(600, 1);
  // The second A.TXT repeats a name already extracted, which leads the walk to its overwrite
  // question.
  Save(dir + "/arc_all", WriteArcArchive({Packed(2, "A.TXT", data), Packed(10, "B.TXT", data), Packed(11, "C.TXT", data),
                                          Packed(2, "A.TXT", Sample(10, 2))}));
  // Method 100 is not one that the ZIP layout accepts. It stands last, so the members before it
  // are reached however the walk treats it.
  Save(dir + "/zip_all", WriteZipArchive({Packed(101, "A.TXT", data), Packed(106, "B.TXT", data),
                                          Packed(107, "C.TXT", data), Packed(108, "D.TXT", data),
                                          Packed(109, "E.TXT", data), Packed(100, "F.TXT", data)}));
  // Only an ARC archive goes behind an image, since a file beginning with "MZ" is always read in
  // that layout.
  Save(dir + "/mz_arc", BehindExecutableImage(WriteArcArchive({Packed(10, "A.TXT", data)}), 600));
  for (std::uint16_t method : LayoutMethods(false)) {
    Save(dir + "/arc_" + std::to_string(method), WriteArcArchive({Packed(method, "X.TXT", Sample(300, method))}));
  }
  for (std::uint16_t method : LayoutMethods(true)) {
    Save(dir + "/zip_" + std::to_string(method), WriteZipArchive({Packed(method, "X.TXT", Sample(300, method))}));
  }
  return 0;
}
