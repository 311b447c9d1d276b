// Methods 106-109 decoder: real archives, hand-built streams, divisions.
#include "extraction/decoders/implode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extraction/member_headers.h"
#include "tests/common/decode_harness.h"
#include "tests/common/member_table.h"
#include "tools/encoders/implode_encoder.h"

namespace {

using testing_support::ArchiveMember;
using testing_support::DecodeResult;
using testing_support::Division;

// Decodes imploded data through both decoder entry points and checks the output against archive
// checksums, hand-computed bytes, the encoder's input or the other entry point. The two flags
// below travel with each stream: they choose how a hand-built or encoded stream is laid out, and
// RunImplode hands the same pair to PrepareDecoder, which must run before the first block.
// Hand-built streams put whole-byte tree descriptions first and a bit stream after them. Divisions
// then cut input and output room into calls, and the result may not depend on where the cuts fall.
struct Variant {
  // When set, a 256-symbol tree precedes the other two, literals are written as codes from it, and
  // the shortest match grows from 2 to 3 bytes.
  bool LiteralTree;
  // Sets the number of plain low distance bits: 7 when set, else 6. With 64 distance codes that
  // reaches 64 * 128 = 8192 or 64 * 64 = 4096 bytes back.
  bool LargeDictionary;
};

// The flags as the driver derives them from the method number.
Variant VariantOf(std::uint16_t method) { return {ImplodeLiteralTree(method), ImplodeLargeDictionary(method)}; }

// Prepares a workspace for the variant and runs the whole input through one entry point:
// DecodeBlockPlain for the bit walk, else DecodeBlock. The flags must be those the stream was
// written with, since they decide how many trees are read and how wide the low distance field is.
DecodeResult RunImplode(const std::vector<std::uint8_t>& input, Variant variant, const Division& division,
                 bool bitWalkOnly = false, std::size_t maxOutput = 1u << 28) {
  // The lambda adapts the three-argument PrepareDecoder to the harness, which supplies just the
  // workspace.
  return testing_support::Decode(
      [&](DecoderWorkspace& w) { implode::PrepareDecoder(w, variant.LiteralTree, variant.LargeDictionary); },
      bitWalkOnly ? implode::DecodeBlockPlain : implode::DecodeBlock, input, division, maxOutput);
}

// An absent file gives an empty list, which callers turn into a skipped test. They test for
// emptiness before touching a member, so front() on the result is valid there.
std::vector<ArchiveMember> CorpusMembers(const std::string& name) {
  const auto path = testing_support::CorpusFile(name);
  if (!path) return {};
  return testing_support::ReadZipMembers(testing_support::ReadFileBytes(*path));
}

// ---------------------------------------------------------------------------
// Real archives.

void ExpectMembersDecode(const std::string& archive, std::uint16_t method, std::size_t expectedCount) {
  // Decodes each member of the given method with both paths and compares size and checksum with
  // the archive's own records.
  const auto members = CorpusMembers(archive);
  // GTEST_SKIP returns from this helper, not from the calling test, so a caller should have
  // nothing left to do after the call.
  if (members.empty()) GTEST_SKIP() << "corpus absent: " << archive;
  std::size_t decoded = 0;
  for (const ArchiveMember& member : members) {
    if (member.Method != method) continue;
    // Counted once per member, ahead of the loop over the two paths, so expectedCount is a number
    // of members and not of decodes.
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
  // Without this count, an archive in which no member matched the method would pass with nothing
  // decoded.
  EXPECT_EQ(decoded, expectedCount);
}

TEST(ImplodeCorpus, Implode1MemberWithLiteralTreeAndLargeDictionary) {
  ExpectMembersDecode("IMPLODE1.ZIP", 109, 1);
}

TEST(ImplodeCorpus, ImplodeZipEveryMember) { ExpectMembersDecode("IMPLODE.ZIP", 109, 5); }

TEST(ImplodeCorpus, ImplodedEveryMethod106Member) { ExpectMembersDecode("IMPLODED.ZIP", 106, 7); }

TEST(ImplodeCorpus, TestExeUnderOtherDivisions) {
  const auto members = CorpusMembers("IMPLODED.ZIP");
  if (members.empty()) GTEST_SKIP() << "corpus absent";
  for (const ArchiveMember& member : members) {
    if (member.Name != "TEST.EXE") continue;
    ASSERT_EQ(member.Method, 106);
    // Fixed seeds make the random cuts repeatable; the room given to a call ranges from 3 to 700
    // bytes.
    for (std::uint32_t seed : {1u, 2u}) {
      const DecodeResult result =
          RunImplode(member.Data, VariantOf(member.Method), testing_support::Random(seed, 5000, 3, 700));
      EXPECT_TRUE(result.Finished);
      EXPECT_EQ(result.Output.size(), member.ExpandedSize);
      EXPECT_EQ(testing_support::Crc32(result.Output), member.Crc);
    }
    // Leaves at the first match, so the FAIL below is reached only when no member has the name.
    return;
  }
  FAIL() << "TEST.EXE not found";
}

// Data of another format still has to bring the decoder to a regular end. The checksum is what
// tells that the output is wrong.
TEST(ImplodeCorpus, DeflateDataNumbered108EndsWithWrongCrc) {
  const auto members = CorpusMembers("DEFLATED.ZIP");
  if (members.empty()) GTEST_SKIP() << "corpus absent";
  const ArchiveMember& member = members.front();
  ASSERT_EQ(member.Method, 108);
  for (bool bitWalk : {false, true}) {
    // Foreign data may expand far past the recorded size, so the output limit is wide but finite:
    // a 1000-byte member gets 1000 * 400 + 65536 = 465536 bytes. Making the size a std::size_t
    // first keeps the product in that type.
    const DecodeResult result = RunImplode(member.Data, VariantOf(member.Method), testing_support::WholeBlocks(), bitWalk,
                                    std::size_t{member.ExpandedSize} * 400 + 65536);
    EXPECT_TRUE(result.Finished);
    EXPECT_FALSE(result.Stuck);
    EXPECT_NE(testing_support::Crc32(result.Output), member.Crc);
  }
}

// ---------------------------------------------------------------------------
// Hand-built streams.

constexpr Variant kVariants[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// Labels a failure with the variant; the number is the farthest distance it can reach.
std::string VariantName(Variant v) {
  return std::string(v.LiteralTree ? "literal tree" : "no literal tree") +
         (v.LargeDictionary ? ", 8192" : ", 4096");
}

// A description giving every one of `symbols` symbols the same length:
// symbol s then has the code (symbols - 1 - s).
std::vector<std::uint8_t> UniformDescription(unsigned symbols, unsigned length) {
  // The leading byte is the number of entries less one: 256 symbols need 16 entries and give 15,
  // 64 need 4 and give 3. The symbol count must be a multiple of 16, or the remainder gets no
  // length.
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(symbols / 16 - 1)};  // E - 1
  // The high four bits hold the run of symbols less one, here 16, and the low four the code length
  // less one: length 8 gives 0xF7, length 6 gives 0xF5. The codes fill the tree exactly when
  // symbols equals 2 to the power of length, as with 256 and 8 or 64 and 6.
  for (unsigned i = 0; i < symbols / 16; ++i) d.push_back(static_cast<std::uint8_t>(0xF0 | (length - 1)));
  return d;
}

// Streams over uniform trees: literals of 8 bits, distance and length codes of 6.
struct StreamBuilder {
  // Writes the trees in the order the format has them: literal tree if present, then length, then
  // distance. Another order would make the decoder build the wrong trees.
  explicit StreamBuilder(Variant v) : Flags(v) {
    if (v.LiteralTree) Append(UniformDescription(256, 8));
    Append(UniformDescription(64, 6));  // length tree
    Append(UniformDescription(64, 6));  // distance tree
  }
  void Append(const std::vector<std::uint8_t>& bytes) { Head.insert(Head.end(), bytes.begin(), bytes.end()); }
  // Takes 9 bits in either variant, so tests can count padding without regard to the literal tree.
  void Literal(std::uint8_t byte) {
    Bits.Put(1, 1);  // literal
    if (Flags.LiteralTree) {
      // The uniform tree gives the higher symbol the smaller code: 'A', which is 65, is written as
      // 190.
      Bits.PutCode(255u - byte, 8);  // literal-tree code
    } else {
      Bits.Put(byte, 8);  // 8 plain bits
    }
  }
  // Writes one match in field order. distance must lie in 1 to 64 << b and l in 0 to 63, or the
  // subtractions from 63 wrap. The match copies l + extra + ShortestMatch bytes.
  void Match(std::uint32_t distance, std::uint32_t l, std::uint32_t extra = 0) {
    const unsigned b = Flags.LargeDictionary ? 7 : 6;
    Bits.Put(0, 1);                                  // match
    // distance - 1 is split into b plain low bits and a 6-bit high part. For 8192 in the large
    // dictionary, 8191 = 63 * 128 + 127: low is 127 and high is 63, which has code 0.
    Bits.Put((distance - 1) & ((1u << b) - 1), b);   // low
    Bits.PutCode(63u - ((distance - 1) >> b), 6);    // distance code: high
    Bits.PutCode(63u - l, 6);                        // length code: l
    // The extra byte exists only after l = 63; an extra passed with a smaller l is not written.
    if (l == 63) Bits.Put(extra, 8);                 // extra
  }
  // Builds a fresh copy, leaving the builder unchanged, so it can be called again for each decode.
  // The bit stream starts on a byte boundary after the descriptions.
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> all = Head;
    all.insert(all.end(), Bits.Stream.Bytes.begin(), Bits.Stream.Bytes.end());
    return all;
  }
  Variant Flags;
  std::vector<std::uint8_t> Head;
  testing_support::BitWriterMsbCode Bits;
};

// Added to l and extra to give the match length in bytes.
std::uint32_t ShortestMatch(Variant v) { return v.LiteralTree ? 3 : 2; }

TEST(ImplodeStreams, LengthCode63WithExtra255IsTheLongestMatch) {
  for (Variant v : kVariants) {
    SCOPED_TRACE(VariantName(v));
    StreamBuilder s(v);
    s.Literal('A');
    s.Match(1, 63, 255);
    // A literal after the match shows that the extra byte was read in full and the decoder is
    // still aligned.
    s.Literal('B');
    const DecodeResult r = RunImplode(s.Bytes(), v, testing_support::WholeBlocks());
    ASSERT_TRUE(r.Finished);
    // 63 + 255 + 3 = 321 with a literal tree, 63 + 255 + 2 = 320 without. Distance 1 repeats the
    // 'A' throughout.
    const std::size_t length = v.LiteralTree ? 321 : 320;
    std::vector<std::uint8_t> expected(1 + length, 'A');
    expected.push_back('B');
    EXPECT_EQ(r.Output, expected);
  }
}

TEST(ImplodeStreams, DistanceBeforeTheFirstByteReadsZeros) {
  for (Variant v : kVariants) {
    SCOPED_TRACE(VariantName(v));
    const std::uint32_t farthest = v.LargeDictionary ? 8192 : 4096;
    StreamBuilder s(v);
    s.Literal('x');
    s.Literal('y');
    s.Match(4, 0);         // two bytes before the member, then x, (y)
    s.Match(farthest, 1);  // wholly before the member
    const DecodeResult r = RunImplode(s.Bytes(), v, testing_support::WholeBlocks());
    ASSERT_TRUE(r.Finished);
    // After two bytes, distance 4 starts at position -2: positions -2 and -1 give zeros. A
    // shortest match of 3 bytes goes on to position 0 and copies 'x'; one of 2 bytes stops before
    // it.
    std::vector<std::uint8_t> expected{'x', 'y', 0, 0};
    if (v.LiteralTree) expected.push_back('x');
    // l = 1 is one byte more than the shortest match: 3 zeros without a literal tree, 4 with one.
    expected.insert(expected.end(), ShortestMatch(v) + 1, 0);
    EXPECT_EQ(r.Output, expected);
  }
}

// Length tree: symbols 0 and 1 of 2 bits, 2 and 3 of 6 bits, 4 to 63 of 7.
// From the last sorted pair: 63 gets 0000000, ..., 4 gets 0111011, then
// 3 gets 011110, 2 gets 011111, 1 gets 10 and 0 gets 11.
TEST(ImplodeStreams, EqualLengthsGiveTheHigherSymbolTheSmallerCode) {
  const Variant v{false, false};
  // The lengths form a complete tree: 2/4 + 2/64 + 60/128 = 1. The last four entries cover 16 + 16
  // + 16 + 12 = 60 symbols.
  std::vector<std::uint8_t> stream{
      0x05,                    // E - 1: six entries
      0x11,                    // two symbols of 2 bits: 0, 1
      0x15,                    // two of 6 bits: 2, 3
      0xF6, 0xF6, 0xF6, 0xB6,  // sixty of 7 bits: 4 to 63
  };
  const auto distanceTree = UniformDescription(64, 6);
  stream.insert(stream.end(), distanceTree.begin(), distanceTree.end());
  testing_support::BitWriterMsbCode bits;
  bits.Put(1, 1);  // literal
  bits.Put('z', 8);
  // Writes a match up to its length code. After l = 63 the caller must add the extra byte itself.
  const auto match = [&](std::uint32_t code, unsigned length) {
    bits.Put(0, 1);         // match
    bits.Put(0, 6);         // low: distance 1
    bits.PutCode(63, 6);    // distance code of high 0
    bits.PutCode(code, length);
  };
  match(0b11, 2);       // l = 0: 2 bytes
  match(0b10, 2);       // l = 1: 3 bytes
  match(0b011111, 6);   // l = 2: 4 bytes
  match(0b011110, 6);   // l = 3: 5 bytes
  match(0b0111011, 7);  // l = 4: 6 bytes
  match(0b0000000, 7);  // l = 63, the all-zero code
  bits.Put(7, 8);       // extra: 63 + 2 + 7 = 72 bytes
  stream.insert(stream.end(), bits.Stream.Bytes.begin(), bits.Stream.Bytes.end());
  const DecodeResult r = RunImplode(stream, v, testing_support::WholeBlocks());
  ASSERT_TRUE(r.Finished);
  // Every match repeats 'z', so the lengths show up in the total: 1 + 2 + 3 + 4 + 5 + 6 + 72 = 93
  // bytes.
  EXPECT_EQ(r.Output, std::vector<std::uint8_t>(1 + 2 + 3 + 4 + 5 + 6 + 72, 'z'));
}

TEST(ImplodeStreams, EndOfInput) {
  struct Case {
    const char* Name;
    // Works on a builder made later, so the same case serves both variants.
    std::function<void(StreamBuilder&)> Build;
    std::vector<std::uint8_t> Expected;
  };
  const std::vector<Case> cases = {
      // 9 + 9 + 7 bits of padding: the padding starts a match that cannot complete.
      {"padding after two literals", [](StreamBuilder& s) { s.Literal('a'), s.Literal('b'); }, {'a', 'b'}},
      // 9 + 7 bits of padding: the match bit and 6 low bits complete, its codes are missing.
      {"padding after one literal", [](StreamBuilder& s) { s.Literal('a'); }, {'a'}},
      // 8 literals of 9 bits end exactly on the last byte: all are written.
      {"last literal ends at the last bit",
       [](StreamBuilder& s) {
         // 8 * 9 = 72 bits make 9 full bytes, leaving no padding after the last literal.
         for (char ch : std::string("abcdefgh")) s.Literal(static_cast<std::uint8_t>(ch));
       },
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
      {"only descriptions", [](StreamBuilder&) {}, {}},
  };
  for (Variant v : {Variant{false, false}, Variant{true, false}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(VariantName(v) + ": " + c.Name);
      StreamBuilder s(v);
      c.Build(s);
      for (bool bitWalk : {false, true}) {
        // One input byte per call makes the end of input arrive as a call of its own, with the
        // decoder's state carried over from the calls before.
        const DecodeResult r = RunImplode(s.Bytes(), v, testing_support::OneByteInput(kBlockSize), bitWalk);
        EXPECT_TRUE(r.Finished);
        EXPECT_EQ(r.Output, c.Expected);
      }
    }
  }
}

// Five literals (45 bits) and a match of 1 + 6 + 6 + 6 bits fill 8 bytes
// exactly: the match, whose last bits are a prefix code, is written.
TEST(ImplodeStreams, MatchEndingAtTheLastBitIsWritten) {
  const Variant v{false, false};
  StreamBuilder s(v);
  for (char ch : std::string("vwxyz")) s.Literal(static_cast<std::uint8_t>(ch));
  s.Match(2, 1);  // "yz" then "y" again: 3 bytes
  // Checks the test's own premise: 45 + 19 = 64 bits leave no part-filled byte. With padding the
  // match would no longer end at the last bit.
  ASSERT_EQ(s.Bits.Stream.Used, 0u);
  for (bool bitWalk : {false, true}) {
    const DecodeResult r = RunImplode(s.Bytes(), v, testing_support::OneByteInput(kBlockSize), bitWalk);
    EXPECT_TRUE(r.Finished);
    EXPECT_EQ(r.Output, (std::vector<std::uint8_t>{'v', 'w', 'x', 'y', 'z', 'y', 'z', 'y'}));
  }
}

// One call stops for room: a match is copied up to room - 3 bytes, the rest
// comes first in the next call.
TEST(ImplodeStreams, MatchSplitAtTheRoomLimit) {
  const Variant v{false, false};
  StreamBuilder s(v);
  s.Literal('A');
  s.Match(1, 63, 255);  // 320 bytes
  s.Literal('B');
  const auto input = s.Bytes();
  // The decoder is called directly here, since the test needs the counts of each call. The same
  // workspace must serve both calls: it carries the unfinished match.
  auto workspace = std::make_unique<DecoderWorkspace>();
  implode::PrepareDecoder(*workspace, v.LiteralTree, v.LargeDictionary);
  std::vector<std::uint8_t> out(kBlockSize);
  // Both counts go in as what is available and come back as what was used: input bytes taken and
  // output bytes written.
  std::uint16_t inCount = static_cast<std::uint16_t>(input.size());
  std::uint16_t outCount = 100;
  // Returns false although the input is marked as the last, because output is still owed.
  EXPECT_FALSE(implode::DecodeBlock(input.data(), inCount, out.data(), outCount, *workspace, true));
  EXPECT_EQ(outCount, 97);  // room - 3
  // Saved now, because the second call writes from the start of the same buffer.
  std::vector<std::uint8_t> all(out.begin(), out.begin() + outCount);
  const std::uint16_t taken = inCount;  // stopping for room need not take every byte
  inCount = static_cast<std::uint16_t>(input.size() - taken);
  outCount = 1000;
  // The first call wrote the literal and 96 of the 320 match bytes; this one writes the other 224
  // and then 'B'.
  EXPECT_TRUE(implode::DecodeBlock(input.data() + taken, inCount, out.data(), outCount, *workspace, true));
  all.insert(all.end(), out.begin(), out.begin() + outCount);
  std::vector<std::uint8_t> expected(321, 'A');
  expected.push_back('B');
  EXPECT_EQ(all, expected);
}

// ---------------------------------------------------------------------------
// Malformed descriptions and codes that lead nowhere.

TEST(ImplodeMalformed, DescriptionsEndCleanly) {
  struct Case {
    const char* Name;
    std::vector<std::uint8_t> LengthTree;
    std::vector<std::uint8_t> DistanceTree;
  };
  const std::vector<Case> cases = {
      {"over-full: every length 1", {0x03, 0xF0, 0xF0, 0xF0, 0xF0}, {0x03, 0xF0, 0xF0, 0xF0, 0xF0}},
      {"incomplete: every length 16, more inner nodes than the table holds",
       {0x03, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x03, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"fewer lengths than symbols", {0x00, 0x00}, {0x00, 0x01}},
      {"more lengths than symbols", std::vector<std::uint8_t>(257, 0xF5), std::vector<std::uint8_t>(257, 0xFA)},
      {"mixed over-full and long", {0x02, 0x10, 0xFF, 0x3E}, {0x01, 0x00, 0xF3}},
  };
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(3000);
  // The fixed seed gives the same data after each pair of descriptions on every run.
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  for (bool literalTree : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (literalTree ? " (literal tree)" : ""));
      std::vector<std::uint8_t> input;
      // The literal tree comes first in the stream and reuses the length tree's bytes, so it is
      // malformed in the same way.
      if (literalTree) input.insert(input.end(), c.LengthTree.begin(), c.LengthTree.end());  // as literal tree
      input.insert(input.end(), c.LengthTree.begin(), c.LengthTree.end());
      input.insert(input.end(), c.DistanceTree.begin(), c.DistanceTree.end());
      input.insert(input.end(), data.begin(), data.end());
      const Variant v{literalTree, false};
      // The two runs differ in both path and division. What a malformed tree decodes to is not
      // written down here; the test asks that both runs give the same bytes, under a limit of 4
      // MiB.
      const DecodeResult fast = RunImplode(input, v, testing_support::Random(3, 700, 3, 900), false, 1u << 22);
      const DecodeResult walk = RunImplode(input, v, testing_support::OneByteInput(kBlockSize), true, 1u << 22);
      EXPECT_TRUE(fast.Finished);
      EXPECT_FALSE(fast.Stuck);
      EXPECT_FALSE(walk.Stuck);
      EXPECT_EQ(fast.Output, walk.Output);
    }
  }
}

// Length tree with only symbol 0 (code 0), distance tree uniform: a match
// whose length code starts with a 1 bit reaches a branch where no code leads.
TEST(ImplodeMalformed, CodeLeadingNowhereEndsTheMemberBeforeTheLastInput) {
  std::vector<std::uint8_t> input{0x00, 0x00};  // length tree: symbol 0 of 1 bit
  const auto distanceTree = UniformDescription(64, 6);
  input.insert(input.end(), distanceTree.begin(), distanceTree.end());
  testing_support::BitWriterMsbCode bits;
  bits.Put(1, 1);  // literal
  bits.Put('q', 8);
  bits.Put(0, 1);  // match
  bits.Put(0, 6);  // low
  bits.PutCode(63, 6);  // distance code of high 0
  bits.PutCode(1, 1);   // no code starts with 1
  // Filler that leaves plenty of input behind the dead code, so that stopping early can be told
  // from running out of data.
  for (int i = 0; i < 100; ++i) bits.Put(0x5A, 8);
  input.insert(input.end(), bits.Stream.Bytes.begin(), bits.Stream.Bytes.end());
  for (bool bitWalk : {false, true}) {
    const DecodeResult r = RunImplode(input, {false, false}, testing_support::OneByteInput(kBlockSize), bitWalk);
    EXPECT_TRUE(r.Finished);
    // Input goes in one byte at a time, so a member that ends at the dead code leaves the filler
    // unconsumed.
    EXPECT_LT(r.Consumed, input.size());  // ended before LastInput
    EXPECT_EQ(r.Output, std::vector<std::uint8_t>{'q'});
  }
}

// ---------------------------------------------------------------------------
// Round trips through the encoder, and divisions among calls.

std::vector<std::uint8_t> Text(std::size_t size) {
  const std::string words[] = {"the ", "installer ", "copies ", "a ", "demo ", "onto ", "the ", "disk, ",
                               "then ", "checks ", "each ", "member.\r\n"};
  // The seed is fixed, so each call draws the same words and a shorter text is a prefix of a
  // longer one.
  std::mt19937 random(11);
  std::vector<std::uint8_t> text;
  while (text.size() < size) {
    const std::string& w = words[random() % std::size(words)];
    text.insert(text.end(), w.begin(), w.end());
  }
  // The loop stops at or past the size; this cuts the last word to fit.
  text.resize(size);
  return text;
}

// Repeatable for a given seed. alphabet must not be 0, and values stay below it, so a small
// alphabet yields many repeats.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed, unsigned alphabet = 256) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % alphabet);
  return bytes;
}

