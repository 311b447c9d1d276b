// Methods 106-109 decoder: real archives, hand-built streams, divisions.
#include "extraction/decoders/implode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extraction/decoders/implode_internal.h"
#include "tests/common/decode_harness.h"
#include "tests/common/member_table.h"

namespace {

using testing_support::ArchiveMember;
using testing_support::DecodeResult;
using testing_support::Division;

struct Variant {
  bool LiteralTree;
  bool LargeDictionary;
};

// The flags as the driver derives them from the method number.
Variant VariantOf(std::uint16_t method) {
  const unsigned k = method - 106u;
  return {(k & 2u) != 0, (k & 1u) != 0};
}

DecodeResult RunImplode(const std::vector<std::uint8_t>& input, Variant variant, const Division& division,
                 bool bitWalkOnly = false, std::size_t maxOutput = 1u << 28) {
  return testing_support::Decode(
      [&](DecoderWorkspace& w) {
        implode::PrepareDecoder(w, variant.LiteralTree, variant.LargeDictionary);
        if (bitWalkOnly) implode::internal::UseBitWalkOnly(w);
      },
      implode::DecodeBlock, input, division, maxOutput);
}

std::vector<ArchiveMember> CorpusMembers(const std::string& name) {
  const auto path = testing_support::CorpusFile(name);
  if (!path) return {};
  return testing_support::ReadZipMembers(testing_support::ReadFileBytes(*path));
}

// ---------------------------------------------------------------------------
// Real archives.

void ExpectMembersDecode(const std::string& archive, std::uint16_t method, std::size_t expectedCount) {
  const auto members = CorpusMembers(archive);
  if (members.empty()) GTEST_SKIP() << "corpus absent: " << archive;
  std::size_t decoded = 0;
  for (const ArchiveMember& member : members) {
    if (member.Method != method) continue;
    ++decoded;
    for (bool bitWalk : {false, true}) {
      SCOPED_TRACE(member.Name + (bitWalk ? " (bit walk)" : " (fast)"));
      const DecodeResult result =
          RunImplode(member.Data, VariantOf(member.Method), testing_support::WholeBlocks(), bitWalk);
      EXPECT_TRUE(result.Finished);
      EXPECT_FALSE(result.Stuck);
      EXPECT_EQ(result.Output.size(), member.ExpandedSize);
      EXPECT_EQ(testing_support::Crc32(result.Output), member.Crc);
    }
  }
  EXPECT_EQ(decoded, expectedCount);
}

TEST(ImplodeCorpus, Implode1MemberWithLiteralTreeAndLargeDictionary) {
  ExpectMembersDecode("IMPLODE1.ZIP", 109, 1);
}

TEST(ImplodeCorpus, ImplodeZipEveryMember) { ExpectMembersDecode("IMPLODE.ZIP", 109, 5); }

TEST(ImplodeCorpus, Pkz110EveryMethod106Member) { ExpectMembersDecode("PKZ110EI.ZIP", 106, 7); }

TEST(ImplodeCorpus, TestExeUnderOtherDivisions) {
  const auto members = CorpusMembers("PKZ110EI.ZIP");
  if (members.empty()) GTEST_SKIP() << "corpus absent";
  for (const ArchiveMember& member : members) {
    if (member.Name != "TEST.EXE") continue;
    ASSERT_EQ(member.Method, 106);
    for (std::uint32_t seed : {1u, 2u}) {
      const DecodeResult result =
          RunImplode(member.Data, VariantOf(member.Method), testing_support::Random(seed, 5000, 3, 700));
      EXPECT_TRUE(result.Finished);
      EXPECT_EQ(result.Output.size(), member.ExpandedSize);
      EXPECT_EQ(testing_support::Crc32(result.Output), member.Crc);
    }
    return;
  }
  FAIL() << "TEST.EXE not found";
}

TEST(ImplodeCorpus, DeflateDataNumbered108EndsWithWrongCrc) {
  const auto members = CorpusMembers("PKZ204EN.ZIP");
  if (members.empty()) GTEST_SKIP() << "corpus absent";
  const ArchiveMember& member = members.front();
  ASSERT_EQ(member.Method, 108);
  for (bool bitWalk : {false, true}) {
    const DecodeResult result = RunImplode(member.Data, VariantOf(member.Method), testing_support::WholeBlocks(), bitWalk,
                                    std::size_t{member.ExpandedSize} * 400 + 65536);
    EXPECT_TRUE(result.Finished);
    EXPECT_FALSE(result.Stuck);
    EXPECT_NE(testing_support::Crc32(result.Output), member.Crc);
  }
}

}  // namespace
