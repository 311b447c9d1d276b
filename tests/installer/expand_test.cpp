// The extraction driver over real files on an emulated drive: the block
// loop with stored members of every awkward size, the dispatch to each
// method's decoder, the count of remaining bytes, a member that decodes past
// its size, a truncated archive, a full disk, and the three memory checks.
#include "installer/expand.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"
#include "tests/extraction/extraction_support.h"

namespace {

using extraction_testing::kReturned;
using extraction_testing::RunUntilEnd;
using extraction_testing::SampleBytes;
using extraction_testing::ScreenRow;
using testing_support::ReadFileBytes;
using testing_support::ScopedMachine;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

// One member expanded from a file holding `archive`, its data at `offset`.
struct Expansion {
  std::uint32_t Checksum = 0;
  MemberEnd End = MemberEnd::Finished;
  int ExitCode = kReturned;
  Bytes Output;
};

Expansion Expand(const TempDir& dir, const Bytes& archive, std::uint32_t offset, std::uint32_t compressedSize,
                 std::uint16_t method, bool zipLayout, std::uint32_t expandedSize) {
  WriteFileBytes(dir / "ARCHIVE.DAT", archive);
  Expansion result;
  ExtractionBuffers buffers;
  result.ExitCode = RunUntilEnd([&] {
    AllocateExtractionBuffers(buffers);
    dos::File in;
    dos::File out;
    ASSERT_EQ(dos::OpenFile("C:\\ARCHIVE.DAT", dos::Access::Read, in), dos::kOk);
    ASSERT_EQ(dos::SeekFile(in, offset), dos::kOk);
    ASSERT_EQ(dos::CreateFile("C:\\MEMBER.OUT", out), dos::kOk);
    const MemberOutcome outcome = ExpandMember(buffers, in, out, compressedSize, method, zipLayout, expandedSize);
    result.Checksum = outcome.Checksum;
    result.End = outcome.End;
    dos::CloseFile(out);
    dos::CloseFile(in);
  });
  ReleaseExtractionBuffers(buffers);
  result.Output = ReadFileBytes(dir / "MEMBER.OUT");
  return result;
}

TEST(ExpandMember, StoredsOfEveryAwkwardSize) {
  TempDir dir;
  ScopedMachine machine({{'C', dir.Path}});
  const Bytes before(7, 0xEE);
  const Bytes after = {0x1A, 0x02, 'N', 'E', 'X', 'T'};  // the next member's header: never copied
  for (std::size_t size : {0u, 1u, 32767u, 32768u, 32769u, 65536u, 100000u}) {
    SCOPED_TRACE(size);
    const Bytes data = SampleBytes(size, static_cast<std::uint32_t>(size));
    Bytes archive = before;
    archive.insert(archive.end(), data.begin(), data.end());
    archive.insert(archive.end(), after.begin(), after.end());
    const auto count = static_cast<std::uint32_t>(size);
    for (bool zipLayout : {false, true}) {
      const Expansion e = Expand(dir, archive, 7, count, 2, zipLayout, count);
      EXPECT_EQ(e.ExitCode, kReturned);
      EXPECT_EQ(e.Output, data);
      EXPECT_EQ(e.Checksum, zipLayout ? testing_support::Crc32(data) : testing_support::Crc16(data));
    }
  }
}

// A stored member damaged in the archive is written as it stands there, no
// byte more or less, and its checksum no longer matches the sound member's.
TEST(ExpandMember, ADamagedStoredIsWrittenAsStoredAndFailsItsCrc) {
  TempDir dir;
  ScopedMachine machine({{'C', dir.Path}});
  const Bytes sound = SampleBytes(100000, 9);
  Bytes damaged = sound;
  damaged[50000] ^= 0x01;
  const Bytes before(7, 0xEE);
  const Bytes after = {0x1A, 0x02, 'N', 'E', 'X', 'T'};
  Bytes archive = before;
  archive.insert(archive.end(), damaged.begin(), damaged.end());
  archive.insert(archive.end(), after.begin(), after.end());
  for (bool zipLayout : {false, true}) {
    SCOPED_TRACE(zipLayout ? "ZIP layout" : "ARC layout");
    const Expansion e = Expand(dir, archive, 7, 100000, 2, zipLayout, 100000);
    EXPECT_EQ(e.ExitCode, kReturned);
    EXPECT_EQ(e.Output, damaged);
    EXPECT_EQ(e.Checksum, zipLayout ? testing_support::Crc32(damaged) : testing_support::Crc16(damaged));
    EXPECT_NE(e.Checksum, zipLayout ? testing_support::Crc32(sound) : testing_support::Crc16(sound));
  }
}

TEST(ExpandMember, EmptyStoredGivesAnEmptyFileWithCrcZero) {
  TempDir dir;
  ScopedMachine machine({{'C', dir.Path}});
  const Expansion e = Expand(dir, {1, 2, 3}, 0, 0, 2, false, 0);
  EXPECT_EQ(e.ExitCode, kReturned);
  EXPECT_TRUE(e.Output.empty());
  EXPECT_EQ(e.Checksum, 0u);
  EXPECT_EQ(ScreenRow(1), "bytes remaining:       0");
}

TEST(ExpandMember, EachMethodGoesToItsDecoder) {
  // 106-109 carry the literal tree and the large dictionary in their number:
  // a swapped flag would decode the stream wrongly.
  TempDir dir;
  ScopedMachine machine({{'C', dir.Path}});
  const Bytes data = SampleBytes(70000, 7);
  for (std::uint16_t method : {2, 10, 11, 101, 106, 107, 108, 109}) {
    SCOPED_TRACE(method);
    const PackedMember member = extraction_testing::PackedWith(method, "X", data);
    Bytes archive = member.Packed;
    archive.insert(archive.end(), 100, 0x55);  // whatever follows is not the member's
    const bool zipLayout = method >= 100;
    const auto packed = static_cast<std::uint32_t>(member.Packed.size());
    const Expansion e = Expand(dir, archive, 0, packed, method, zipLayout, member.ExpandedSize);
    EXPECT_EQ(e.ExitCode, kReturned);
    EXPECT_EQ(e.Output, data);
    EXPECT_EQ(e.Checksum, member.Crc);
  }
}

TEST(ExpandMember, ArchiveEndingInsideAMemberEndsTheMember) {
  // The archive holds fewer bytes than the compressed size: the driver
  // treats the empty read as the last input instead of reading forever.
  TempDir dir;
  ScopedMachine machine({{'C', dir.Path}});
  const Bytes data = SampleBytes(50000, 3);
  const Bytes present(data.begin(), data.begin() + 40000);
  const Expansion stored = Expand(dir, present, 0, 50000, 2, false, 50000);
  EXPECT_EQ(stored.ExitCode, kReturned);
  EXPECT_EQ(stored.Output, present);
  EXPECT_NE(stored.Checksum, testing_support::Crc16(data));
  EXPECT_EQ(stored.End, MemberEnd::InputExhausted);
  EXPECT_EQ(ScreenRow(1), "bytes remaining:   10000");

  for (std::uint16_t method : {10, 11, 101, 109}) {
    SCOPED_TRACE(method);
    const PackedMember member = extraction_testing::PackedWith(method, "X", data);
    const Bytes half(member.Packed.begin(), member.Packed.begin() + member.Packed.size() / 2);
    const Expansion e = Expand(dir, half, 0, static_cast<std::uint32_t>(member.Packed.size()), method,
                               method >= 100, member.ExpandedSize);
    EXPECT_EQ(e.ExitCode, kReturned);
    EXPECT_NE(e.Checksum, member.Crc);
  }
}

TEST(ExpandMember, RemainingCountBehindTheMessage) {
  struct Case {
    std::uint32_t Stored;    // bytes in the member
    std::uint32_t Expanded;  // what the header claims
    const char* Row;         // row 1 afterwards
    MemberEnd End;
  };
  const Case cases[] = {
      {100000, 100000, "bytes remaining:       0", MemberEnd::Finished},
      {10, 1234567, "bytes remaining: 1234557", MemberEnd::Finished},
      {40000, 9999999, "bytes remaining: 9959999", MemberEnd::Finished},
      // The field is as wide as the expanded size needs, with as many
      // backspaces: every count of the member overwrites the one before.
      {40000, 10000000, "bytes remaining:  9960000", MemberEnd::Finished},
      {10, 123456789, "bytes remaining: 123456779", MemberEnd::Finished},
      {10, 4294967295u, "bytes remaining: 4294967285", MemberEnd::Finished},
      // More bytes than claimed: the member stops at the claimed size.
      {10, 5, "bytes remaining:       0", MemberEnd::PastExpandedSize},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Row);
    ScopedMachine machine({{'C', dir.Path}});
    const Expansion e = Expand(dir, SampleBytes(c.Stored), 0, c.Stored, 2, false, c.Expanded);
    EXPECT_EQ(e.ExitCode, kReturned);
    EXPECT_EQ(ScreenRow(1), c.Row);
    EXPECT_EQ(ScreenRow(2), "");
    EXPECT_EQ(e.End, c.End);
    EXPECT_EQ(e.Output, SampleBytes(std::min(c.Stored, c.Expanded)));
  }
}