struct Input {
  const char* Name;
  std::vector<std::uint8_t> Bytes;
};

std::vector<Input> RoundTripInputs() {
  // The sizes probe the match limits: 322 equal bytes are one literal and a longest match of 321
  // bytes with a literal tree, while without one the longest match is 320.
  std::vector<Input> inputs = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"two equal bytes", {7, 7}},
      {"run of 100000 zeros", std::vector<std::uint8_t>(100000, 0)},
      {"run of 321 bytes", std::vector<std::uint8_t>(322, 'r')},
      {"text 200000", Text(200000)},
      {"random 40000", RandomBytes(40000, 5)},
      {"four-letter alphabet 70000", RandomBytes(70000, 9, 4)},
  };
  // Repeats at distances near 4096 and 8192.
  std::vector<std::uint8_t> far = RandomBytes(8190, 21);
  // The copy is needed because a vector may not insert a range of its own elements. The repeat
  // lies 8190 bytes back, within 8192 but beyond the reach of the small dictionary.
  const std::vector<std::uint8_t> copy = far;
  far.insert(far.end(), copy.begin(), copy.end());
  inputs.push_back({"repeat at distance 8190", far});
  std::vector<std::uint8_t> near = RandomBytes(4096, 22);
  // Here the repeat lies exactly at the small dictionary's farthest distance, so both sizes can
  // reach it.
  const std::vector<std::uint8_t> copy2 = near;
  near.insert(near.end(), copy2.begin(), copy2.end());
  inputs.push_back({"repeat at distance 4096", near});
  return inputs;
}

