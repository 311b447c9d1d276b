#include "tools/archive_writer.h"

#include <stdexcept>

#include "extraction/methods.h"

namespace {

// Keeps the low 16 bits and drops the rest without an error, so callers must pass counts and
// lengths that fit.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFFu);
  Put16(out, value >> 16);
}
void PutBytes(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// Years count from 1980 in seven bits, so 1980 to 2107 fit; nothing is range-checked. 15 March
// 1990 gives 10 << 9 | 3 << 5 | 15 = 0x146F.
std::uint16_t PackDosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored in steps of two, so an odd second is rounded down: 13:45:31 gives 13 << 11 |
// 45 << 5 | 15 = 0x6DAF.
std::uint16_t PackDosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Throws for a method below 100 that has no ZIP-layout row.
void ZipMethodAndFlags(std::uint16_t method, std::uint16_t& zipMethod, std::uint16_t& flags) {
  const MethodRow* row = FindMethod(method);
  // The table must be asked first: the fallback below would turn a variant's number into a
  // different ZIP method with no flags.
  if (row != nullptr && row->ZipLayout) {
    zipMethod = row->ZipMethod;
    // What is left above the base method becomes the flag bits from bit 1 up. With a ZipMethod of
    // 6, method 109 leaves 3 and gives flags 6.
    flags = static_cast<std::uint16_t>((method - 100 - row->ZipMethod) << 1);
  } else if (method >= 100) {
    zipMethod = static_cast<std::uint16_t>(method - 100);
    flags = 0;
  } else {
    throw std::invalid_argument("not a ZIP-layout method");
  }
}

std::vector<std::uint8_t> ArcMemberHeader(const PackedMember& m, std::uint32_t packedSize) {
  if (m.Name.size() > 12) throw std::invalid_argument("ARC member names hold at most 12 characters");
  std::vector<std::uint8_t> out;
  out.push_back(0x1A);
  out.push_back(static_cast<std::uint8_t>(m.Method));
  std::string field = m.Name;
  // Pads to a fixed 13 bytes; the 12-character limit above guarantees a closing zero.
  field.resize(13, '\0');
  PutBytes(out, field);
  Put32(out, packedSize);
  // ARC puts the date before the time; the ZIP headers have them the other way round.
  Put16(out, m.Date);
  Put16(out, m.Time);
  Put16(out, m.Crc & 0xFFFFu);
  Put32(out, m.ExpandedSize);
  return out;
}

std::vector<std::uint8_t> ArcEndMarker() { return {0x1A, 0x00}; }

std::vector<std::uint8_t> WriteArcArchive(const std::vector<PackedMember>& members) {
  std::vector<std::uint8_t> out;
  for (const PackedMember& m : members) {
    const std::vector<std::uint8_t> header = ArcMemberHeader(m, static_cast<std::uint32_t>(m.Packed.size()));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), m.Packed.begin(), m.Packed.end());
  }
  const std::vector<std::uint8_t> end = ArcEndMarker();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

std::vector<std::uint8_t> ZipLocalHeader(const PackedMember& m, std::uint32_t packedSize) {
  std::uint16_t zipMethod = 0;
  std::uint16_t flags = 0;
  ZipMethodAndFlags(m.Method, zipMethod, flags);
  std::vector<std::uint8_t> out;
  Put32(out, 0x04034B50u);
  Put16(out, 10);  // version needed: 1.0
  Put16(out, flags);
  Put16(out, zipMethod);
  Put16(out, m.Time);
  Put16(out, m.Date);
  Put32(out, m.Crc);
  Put32(out, packedSize);
  Put32(out, m.ExpandedSize);
  Put16(out, static_cast<std::uint32_t>(m.Name.size()));
  Put16(out, 0);
  PutBytes(out, m.Name);
  return out;
}

std::vector<std::uint8_t> ZipDirectory(const std::vector<PackedMember>& members,
                                       const std::vector<std::uint32_t>& packedSizes,
                                       const std::vector<std::uint32_t>& localOffsets, std::uint32_t directoryOffset) {
  // The three vectors run in parallel, so both size and offset lists need an entry for every
  // member.
  std::vector<std::uint8_t> central;
  for (std::size_t k = 0; k < members.size(); ++k) {
    const PackedMember& m = members[k];
    std::uint16_t zipMethod = 0;
    std::uint16_t flags = 0;
    ZipMethodAndFlags(m.Method, zipMethod, flags);
    Put32(central, 0x02014B50u);
    Put16(central, 10);  // made by: DOS, 1.0
    Put16(central, 10);
    Put16(central, flags);
    Put16(central, zipMethod);
    Put16(central, m.Time);
    Put16(central, m.Date);
    Put32(central, m.Crc);
    Put32(central, packedSizes[k]);
    Put32(central, m.ExpandedSize);
    Put16(central, static_cast<std::uint32_t>(m.Name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0x20);  // external attributes: archive
    Put32(central, localOffsets[k]);
    PutBytes(central, m.Name);
  }
  // Measured before the end record is appended to the same vector, because the size must cover the
  // member entries only.
  const auto centralSize = static_cast<std::uint32_t>(central.size());
  Put32(central, 0x06054B50u);
  Put16(central, 0);
  Put16(central, 0);
  Put16(central, static_cast<std::uint32_t>(members.size()));
  Put16(central, static_cast<std::uint32_t>(members.size()));
  Put32(central, centralSize);
  Put32(central, directoryOffset);
  Put16(central, 0);
  return central;
}

std::vector<std::uint8_t> WriteZipArchive(const std::vector<PackedMember>& members) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> offsets;
  for (const PackedMember& m : members) {
    sizes.push_back(static_cast<std::uint32_t>(m.Packed.size()));
    // Taken before the header is appended, so it points at the member's local header, counted from
    // the archive's start.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    const std::vector<std::uint8_t> header = ZipLocalHeader(m, sizes.back());
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), m.Packed.begin(), m.Packed.end());
  }
  const std::vector<std::uint8_t> directory = ZipDirectory(members, sizes, offsets, static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), directory.begin(), directory.end());
  return out;
}

std::vector<std::uint8_t> ExecutableImageHeader(std::uint32_t imageSize) {
  if (imageSize < kImageHeaderSize) throw std::invalid_argument("an executable image holds at least its 28-byte header");
  std::vector<std::uint8_t> out(kImageHeaderSize, 0);
  // 1000 bytes give 2 pages with 488 bytes in the last; 1024 give 2 pages and 0, which means the
  // last page is full.
  const std::uint32_t lastPage = imageSize % 512;
  const std::uint32_t pages = (imageSize + 511) / 512;
  out[0] = 'M';
  out[1] = 'Z';
  out[2] = static_cast<std::uint8_t>(lastPage);
  out[3] = static_cast<std::uint8_t>(lastPage >> 8);
  out[4] = static_cast<std::uint8_t>(pages);
  out[5] = static_cast<std::uint8_t>(pages >> 8);
  out[8] = 2;  // header paragraphs
  return out;
}

std::vector<std::uint8_t> BehindExecutableImage(const std::vector<std::uint8_t>& archive, std::uint32_t imageSize) {
  std::vector<std::uint8_t> out = ExecutableImageHeader(imageSize);
  // Zero-fills the image's body. The header call has already refused sizes below 28, so this never
  // cuts the header short.
  out.resize(imageSize, 0);
  out.insert(out.end(), archive.begin(), archive.end());
  return out;
}