TEST(ExpandMember, AMemberNeverGrowsPastItsExpandedSize) {
  // 16 MB of zeros in a few hundred bytes of method 10, claimed as 100
  // bytes: the CRC-16 of zeros is 0 whatever their number, so only the size
  // can tell the damage.
  TempDir dir;
  ScopedMachine machine({{'C', dir.Path}});
  const Bytes zeros(16u << 20, 0);
  const PackedMember bomb = extraction_testing::PackedWith(10, "ZERO", zeros);
  const auto packed = static_cast<std::uint32_t>(bomb.Packed.size());
  const Expansion e = Expand(dir, bomb.Packed, 0, packed, 10, false, 100);
  EXPECT_EQ(e.ExitCode, kReturned);
  EXPECT_EQ(e.End, MemberEnd::PastExpandedSize);
  EXPECT_EQ(e.Output, Bytes(100, 0));
  EXPECT_EQ(e.Checksum, 0u);
  EXPECT_EQ(ScreenRow(1), "bytes remaining:       0");

  // Claimed at its true size, the same member is not affected.
  const Expansion whole = Expand(dir, bomb.Packed, 0, packed, 10, false, static_cast<std::uint32_t>(zeros.size()));
  EXPECT_EQ(whole.End, MemberEnd::Finished);
  EXPECT_EQ(whole.Output.size(), zeros.size());
}