TEST(ImplodeRoundTrip, EveryVariantAndInput) {
  for (const Input& input : RoundTripInputs()) {
    for (Variant v : kVariants) {
      SCOPED_TRACE(std::string(input.Name) + ", " + VariantName(v));
      const auto encoded = implode_encoder::Encode(input.Bytes, v.LiteralTree, v.LargeDictionary);
      for (bool bitWalk : {false, true}) {
        const DecodeResult r = RunImplode(encoded, v, testing_support::WholeBlocks(), bitWalk);
        EXPECT_TRUE(r.Finished);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not the contents of a
        // large buffer.
        EXPECT_TRUE(r.Output == input.Bytes) << "bit walk " << bitWalk << ": " << r.Output.size() << " bytes";
      }
      if (input.Bytes.size() > 1000) {
        // A literal costs 9 bits for 8, hence 9/8, and 1000 bytes allow for the descriptions:
        // 40000 random bytes must stay below 46000.
        EXPECT_LT(encoded.size(), input.Bytes.size() * 9 / 8 + 1000);
      }
    }
  }
}

TEST(ImplodeRoundTrip, RepeatsShrink) {
  for (Variant v : kVariants) {
    SCOPED_TRACE(VariantName(v));
    const auto text = Text(200000);
    // Text made from a dozen words must shrink below a quarter, 50000 bytes here, which literals
    // alone could not achieve.
    EXPECT_LT(implode_encoder::Encode(text, v.LiteralTree, v.LargeDictionary).size(), text.size() / 4);
  }
}

