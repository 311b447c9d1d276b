// The extraction core's header reading from bytes: where an archive
// begins, what stands where a member header is looked for in either
// layout, the fields a header gives, and the method numbers of the layouts.
#include "extraction/member_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/archive_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// Builds small archives in memory, or spells out their leading bytes, and checks what the header
// functions make of them without a disk or an emulated machine. Text and Stored supply the bytes,
// ReadAt runs one header read on them, and the MemberEntry it fills leads on to the next header.
// The later tests hold the method table, the method list of each layout and the ZIP numbering
// against each other, so a change to one shows up in the others. Byte strings with a zero inside
// need the s literals, since a plain literal would end at its first zero.
Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// Gives the result as text so that a failed comparison prints a word instead of an enum's number.
const char* ReadName(HeaderRead read) {
  switch (read) {
    case HeaderRead::Member:
      return "Member";
    case HeaderRead::EndMarker:
      return "EndMarker";
    case HeaderRead::CentralDirectory:
      return "CentralDirectory";
    case HeaderRead::EndOfFile:
      return "EndOfFile";
    case HeaderRead::NoHeader:
      return "NoHeader";
    case HeaderRead::TruncatedHeader:
      return "TruncatedHeader";
  }
  // Reached only by a value that has no case above; a new result needs its own case, or two
  // different unknown results would compare equal.
  return "?";
}

HeaderRead ReadAt(const Bytes& bytes, bool zipLayout, std::uint64_t offset, MemberEntry& entry) {
  return ReadMemberHeader(MemoryReader(bytes.data(), bytes.size()), zipLayout, offset, entry);
}

// Nothing is compressed here: the data goes in as the packed bytes whatever the method says. The
// CRC and the expanded size do not belong to the data either; they are wide enough to show which
// fields a layout cuts to 16 bits.
PackedMember Stored(const std::string& name, std::uint16_t method, const Bytes& data) {
  PackedMember member;
  member.Name = name;
  member.Method = method;
  member.Packed = data;
  member.Crc = 0x1234ABCDu;
  member.ExpandedSize = 70000;
  member.Date = 0x1C8B;
  member.Time = 0x6A2E;
  return member;
}