TEST(ExpandMember, FullDiskEndsWithReport101AndKeepsWhatWasWritten) {
  TempDir source;
  TempDir target;
  const Bytes data = SampleBytes(100000, 5);
  WriteFileBytes(source / "ARCHIVE.DAT", data);
  ScopedMachine machine({{'A', source.Path}, {'C', target.Path, "size=50000"}});
  ExtractionBuffers buffers;
  const int exitCode = RunUntilEnd([&] {
    AllocateExtractionBuffers(buffers);
    dos::File in;
    dos::File out;
    ASSERT_EQ(dos::OpenFile("A:\\ARCHIVE.DAT", dos::Access::Read, in), dos::kOk);
    ASSERT_EQ(dos::CreateFile("C:\\MEMBER.OUT", out), dos::kOk);
    ExpandMember(buffers, in, out, 100000, 2, false, 100000);
  });
  ReleaseExtractionBuffers(buffers);
  EXPECT_EQ(exitCode, runtime::kDiskWriteError);
  EXPECT_NE(extraction_testing::ScreenText().find("Runtime error 101 at "), std::string::npos);
  const Bytes kept = ReadFileBytes(target / "MEMBER.OUT");
  EXPECT_EQ(kept, Bytes(data.begin(), data.begin() + 50000));
}

TEST(AllocateExtractionBuffers, EachCheckAtItsLimit) {
  struct Case {
    std::uint32_t Free;   // the largest free block before the call
    const char* Message;  // on row 20; nullptr: all three blocks allocated
  };
  const Case cases[] = {
      {0, "Not enough memory for variables"},
      {40213, "Not enough memory for variables"},
      {40214, "Not enough memory for input buffer"},
      {40214 + 32767, "Not enough memory for input buffer"},
      {40214 + 32768, "Not enough memory for output buffer"},
      {105749, "Not enough memory for output buffer"},
      {105750, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Free);
    ScopedMachine machine({{'C', dir.Path}});
    const std::uint32_t taken = runtime::MaxAvail() - c.Free;
    void* filler = runtime::GetMem(taken);
    ASSERT_EQ(runtime::MaxAvail(), c.Free);
    ExtractionBuffers buffers;
    const int exitCode = RunUntilEnd([&] { AllocateExtractionBuffers(buffers); });
    if (c.Message == nullptr) {
      EXPECT_EQ(exitCode, kReturned);
      EXPECT_NE(buffers.Workspace, nullptr);
      EXPECT_NE(buffers.InputBuffer, nullptr);
      EXPECT_NE(buffers.OutputBuffer, nullptr);
      EXPECT_EQ(runtime::MaxAvail(), 0u);
    } else {
      EXPECT_EQ(exitCode, 2);
      EXPECT_EQ(ScreenRow(20), std::string(15, ' ') + c.Message);
    }
    ReleaseExtractionBuffers(buffers);
    EXPECT_EQ(runtime::MaxAvail(), c.Free);
    runtime::FreeMem(filler, taken);
  }
}

}  // namespace