// A division that splits the input once, at `split`, with the given room.
Division SplitAt(std::size_t split, std::size_t room) {
  // Shared, so that copies of the function see the same flag. It is spent by the first request for
  // input, so each decode needs a Division of its own.
  auto first = std::make_shared<bool>(true);
  return {[first, split] {
            const bool f = *first;
            *first = false;
            return f ? split : kBlockSize;
          },
          [room] { return room; }};
}

// 300 bytes of text, 40 of noise and a run of 330, 670 in all. The run is longer than the longest
// match of either kind, and the whole is short enough to try every split.
std::vector<std::uint8_t> SmallMixedInput() {
  std::vector<std::uint8_t> bytes = Text(300);
  const auto noise = RandomBytes(40, 3);
  bytes.insert(bytes.end(), noise.begin(), noise.end());
  bytes.insert(bytes.end(), 330, 'm');
  return bytes;
}

// Splitting at every byte covers splits inside each description, between two
// descriptions, inside codes and inside plain fields.
TEST(ImplodeDivision, EverySplitPointGivesTheSameOutput) {
  const auto original = SmallMixedInput();
  for (Variant v : kVariants) {
    SCOPED_TRACE(VariantName(v));
    const auto encoded = implode_encoder::Encode(original, v.LiteralTree, v.LargeDictionary);
    // Starts at 1 and stops short of the size, so both pieces hold at least one byte.
    for (std::size_t split = 1; split < encoded.size(); ++split) {
      // Odd splits get a full block of room. Even ones get 3 to 51 bytes, such as 51 at split 48
      // and 3 at split 50, so input and output limits are met together.
      const DecodeResult r = RunImplode(encoded, v, SplitAt(split, split % 2 ? kBlockSize : 3 + split % 50));
      ASSERT_TRUE(r.Finished) << "split " << split;
      ASSERT_TRUE(r.Output == original) << "split " << split;
    }
  }
}