TEST(ReadMemberHeader, WhatStandsWhereAHeaderIsLookedFor) {
  const Bytes arc = WriteArcArchive({Stored("A.TXT", 2, Text("abc"))});
  const Bytes zip = WriteZipArchive({Stored("A.TXT", 101, Text("abc"))});
  struct Case {
    const char* What;
    Bytes Archive;
    bool ZipLayout;
    HeaderRead Expected;
  };
  // The cuts sit just inside the sizes: an ARC header has 29 bytes, a ZIP header 30 and then the
  // name, so "A.TXT" ends at 35 and a cut at 33 splits it. The layouts differ on very short input:
  // a lone ARC marker is a truncated header, while three bytes of a ZIP signature are no header at
  // all.
  const std::vector<Case> cases = {
      {"ARC member", arc, false, HeaderRead::Member},
      {"ARC end marker", Text("\x1A\x00"s), false, HeaderRead::EndMarker},
      {"ARC end marker before more bytes", Text("\x1A\x00"s + std::string(40, 'x')), false, HeaderRead::EndMarker},
      {"ARC nothing", {}, false, HeaderRead::EndOfFile},
      {"ARC wrong marker", Text("\x1B\x02NAME"s), false, HeaderRead::NoHeader},
      {"ARC header cut at 28 bytes", Bytes(arc.begin(), arc.begin() + 28), false, HeaderRead::TruncatedHeader},
      {"ARC marker alone", Text("\x1A"s), false, HeaderRead::TruncatedHeader},
      {"ZIP member", zip, true, HeaderRead::Member},
      {"ZIP central directory", Text("PK\x01\x02rest"s), true, HeaderRead::CentralDirectory},
      {"ZIP end record", Text("PK\x05\x06rest"s), true, HeaderRead::CentralDirectory},
      {"ZIP64 end record", Text("PK\x06\x06rest"s), true, HeaderRead::CentralDirectory},
      {"ZIP nothing", {}, true, HeaderRead::EndOfFile},
      {"ZIP three bytes", Text("PK\x03"s), true, HeaderRead::NoHeader},
      {"ZIP other signature", Text("PK\x07\x08rest"s), true, HeaderRead::NoHeader},
      {"ZIP header cut at 29 bytes", Bytes(zip.begin(), zip.begin() + 29), true, HeaderRead::TruncatedHeader},
      {"ZIP name cut", Bytes(zip.begin(), zip.begin() + 33), true, HeaderRead::TruncatedHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    MemberEntry entry;
    EXPECT_STREQ(ReadName(ReadAt(c.Archive, c.ZipLayout, 0, entry)), ReadName(c.Expected));
  }
}

TEST(ReadMemberHeader, ArcFieldsAndTheNextHeader) {
  // Four bytes in front make the header start at 4, so an offset counted from the header instead
  // of from the start of the file would be noticed.
  Bytes archive = Text("junk");
  const Bytes body = WriteArcArchive({Stored("README.TXT", 10, Text("packed")), Stored("B", 2, Text("b"))});
  archive.insert(archive.end(), body.begin(), body.end());
  MemberEntry entry;
  ASSERT_EQ(ReadAt(archive, false, 4, entry), HeaderRead::Member);
  EXPECT_EQ(entry.Header.Method, 10);
  EXPECT_EQ(entry.Header.Name, "README.TXT");
  EXPECT_EQ(entry.StoredName, "README.TXT");
  EXPECT_FALSE(entry.NameUnterminated);
  EXPECT_EQ(entry.Header.CompressedSize, 6u);
  EXPECT_EQ(entry.Header.Date, 0x1C8B);
  EXPECT_EQ(entry.Header.Time, 0x6A2E);
  EXPECT_EQ(entry.Header.Crc, 0xABCDu);  // the 16 bits the layout holds
  EXPECT_EQ(entry.ExpandedSize, 70000u);
  EXPECT_EQ(entry.HeaderOffset, 4u);
  EXPECT_EQ(entry.DataOffset, 4u + 29);
  // The next header follows the packed data directly: 4 + 29 + 6 = 39.
  EXPECT_EQ(NextHeaderOffset(entry), 4u + 29 + 6);
  // The offset is worked out from the old entry before the call refills it. Reusing the entry also
  // shows that the longer first name leaves nothing behind in "B".
  ASSERT_EQ(ReadAt(archive, false, NextHeaderOffset(entry), entry), HeaderRead::Member);
  EXPECT_EQ(entry.Header.Name, "B");

  // A name field without its zero byte: all 13 bytes.
  Bytes unterminated = WriteArcArchive({Stored("ABCDEFGH.TXT", 2, Text("x"))});
  // The name field starts behind the marker and the method byte, at offset 2. The 12 characters of
  // the name fill its bytes 0 to 11, so byte 12 is the terminating zero that gets overwritten.
  unterminated[2 + 12] = 'X';
  ASSERT_EQ(ReadAt(unterminated, false, 0, entry), HeaderRead::Member);
  EXPECT_EQ(entry.Header.Name, "ABCDEFGH.TXTX");
  EXPECT_TRUE(entry.NameUnterminated);
}

TEST(ReadMemberHeader, ZipFieldsNameExtraFieldAndMethodNumber) {
  const std::string longName(90, 'L');
  PackedMember member = Stored(longName, 109, Text("packed"));
  Bytes archive = WriteZipArchive({member});
  // An extra field of 5 bytes between the name and the data.
  archive[28] = 5;
  // The length at offset 28 and these five bytes have to agree. The name ends at 30 + 90 = 120,
  // which moves the data to 125.
  archive.insert(archive.begin() + 30 + 90, {'e', 'x', 't', 'r', 'a'});
  MemberEntry entry;
  ASSERT_EQ(ReadAt(archive, true, 0, entry), HeaderRead::Member);
  EXPECT_EQ(entry.Header.Method, 109);
  // The header holds ZIP method 6 with flag bits 1 and 2 set, and the number is made from both:
  // 100 + 6 + 3 = 109.
  EXPECT_EQ(entry.ZipMethod, 6);
  EXPECT_EQ(entry.ZipFlags & 6, 6);
  EXPECT_EQ(entry.StoredName, longName);
  EXPECT_EQ(entry.Header.Name, std::string(80, 'L'));  // cut at the record's 80 characters
  EXPECT_EQ(entry.Header.Crc, 0x1234ABCDu);
  EXPECT_EQ(entry.Header.CompressedSize, 6u);
  EXPECT_EQ(entry.ExpandedSize, 70000u);
  EXPECT_EQ(entry.Header.Date, 0x1C8B);
  EXPECT_EQ(entry.Header.Time, 0x6A2E);
  EXPECT_EQ(entry.DataOffset, 30u + 90 + 5);
  // Looks at the bytes themselves, so that the expected offset of 125 is shown to be where the
  // packed data lies.
  EXPECT_EQ(Bytes(archive.begin() + 125, archive.begin() + 131), Text("packed"));
}

TEST(FindArchiveStart, ImageLayoutAndShortFiles) {
  struct Case {
    const char* What;
    Bytes First;
    // Given apart from the bytes, because First holds only the beginning of the file.
    std::uint32_t FileSize;
    std::uint32_t Offset;
    bool BehindImage;
    bool ImageHeaderCut;
    bool ZipLayout;
  };
  // The words behind "MZ" are the bytes used in the last page and the number of 512-byte pages,
  // low byte first. 3 pages with 100 bytes in the last give 2 * 512 + 100 = 1124; a count of 0
  // means a full last page, so 3 * 512 = 1536. When the page counts are cut off, the start is put
  // at the end of the file, here 5.
  const std::vector<Case> cases = {
      {"plain ARC", Text("\x1A\x02NAME"s), 1000, 0, false, false, false},
      {"plain ZIP", Text("PK\x03\x04\x14\x00"s), 1000, 0, false, false, true},
      {"3 pages, 100 bytes in the last", Text("MZ\x64\x00\x03\x00"s), 5000, 1124, true, false, false},
      {"3 full pages", Text("MZ\x00\x00\x03\x00"s), 5000, 1536, true, false, false},
      {"511 bytes in the only page", Text("MZ\xFF\x01\x01\x00"s), 5000, 511, true, false, false},
      {"no pages", Text("MZ\x00\x00\x00\x00"s), 5000, 0, true, false, false},
      {"MZ cut before the page counts", Text("MZ\x01\x00\x01"s), 5, 5, true, true, false},
      {"two bytes of a ZIP signature", Text("PK"s), 2, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const ArchiveStart start = FindArchiveStart(c.First.data(), c.First.size(), c.FileSize);
    EXPECT_EQ(start.Offset, c.Offset);
    EXPECT_EQ(start.BehindImage, c.BehindImage);
    EXPECT_EQ(start.ImageHeaderCut, c.ImageHeaderCut);
    EXPECT_EQ(start.ZipLayout, c.ZipLayout);
  }
}

TEST(MethodNumbers, WhichLayoutTakesWhich) {
  struct Case {
    std::uint16_t Method;
    bool Arc;
    bool Zip;
  };
  const Case cases[] = {{0, false, false},    {1, false, false},  {2, true, false},   {3, false, false},
                        {8, false, false},    {10, true, false},  {11, true, false},  {12, false, false},
                        {100, false, false},  {101, false, true}, {102, false, false}, {105, false, false},
                        {106, false, true},   {107, false, true}, {108, false, true}, {109, false, true},
                        {110, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Method);
    EXPECT_EQ(MethodAccepted(c.Method, false), c.Arc);
    EXPECT_EQ(MethodAccepted(c.Method, true), c.Zip);
  }
  for (bool zipLayout : {false, true}) {
    // The table above checks single numbers; this goes the other way, from the listed methods to
    // the check. The sizes below match the three ARC and five ZIP numbers accepted there.
    for (std::uint16_t method : LayoutMethods(zipLayout)) EXPECT_TRUE(MethodAccepted(method, zipLayout)) << method;
  }
  EXPECT_EQ(LayoutMethods(false).size(), 3u);
  EXPECT_EQ(LayoutMethods(true).size(), 5u);
}

TEST(MethodNumbers, EveryRowOfTheTableIsFoundByItsNumber) {
  for (const MethodRow& row : Methods()) {
    SCOPED_TRACE(row.Name);
    // Compares addresses, so the loop must hold references into the table. A second row with the
    // same number would fail here, as the search can return only one of them.
    EXPECT_EQ(FindMethod(row.Number), &row);
    EXPECT_TRUE(MethodAccepted(row.Number, row.ZipLayout));
    EXPECT_FALSE(MethodAccepted(row.Number, !row.ZipLayout));
    EXPECT_NE(row.Decode, nullptr);
    // One allocation serves whichever method a member has, so no row may ask for more than its
    // size.
    EXPECT_LE(row.WorkspaceBytes, kWorkspaceAllocation);
    EXPECT_EQ(row.Prepare == nullptr, row.Number == kStoredMethod);
    if (row.ZipLayout) {
      // The header's method and the flags that make the row's number.
      const auto flags = static_cast<std::uint16_t>((row.Number - 100 - row.ZipMethod) << 1);
      EXPECT_EQ(ZipMethodNumber(row.ZipMethod, flags), row.Number);
    }
  }
  EXPECT_EQ(kWorkspaceAllocation, 40214u);
  for (std::uint16_t method : {0, 1, 3, 100, 102, 110}) EXPECT_EQ(FindMethod(method), nullptr) << method;
}

TEST(MethodNumbers, ZipMethodAndFlagsAndTheImplodeVariants) {
  struct Case {
    std::uint16_t ZipMethod;
    std::uint16_t Flags;
    std::uint16_t Method;
    bool LargeDictionary;
    bool LiteralTree;
  };
  // Only flag bits 1 and 2 count; ZIP method 8 with both clear is a plain 108.
  const Case cases[] = {{6, 0, 106, false, false}, {6, 2, 107, true, false}, {6, 4, 108, false, true},
                        {6, 6, 109, true, true},   {6, 0xFFF9, 106, false, false}, {8, 0, 108, false, true}};
  // The two variant questions see only the finished number. That is why ZIP method 8 without
  // flags, numbered 108, answers them just like method 6 with flag value 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ZipMethod) + " flags " + std::to_string(c.Flags));
    EXPECT_EQ(ZipMethodNumber(c.ZipMethod, c.Flags), c.Method);
    EXPECT_EQ(ImplodeLargeDictionary(c.Method), c.LargeDictionary);
    EXPECT_EQ(ImplodeLiteralTree(c.Method), c.LiteralTree);
  }
  // A number is made even for a ZIP method that no layout accepts; refusing 100 is left to
  // MethodAccepted.
  EXPECT_EQ(ZipMethodNumber(0, 0), 100);
  EXPECT_EQ(ZipMethodNumber(1, 0), 101);
}

TEST(SafeMemberName, NamesThatStayInTheirDirectory) {
  // Only the names "." and ".." are refused for their dots, so "..." passes. A backslash, slash or
  // colon is enough for a refusal wherever it stands, and an empty name passes.
  const std::pair<const char*, bool> cases[] = {
      {"README.TXT", true}, {"readme", true},    {"...", true},       {"*.*", true},
      {"", true},           {".", false},        {"..", false},       {"..\\EVIL.TXT", false},
      {"../EVIL", false},   {"\\EVIL", false},   {"SUB/FILE", false}, {"C:EVIL.TXT", false},
      {"X:", false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(SafeMemberName(MemberName(name)), safe) << name;
}

}  // namespace
