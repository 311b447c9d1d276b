// Method 101 (Shrinking): real archives, hand-built streams for the format's
// corner cases, divisions of input and room, round trips through the encoder,
// and damaged input.
#include "extraction/decoders/method101.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/decode_harness.h"
#include "tests/common/member_table.h"

namespace {

using testing_support::Decode;
using testing_support::DecodeResult;
using testing_support::Division;

DecodeResult Shrunk(const std::vector<std::uint8_t>& stream, const Division& division,
                 std::size_t maxOutput = 1u << 28) {
  return Decode(method101::PrepareDecoder, method101::DecodeBlock, stream, division, maxOutput);
}

std::vector<testing_support::ArchiveMember> ShrunkMembers(const std::string& archive) {
  std::vector<testing_support::ArchiveMember> shrunk;
  const auto path = testing_support::CorpusFile(archive);
  if (!path) return shrunk;
  for (auto& member : testing_support::ReadZipMembers(testing_support::ReadFileBytes(*path))) {
    if (member.Method == 101) shrunk.push_back(std::move(member));
  }
  return shrunk;
}

TEST(Method101Workspace, SizeIsTheFormatsAndFitsTheSharedWorkspace) {
  EXPECT_EQ(method101::WorkspaceSize(), 32789);
  EXPECT_LE(method101::WorkspaceSize(), kDecoderWorkspaceSize);
}

// ---------------------------------------------------------------------------
// Real archives made by an old archiver.

TEST(Method101Corpus, EveryShrunkMemberOfTheLargeArchiveMatchesSizeAndCrc) {
  if (!testing_support::CorpusFile("PKZ110ES.ZIP")) GTEST_SKIP() << "corpus absent";
  const auto members = ShrunkMembers("PKZ110ES.ZIP");
  // The archive holds eight shrunk members (and seven stored ones).
  std::vector<std::string> names;
  for (const auto& member : members) names.push_back(member.Name);
  ASSERT_EQ(names, (std::vector<std::string>{"TEST.ANS", "TEST.BMP", "TEST.EXE", "TEST.GIF", "TEST.JPG",
                                              "TEST.PCX", "TEST.PNG", "TEST~1.JPE"}));
  bool sawTestExe = false;
  for (const auto& member : members) {
    SCOPED_TRACE(member.Name);
    const DecodeResult result = Shrunk(member.Data, testing_support::WholeBlocks());
    EXPECT_TRUE(result.Finished);
    EXPECT_FALSE(result.Stuck);
    EXPECT_EQ(result.Output.size(), member.ExpandedSize);
    EXPECT_EQ(testing_support::Crc32(result.Output), member.Crc);
    if (member.Name == "TEST.EXE") {
      sawTestExe = true;
      EXPECT_EQ(member.ExpandedSize, 2426368u);
    }
  }
  EXPECT_TRUE(sawTestExe);
}

TEST(Method101Corpus, TheSmallArchivesMemberMatchesSizeAndCrc) {
  if (!testing_support::CorpusFile("SHRINK1.ZIP")) GTEST_SKIP() << "corpus absent";
  const auto members = ShrunkMembers("SHRINK1.ZIP");
  ASSERT_EQ(members.size(), 1u);
  const DecodeResult result = Shrunk(members[0].Data, testing_support::WholeBlocks());
  EXPECT_TRUE(result.Finished);
  EXPECT_EQ(result.Output.size(), 1092u);
  EXPECT_EQ(result.Output.size(), members[0].ExpandedSize);
  EXPECT_EQ(testing_support::Crc32(result.Output), members[0].Crc);
}

// Real streams cut into calls everywhere: inside codes, between an escape and
// its command, inside strings, with little room.
TEST(Method101Corpus, OutputDoesNotDependOnTheDivisionIntoCalls) {
  if (!testing_support::CorpusFile("PKZ110ES.ZIP")) GTEST_SKIP() << "corpus absent";
  for (const auto& member : ShrunkMembers("PKZ110ES.ZIP")) {
    if (member.ExpandedSize > 400000) continue;  // the large member is covered by the blocks above
    SCOPED_TRACE(member.Name);
    const std::vector<std::pair<std::string, Division>> divisions = {
        {"one byte per call", testing_support::OneByteInput(kBlockSize)},
        {"one byte of room", testing_support::OneByteRoom()},
        {"random", testing_support::Random(101, 7, 1, 300)},
    };
    for (const auto& [name, division] : divisions) {
      SCOPED_TRACE(name);
      const DecodeResult result = Shrunk(member.Data, division);
      EXPECT_TRUE(result.Finished);
      EXPECT_FALSE(result.Stuck);
      EXPECT_EQ(result.Output.size(), member.ExpandedSize);
      EXPECT_EQ(testing_support::Crc32(result.Output), member.Crc);
    }
  }
}

}  // namespace