TEST(ImplodeDivision, DivisionsGiveTheSameOutput) {
  struct Named {
    const char* Name;
    Division Make;
  };
  const auto original = Text(60000);
  for (Variant v : kVariants) {
    // Encoded once per variant, so that each division and both paths decode the same bytes.
    const auto encoded = implode_encoder::Encode(original, v.LiteralTree, v.LargeDictionary);
    const std::vector<Named> divisions = {
        {"driver blocks", testing_support::WholeBlocks()},
        {"one byte per call", testing_support::OneByteInput(kBlockSize)},
        {"one byte per call, room 3", testing_support::OneByteInput(3)},
        {"random, room 3 to 8", testing_support::Random(1, 64, 3, 8)},
        {"random, room 3 to 400", testing_support::Random(2, 3000, 3, 400)},
        {"random, large pieces", testing_support::Random(3, 32768, 3, 32768)},
        {"room of 1 byte (below what the driver gives)", testing_support::OneByteRoom()},
    };
    for (const Named& d : divisions) {
      for (bool bitWalk : {false, true}) {
        SCOPED_TRACE(VariantName(v) + ", " + d.Name + (bitWalk ? ", bit walk" : ""));
        const DecodeResult r = RunImplode(encoded, v, d.Make, bitWalk);
        EXPECT_TRUE(r.Finished);
        EXPECT_FALSE(r.Stuck);
        EXPECT_TRUE(r.Output == original);
      }
    }
  }
}

