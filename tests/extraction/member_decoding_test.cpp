// The extraction core's block loop and dispatch, from bytes in memory: the
// blocks it reads, how a member ends (finished, input exhausted, past its
// expanded size, refused by the sink), its checksums, the stored copy, and
// each decoder's state staying within the workspace size it states.
#include "extraction/member_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "extraction/member_headers.h"
#include "tests/common/decode_harness.h"
#include "tests/common/member_table.h"
#include "tests/extraction/extraction_support.h"

namespace {

using extraction_testing::PackedWith;
using extraction_testing::SampleBytes;
using testing_support::DecodeThroughCore;
using Bytes = std::vector<std::uint8_t>;

// Drives DecodeMember, the decoders behind it and StoredCopy with bytes held in memory. A direct
// DecodeMember call gets the member's method and sizes, a set of blocks, a source that fills the
// input block and a sink that takes the output; the test then compares the outcome with what the
// sink was handed. For methods that keep state, PrepareMethod sets up the workspace before
// DecodeMember runs. EndName turns a member's end into text, so that a failed comparison prints a
// name and not a number.
const char* EndName(MemberEnd end) {
  switch (end) {
    case MemberEnd::Finished:
      return "Finished";
    case MemberEnd::InputExhausted:
      return "InputExhausted";
    case MemberEnd::NoProgress:
      return "NoProgress";
    case MemberEnd::PastExpandedSize:
      return "PastExpandedSize";
    case MemberEnd::OutputRefused:
      return "OutputRefused";
  }
  return "?";
}

TEST(DecodeMember, ReadsBlocksOfTheMembersOwnBytesOnly) {
  // 70000 stored bytes and 100 of the next member behind them.
  Bytes archive = SampleBytes(70100, 4);
  const auto blocks = std::make_unique<HostBlocks>();
  std::vector<std::size_t> asked;
  std::size_t at = 0;
  std::vector<std::size_t> handed;
  const MemberOutcome outcome = DecodeMember(
      {kStoredMethod, 70000, 70000, MemberChecksum::Crc16Arc}, blocks->View(),
      [&](std::uint8_t* block, std::size_t count) {
        asked.push_back(count);
        std::copy(archive.begin() + static_cast<std::ptrdiff_t>(at),
                  archive.begin() + static_cast<std::ptrdiff_t>(at + count), block);
        at += count;
        return count;
      },
      [&](const std::uint8_t*, std::size_t count) {
        handed.push_back(count);
        return true;
      });
  // 70000 less two blocks of 32768 leaves 4464. The last request is cut to the member's end, since
  // a full block would take in the 100 bytes of the next member.
  EXPECT_EQ(asked, (std::vector<std::size_t>{32768, 32768, 4464}));
  EXPECT_EQ(handed, (std::vector<std::size_t>{32768, 32768, 4464}));
  EXPECT_STREQ(EndName(outcome.End), "Finished");
  EXPECT_EQ(outcome.Read, 70000u);
  EXPECT_EQ(outcome.Written, 70000u);
  EXPECT_EQ(outcome.Checksum, testing_support::Crc16(Bytes(archive.begin(), archive.begin() + 70000)));
}

// A stored member goes to the sink straight from the input block: the sink
// sees exactly the member's bytes as they stand in the archive (none of the
// next member's), the output block is never written, and the checksum, taken
// over the same bytes in place, still tells a damaged member from a sound one.
TEST(DecodeMember, StoredBytesGoFromTheInputBlockToTheSinkAndAreChecked) {
  const Bytes member = SampleBytes(70000, 6);
  struct Case {
    const char* What;
    MemberChecksum Checksum;
    // 40000 lies in the second block (32768 to 65535), 65537 is the second byte of the third, and
    // 69999 is the member's last byte.
    std::size_t Damaged;  // the offset of a byte flipped in the archive, or none
  };
  // No byte of the archive can have this offset, so it is free to mark a case without damage.
  constexpr std::size_t kSound = SIZE_MAX;
  const Case cases[] = {
      {"ARC layout, sound", MemberChecksum::Crc16Arc, kSound},
      {"ARC layout, a byte of the second block flipped", MemberChecksum::Crc16Arc, 40000},
      {"ARC layout, its last byte flipped", MemberChecksum::Crc16Arc, 69999},
      {"ZIP layout, sound", MemberChecksum::Crc32Zip, kSound},
      {"ZIP layout, its first byte flipped", MemberChecksum::Crc32Zip, 0},
      {"ZIP layout, a byte of the last block flipped", MemberChecksum::Crc32Zip, 65537},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes archive = member;
    // Flips a single bit. A CRC detects every single-bit error, so the inequality expected below
    // cannot fail by chance.
    if (c.Damaged != kSound) archive[c.Damaged] ^= 0x10;
    const Bytes next = SampleBytes(100, 7);  // the next member's bytes behind it
    archive.insert(archive.end(), next.begin(), next.end());
    const auto blocks = std::make_unique<HostBlocks>();
    // The pattern makes a write to the output block visible: a stored member that was copied
    // through it would leave other bytes there.
    std::fill(std::begin(blocks->Output), std::end(blocks->Output), std::uint8_t{0xA5});
    Bytes handed;
    bool allInInput = true;
    const MemberOutcome outcome = DecodeMember(
        {kStoredMethod, 70000, 70000, c.Checksum}, blocks->View(), MemorySource(archive.data(), archive.size()),
        [&](const std::uint8_t* bytes, std::size_t count) {
          // Each piece must lie wholly within the input block. The flag is and-ed with its old
          // value, so one stray piece is remembered to the end.
          allInInput = allInInput && bytes >= blocks->Input && bytes + count <= blocks->Input + kBlockSize;
          handed.insert(handed.end(), bytes, bytes + count);
          return true;
        });
    EXPECT_TRUE(allInInput);
    EXPECT_TRUE(std::all_of(std::begin(blocks->Output), std::end(blocks->Output),
                            [](std::uint8_t b) { return b == 0xA5; }));
    // Compared with the archive and not with the sound member: a damaged byte has to reach the
    // sink as it stands, and only the checksum tells.
    EXPECT_EQ(handed, Bytes(archive.begin(), archive.begin() + 70000));
    EXPECT_STREQ(EndName(outcome.End), "Finished");
    EXPECT_EQ(outcome.Written, 70000u);
    // Taken from the undamaged bytes, as the header of the member would hold it.
    const std::uint32_t headerCrc =
        c.Checksum == MemberChecksum::Crc16Arc ? testing_support::Crc16(member) : testing_support::Crc32(member);
    if (c.Damaged == kSound) {
      EXPECT_EQ(outcome.Checksum, headerCrc);
    } else {
      EXPECT_NE(outcome.Checksum, headerCrc);
    }
  }
}

TEST(DecodeMember, HowAMemberEnds) {
  const Bytes data = SampleBytes(50000, 2);
  const Bytes zeros(16u << 20, 0);
  const Bytes method10 = PackedWith(10, "X", data).Packed;
  const Bytes bomb = PackedWith(10, "ZERO", zeros).Packed;
  struct Case {
    const char* What;
    std::uint16_t Method;
    Bytes Stream;
    // The claim of the header, which may exceed the stream: 60000 claimed over 50000 present ends
    // in InputExhausted after 50000 bytes.
    std::uint32_t CompressedSize;
    std::uint32_t ExpandedSize;
    MemberEnd End;
    // What reaches the sink is cut at the claimed size: 50000 stored bytes claimed as 49999 give
    // 49999, and a claim of 0 gives nothing at all.
    std::uint32_t Written;
  };
  const std::vector<Case> cases = {
      {"stored, as its header says", kStoredMethod, data, 50000, 50000, MemberEnd::Finished, 50000},
      {"stored, the data cut short", kStoredMethod, data, 60000, 60000, MemberEnd::InputExhausted, 50000},
      {"stored, more bytes than claimed", kStoredMethod, data, 50000, 49999, MemberEnd::PastExpandedSize, 49999},
      {"method 10, as its header says", 10, method10, static_cast<std::uint32_t>(method10.size()), 50000,
       MemberEnd::Finished, 50000},
      {"method 10, cut in half", 10, Bytes(method10.begin(), method10.begin() + method10.size() / 2),
       static_cast<std::uint32_t>(method10.size()), 50000, MemberEnd::InputExhausted, 0},
      {"16 MB of zeros claimed as 100 bytes", 10, bomb, static_cast<std::uint32_t>(bomb.size()), 100,
       MemberEnd::PastExpandedSize, 100},
      {"claimed as nothing", 10, bomb, static_cast<std::uint32_t>(bomb.size()), 0, MemberEnd::PastExpandedSize, 0},
      {"16 MB of zeros at their size", 10, bomb, static_cast<std::uint32_t>(bomb.size()),
       static_cast<std::uint32_t>(zeros.size()), MemberEnd::Finished, static_cast<std::uint32_t>(zeros.size())},
      {"a method without a decoder", 3, data, 50000, 50000, MemberEnd::Finished, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const auto blocks = std::make_unique<HostBlocks>();
    PrepareMethod(c.Method, blocks->Workspace);
    std::size_t handed = 0;
    const MemberOutcome outcome =
        DecodeMember({c.Method, c.CompressedSize, c.ExpandedSize, MemberChecksum::None}, blocks->View(),
                     MemorySource(c.Stream.data(), c.Stream.size()), [&](const std::uint8_t*, std::size_t count) {
                       handed += count;
                       return true;
                     });
    // A method without a decoder is no end of its own. Method 3 reports Finished with 0 bytes
    // written, so a caller has to check the method beforehand.
    EXPECT_STREQ(EndName(outcome.End), EndName(c.End));
    // How much comes out of half a packed stream depends on the packing, so the 0 in that row is
    // not compared. A stored member cut short has an exact count and is.
    if (c.End != MemberEnd::InputExhausted || c.Method == kStoredMethod) {
      EXPECT_EQ(outcome.Written, c.Written);
    }
    EXPECT_EQ(handed, outcome.Written);
    EXPECT_LE(outcome.Written, c.ExpandedSize);
  }
}

TEST(DecodeMember, ARefusingSinkEndsTheMember) {
  const Bytes data = SampleBytes(100000, 3);
  const auto blocks = std::make_unique<HostBlocks>();
  // The sink takes the first block and refuses the second, as ++calls < 2 holds for 1 and not for
  // 2.
  int calls = 0;
  const MemberOutcome outcome =
      DecodeMember({kStoredMethod, 100000, 100000, MemberChecksum::Crc32Zip}, blocks->View(),
                   MemorySource(data.data(), data.size()), [&](const std::uint8_t*, std::size_t) { return ++calls < 2; });
  EXPECT_STREQ(EndName(outcome.End), "OutputRefused");
  EXPECT_EQ(calls, 2);
  // Two blocks of 32768 were read and the remaining 34464 bytes stay untouched. The refused block
  // still counts as read.
  EXPECT_EQ(outcome.Read, 65536u);  // nothing read after the refusal
}

TEST(DecodeMember, ChecksumsOfBothLayouts) {
  // Walks the method table itself, so a new row is covered without a change here, provided that
  // PackWith can pack its method.
  for (const MethodRow& row : Methods()) {
    const std::uint16_t method = row.Number;
    SCOPED_TRACE(row.Name);
    // The method number serves as the seed, which gives each method data of its own.
    const Bytes data = SampleBytes(70000, method);
    const PackedMember member = PackedWith(method, "X", data);
    // A method that the ARC layout does not accept belongs to the ZIP layout and is checked with
    // CRC-32 instead of CRC-16.
    const bool zipLayout = !MethodAccepted(method, false);
    const testing_support::CoreRun run =
        DecodeThroughCore(method, member.Packed, member.ExpandedSize, LayoutChecksum(zipLayout));
    EXPECT_STREQ(EndName(run.Outcome.End), "Finished");
    EXPECT_EQ(run.Output, data);
    EXPECT_EQ(run.Outcome.Checksum, zipLayout ? testing_support::Crc32(data) : testing_support::Crc16(data));
    EXPECT_EQ(DecodeThroughCore(method, member.Packed).Outcome.Checksum, 0u);  // no checksum kept
  }
}

TEST(WorkspaceSize, EveryDecoderKeepsItsStateWithinTheSizeItStates) {
  // The workspace is filled with a pattern; after a whole member the bytes
  // behind the stated size still hold it.
  for (const MethodRow& row : Methods()) {
    if (row.Prepare == nullptr) continue;  // no state
    const std::uint16_t method = row.Number;
    SCOPED_TRACE(row.Name);
    const std::size_t stated = row.WorkspaceBytes;
    // Has to stop the test: with a larger stated size, the range checked at the end would begin
    // behind its own end.
    ASSERT_LE(stated, kDecoderWorkspaceSize);
    const Bytes data = SampleBytes(100000, method);
    const PackedMember member = PackedWith(method, "X", data);
    const auto blocks = std::make_unique<HostBlocks>();
    // Filled before PrepareMethod, for two reasons: what the preparation writes is measured too,
    // and filling afterwards would wipe the state it has set up.
    std::fill(std::begin(blocks->Workspace.Bytes), std::end(blocks->Workspace.Bytes), std::uint8_t{0xC3});
    PrepareMethod(method, blocks->Workspace);
    Bytes output;
    const MemberOutcome outcome = DecodeMember(
        {method, static_cast<std::uint32_t>(member.Packed.size()), member.ExpandedSize, MemberChecksum::None},
        blocks->View(), MemorySource(member.Packed.data(), member.Packed.size()),
        [&](const std::uint8_t* bytes, std::size_t count) {
          output.insert(output.end(), bytes, bytes + count);
          return true;
        });
    EXPECT_STREQ(EndName(outcome.End), "Finished");
    // The right output shows that the decoder worked through the whole member, so an unbroken
    // pattern does not merely come from one that stopped early.
    EXPECT_EQ(output, data);
    const std::uint8_t* workspace = blocks->Workspace.Bytes;
    // The range starts at the first byte the decoder does not claim. For a decoder that states the
    // full workspace it is empty and the check holds.
    EXPECT_TRUE(std::all_of(workspace + stated, workspace + kDecoderWorkspaceSize,
                            [](std::uint8_t b) { return b == 0xC3; }));
  }
}

TEST(StoredCopy, CopiesEverythingAndFinishesWithTheLastInput) {
  DecoderWorkspace workspace;
  const Bytes input = SampleBytes(300);
  Bytes output(300, 0);
  // Both counts work in two directions: on entry they give the input at hand and the room for
  // output, on return the bytes taken and the bytes written.
  std::uint16_t inCount = 300;
  std::uint16_t outCount = 300;
  // The last argument tells whether the input has ended. With false the result is false even
  // though all 300 bytes were copied, as more may follow.
  EXPECT_FALSE(StoredCopy(input.data(), inCount, output.data(), outCount, workspace, false));
  EXPECT_EQ(inCount, 300);
  EXPECT_EQ(outCount, 300);
  EXPECT_EQ(output, input);

  // The counts are set again because the call before overwrote them. An empty last call copies
  // nothing and still reports the finish.
  inCount = 0;
  outCount = 300;
  EXPECT_TRUE(StoredCopy(input.data(), inCount, output.data(), outCount, workspace, true));
  EXPECT_EQ(inCount, 0);
  EXPECT_EQ(outCount, 0);

  // Less room than input: never written past the room, finished only when
  // the last input has all been copied.
  Bytes small(100, 0);
  inCount = 300;
  outCount = 100;
  // Only 100 of the 300 bytes fit. The other 200 are still to be copied, so the result is false
  // although this is the last input.
  EXPECT_FALSE(StoredCopy(input.data(), inCount, small.data(), outCount, workspace, true));
  EXPECT_EQ(inCount, 100);
  EXPECT_EQ(outCount, 100);
  EXPECT_EQ(small, Bytes(input.begin(), input.begin() + 100));
}


}  // namespace