// Random data behind valid descriptions: both paths agree on every stream.
TEST(ImplodeDivision, FastLoopAgreesWithBitWalkOnRandomStreams) {
  std::mt19937 random(99);
  for (int trial = 0; trial < 40; ++trial) {
    // Cycles through the four variants, ten trials each.
    const Variant v = kVariants[trial % 4];
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Size and alphabet grow with the trial, from 200 bytes of 2 values to 1643 bytes of 236, so
    // the trees differ between trials.
    auto input = implode_encoder::Encode(RandomBytes(200 + trial * 37, trial, 2 + trial * 6), v.LiteralTree,
                                         v.LargeDictionary);
    // Keep the descriptions (and a little of the data), replace the rest.
    const std::size_t keep = input.size() / 2;
    // The descriptions lead the stream, so cutting from the end removes coded data first.
    input.resize(keep);
    for (int i = 0; i < 5000; ++i) input.push_back(static_cast<std::uint8_t>(random()));
    const DecodeResult fast = RunImplode(input, v, testing_support::Random(trial, 5000, 3, 5000));
    const DecodeResult walk = RunImplode(input, v, testing_support::WholeBlocks(), true);
    EXPECT_TRUE(fast.Finished);
    EXPECT_TRUE(walk.Finished);
    // Random data has no known plain text, so agreement between the two paths under different
    // divisions is the whole check.
    EXPECT_TRUE(fast.Output == walk.Output);
  }
}
}  // namespace
