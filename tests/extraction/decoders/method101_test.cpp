// Method 101 (Shrinking): real archives, hand-built streams for the format's
// corner cases, divisions of input and room, round trips through the encoder,
// and damaged input.
#include "extraction/decoders/method101.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extraction/decoders/method101_format.h"
#include "tests/common/decode_harness.h"
#include "tests/common/member_table.h"
#include "tests/common/worst_streams.h"
#include "tools/encoders/method101_encoder.h"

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

// ---------------------------------------------------------------------------
// Real archives made by an old archiver.

TEST(Method101Corpus, EveryShrunkMemberOfTheLargeArchiveMatchesSizeAndCrc) {
  if (!testing_support::CorpusFile("SHRUNK.ZIP")) GTEST_SKIP() << "corpus absent";
  const auto members = ShrunkMembers("SHRUNK.ZIP");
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
  if (!testing_support::CorpusFile("SHRUNK.ZIP")) GTEST_SKIP() << "corpus absent";
  for (const auto& member : ShrunkMembers("SHRUNK.ZIP")) {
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

// ---------------------------------------------------------------------------
// Hand-built streams.

// Codes LSB first at the width the decoder is at; Command() follows the
// decoder's width changes.
struct CodeWriter {
  testing_support::BitWriterLsb Bits;
  unsigned Width = 9;
  void Code(std::uint32_t code) { Bits.Put(code, Width); }
  void Byte(char c) { Code(static_cast<std::uint8_t>(c)); }
  void Command(std::uint32_t command) {
    Code(256);
    Code(command);
    if (command == 1 && Width < 13) ++Width;
  }
  void OneBits(unsigned count) { Bits.Put((1u << count) - 1u, count); }  // leftover bits, all set
  std::vector<std::uint8_t> Stream() const { return Bits.Bytes; }
};

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct HandBuiltCase {
  std::string Name;
  std::function<std::vector<std::uint8_t>()> Build;
  std::string Expected;
};

const std::vector<HandBuiltCase>& WellFormedStreams() {
  static const std::vector<HandBuiltCase> cases = {
      {"partial clear: the lowest freed code is defined next, a parent survives",
       [] {
         CodeWriter w;
         w.Byte('a');    // entry 256 := (none, a), never looked up
         w.Byte('b');    // 257 := ab
         w.Byte('c');    // 258 := bc
         w.Code(258);    // "bc"; 259 := cb
         w.Byte('d');    // 260 := bcd (258 is a parent now)
         w.Command(2);   // head 261: frees 257, 259, 260; 258 stays; free list 257, 259, 260, 261
         w.Byte('e');    // 257 := de (the lowest freed code)
         w.Code(257);    // "de"; 259 := ed
         w.Code(258);    // "bc", kept by the clear; 260 := deb
         w.Code(259);    // "ed"
         return w.Stream();
       },
       "abc" "bc" "d" "e" "de" "bc" "ed"},
      {"codes in use above the former head survive the next clear, leaves or not",
       [] {
         CodeWriter w;
         w.Byte('a');    // 256
         w.Byte('b');    // 257 := ab
         w.Byte('c');    // 258 := bc
         w.Byte('d');    // 259 := cd
         w.Code(259);    // "cd"; 260 := dc
         w.Byte('e');    // 261 := cde (259 is a parent)
         w.Command(2);   // head 262: frees 257, 258, 260, 261; head 257
         w.Byte('f');    // 257 := ef; head 258
         w.Command(2);   // head 258: examines 257 only and frees it; 259 (now a leaf) survives
         w.Code(259);    // "cd"; 257 := fc
         w.Code(257);    // "fc"; 258 := cdf
         w.Code(258);    // "cdf"
         return w.Stream();
       },
       "abcd" "cd" "e" "f" "cd" "fc" "cdf"},
      {"an entry whose prefix is freed and made anew with a longer string",
       [] {
         CodeWriter w;
         w.Byte('a');    // 256
         w.Byte('b');    // 257 := ab
         w.Byte('c');    // 258 := bc
         w.Byte('d');    // 259 := cd
         w.Code(257);    // "ab"; 260 := da
         w.Byte('e');    // 261 := abe (prefix 257, 3 bytes)
         w.Byte('f');    // 262 := ef
         w.Code(261);    // "abe"; 263 := fa
         w.Byte('g');    // 264 := abeg (261 is a parent)
         w.Code(259);    // "cd"; 265 := gc
         w.Byte('h');    // 266 := cdh (259 is a parent)
         w.Code(259);    // "cd"; 267 := hc
         w.Command(2);   // head 268: 257, 259 and 261 are parents and stay; head 258
         w.Command(2);   // head 258: examines 257 only, a leaf there; head 257
         w.Byte('x');    // 257 := cdx, one byte longer than "ab"
         w.Code(261);    // 261 -> 257 -> 259 -> c: "cdxe", 4 bytes where it had 3
         w.Code(257);    // "cdx"
         return w.Stream();
       },
       "abcd" "ab" "ef" "abe" "g" "cd" "h" "cd" "x" "cdxe" "cdx"},
      {"escape + 1 at width 13 changes nothing",
       [] {
         CodeWriter w;
         w.Command(1);   // width 10
         w.Command(1);   // width 11
         w.Command(1);   // width 12
         w.Command(1);   // width 13
         w.Command(1);   // still 13 (CodeWriter stops at 13 as well)
         w.Byte('A');    // 13-bit codes from here on
         w.Byte('B');    // 257 := AB
         w.Code(257);    // "AB"
         return w.Stream();
       },
       "ABAB"},
      {"a code equal to the free-list head",
       [] {
         CodeWriter w;
         w.Byte('a');    // 256
         w.Byte('b');    // 257 := ab
         w.Code(257);    // "ab"; 258 := ba
         w.Code(259);    // the head, still free: "ab" + 'a'; 259 := aba
         w.Code(259);    // "aba", now defined
         return w.Stream();
       },
       "ab" "ab" "aba" "aba"},
      {"a free code other than the head: the previous string plus its first byte",
       [] {
         CodeWriter w;
         w.Byte('a');    // 256
         w.Byte('b');    // 257 := ab; head 258
         w.Code(300);    // free, not the head: "b" + 'b'; 258 := bb
         w.Byte('c');    // 259 := (300, c)
         w.Code(258);    // "bb"
         return w.Stream();
       },
       "ab" "bb" "c" "bb"},
      {"the last byte holds fewer bits than a code",
       [] {
         CodeWriter w;
         w.Byte('a');    // bits 0-8
         w.Byte('b');    // bits 9-17
         w.OneBits(6);   // bits 18-23: left over, ignored
         return w.Stream();
       },
       "ab"},
      {"twelve leftover bits at width 13",
       [] {
         CodeWriter w;
         for (int i = 0; i < 4; ++i) w.Command(1);  // width 13 after 84 bits
         for (char c : std::string("ABCDEFGH")) w.Byte(c);  // 8 x 13 bits: 188 bits
         w.OneBits(12);  // 200 bits = 25 bytes; one bit short of a code
         return w.Stream();
       },
       "ABCDEFGH"},
  };
  return cases;
}

// Damaged streams: the decoder ends the member and keeps what it wrote.
// After the damage come codes that are never reached, in two versions of
// each stream: one code, so that the damaged code is among the last few
// bytes, which the careful steps read, and twelve, so that it is read with
// 8 bytes of input still ahead, as the fast loop reads its codes.
struct DamagedCase {
  const char* Name;
  std::function<std::vector<std::uint8_t>(int unreached)> Build;
  std::string Expected;
};

void Unreached(CodeWriter& w, int count) {
  for (int i = 0; i < count; ++i) w.Byte('z');
}

const std::vector<HandBuiltCase>& DamagedStreams() {
  static const std::vector<DamagedCase> damaged = {
      {"a free code as the first code",
       [](int unreached) {
         CodeWriter w;
         w.Code(300);    // nothing to build it from: the member ends
         Unreached(w, unreached);
         return w.Stream();
       },
       ""},
      {"a free code whose previous code is free",
       [](int unreached) {
         CodeWriter w;
         w.Byte('a');    // 256
         w.Code(300);    // free: "a" + 'a'; 257 := aa; previous code 300
         w.Code(301);    // free, and so is 300: the member ends
         Unreached(w, unreached);
         return w.Stream();
       },
       "a" "aa"},
      {"a prefix chain that reaches a free entry",
       [](int unreached) {
         CodeWriter w;
         w.Byte('a');    // 256
         w.Byte('b');    // 257 := ab
         w.Code(300);    // free: "bb"; 258 := bb; previous code 300
         w.Byte('c');    // 259 := (300, c), its prefix free
         w.Code(259);    // chain 259 -> 300, free: the member ends
         Unreached(w, unreached);
         return w.Stream();
       },
       "ab" "bb" "c"},
      {"a prefix chain that loops",
       [](int unreached) {
         CodeWriter w;
         w.Byte('a');    // 256; head 257
         w.Code(258);    // free: "aa"; 257 := aa; previous code 258; head 258
         w.Byte('b');    // 258 := (258, b): its own prefix
         w.Code(258);    // endless chain: the member ends when the stack is full
         Unreached(w, unreached);
         return w.Stream();
       },
       "a" "aa" "b"},
      {"a clear that turns the last free entry into one that links past the table",
       [](int unreached) {
         CodeWriter w;
         for (int i = 0; i < 4; ++i) w.Command(1);  // width 13
         w.Byte('a');    // 256
         w.Byte('b');    // 257 := ab
         w.Code(8191);   // free: "bb"; 258 := bb; previous code 8191
         w.Byte('c');    // 259 := (8191, c)
         w.Command(2);   // step 2 clears the free mark of 8191, whose link is 8192
         w.Code(8191);   // no longer free: chain 8191 -> 8192, outside the table: the member ends
         Unreached(w, unreached);
         return w.Stream();
       },
       "ab" "bb" "c"},
  };
  static const std::vector<HandBuiltCase> cases = [] {
    std::vector<HandBuiltCase> both;
    for (const int unreached : {1, 12}) {
      for (const DamagedCase& d : damaged) {
        both.push_back({std::string(d.Name) + ", " + std::to_string(unreached) + " code(s) after it",
                        [&d, unreached] { return d.Build(unreached); }, d.Expected});
      }
    }
    return both;
  }();
  return cases;
}

void ExpectDecodes(const HandBuiltCase& c) {
  SCOPED_TRACE(c.Name);
  const std::vector<std::uint8_t> stream = c.Build();
  const DecodeResult result = Shrunk(stream, testing_support::WholeBlocks());
  EXPECT_TRUE(result.Finished);
  EXPECT_FALSE(result.Stuck);
  EXPECT_EQ(result.Consumed, stream.size());  // at the end of data, or the rest reported consumed
  EXPECT_EQ(std::string(result.Output.begin(), result.Output.end()), c.Expected);
}

TEST(Method101HandBuilt, WellFormedStreamsDecodeToTheirStrings) {
  for (const auto& c : WellFormedStreams()) ExpectDecodes(c);
}

TEST(Method101HandBuilt, DamagedStreamsEndTheMemberAndKeepWhatWasWritten) {
  for (const auto& c : DamagedStreams()) ExpectDecodes(c);
}

// Escape followed by each command value: 1 widens, every other value clears.
TEST(Method101HandBuilt, EveryCommandOtherThanOneIsAPartialClear) {
  const struct {
    std::uint32_t Command;
    std::string Expected;
  } cases[] = {
      {1, "abc" "ab"},  // width 10; 257 still "ab"
      {0, "abc" "cc"},  // cleared: 257 is free, the head: "c" + 'c'
      {2, "abc" "cc"},
      {3, "abc" "cc"},
      {4, "abc" "cc"},
      {255, "abc" "cc"},
      {257, "abc" "cc"},
      {511, "abc" "cc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    CodeWriter w;
    w.Byte('a');          // 256
    w.Byte('b');          // 257 := ab
    w.Byte('c');          // 258 := bc; head 259
    w.Command(c.Command); // a clear frees 257 and 258 (both leaves)
    w.Code(257);          // at width 10 after command 1
    const DecodeResult result = Shrunk(w.Stream(), testing_support::WholeBlocks());
    EXPECT_TRUE(result.Finished);
    EXPECT_EQ(std::string(result.Output.begin(), result.Output.end()), c.Expected);
  }
}

// A full table takes no entries until a clear; a clear of the full table
// frees every leaf and the lowest freed code is defined next.
TEST(Method101HandBuilt, AFullTableAddsNothingUntilAClear) {
  CodeWriter w;
  for (int i = 0; i < 4; ++i) w.Command(1);                // width 13
  for (int i = 0; i < 7936; ++i) w.Byte(i % 2 ? 'b' : 'a');  // defines 256..8191; 8191 := ab
  w.Byte('c');                                              // the table is full: nothing defined
  w.Byte('d');                                              // nothing defined
  w.Code(8191);                                             // "ab"
  w.Command(2);                                             // every entry 257..8191 is a leaf: all freed
  w.Byte('e');                                              // 257 := (8191, e), its prefix freed
  w.Byte('f');                                              // 258 := ef
  w.Code(258);                                              // "ef"
  std::string expected;
  for (int i = 0; i < 3968; ++i) expected += "ab";
  expected += "cd" "ab" "e" "f" "ef";
  for (const auto& division : {testing_support::WholeBlocks(), testing_support::OneByteInput(kBlockSize),
                               testing_support::Random(3, 50, 1, 9000)}) {
    const DecodeResult result = Shrunk(w.Stream(), division);
    EXPECT_TRUE(result.Finished);
    EXPECT_EQ(std::string(result.Output.begin(), result.Output.end()), expected);
  }
}

TEST(Method101HandBuilt, EmptyMemberFinishesWithNoOutput) {
  const DecodeResult result = Shrunk({}, testing_support::WholeBlocks());
  EXPECT_TRUE(result.Finished);
  EXPECT_TRUE(result.Output.empty());
  EXPECT_EQ(result.Calls, 1u);
}

// ---------------------------------------------------------------------------
// Divisions of input and room among calls.

// Input cut once at `cut`, room as given.
Division CutAt(std::size_t cut, std::size_t room) {
  auto first = std::make_shared<bool>(true);
  return {[first, cut] {
            const bool isFirst = *first;
            *first = false;
            return isFirst ? std::max<std::size_t>(cut, 1) : kBlockSize;
          },
          [room] { return room; }};
}

void ExpectSameUnderEveryDivision(const std::vector<std::uint8_t>& stream, const std::string& name) {
  SCOPED_TRACE(name);
  const DecodeResult whole = Shrunk(stream, testing_support::WholeBlocks());
  ASSERT_TRUE(whole.Finished);
  std::vector<std::pair<std::string, Division>> divisions = {
      {"one byte per call", testing_support::OneByteInput(kBlockSize)},
      {"one byte of room", testing_support::OneByteRoom()},
      {"one byte of each", testing_support::OneByteInput(1)},
      {"random a", testing_support::Random(1, 5, 1, 9)},
      {"random b", testing_support::Random(2, 600, 1, 4000)},
  };
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    divisions.push_back({"cut at " + std::to_string(cut), CutAt(cut, kBlockSize)});
    divisions.push_back({"cut at " + std::to_string(cut) + ", room 2", CutAt(cut, 2)});
  }
  for (const auto& [division, split] : divisions) {
    SCOPED_TRACE(division);
    const DecodeResult result = Shrunk(stream, split);
    EXPECT_TRUE(result.Finished);
    EXPECT_FALSE(result.Stuck);
    EXPECT_EQ(result.Output, whole.Output);
  }
}

// Every cut of the hand-built streams falls inside a code, between codes,
// or between an escape and its command somewhere.
TEST(Method101Division, HandBuiltStreamsAtEveryCut) {
  for (const auto& c : WellFormedStreams()) ExpectSameUnderEveryDivision(c.Build(), c.Name);
  for (const auto& c : DamagedStreams()) ExpectSameUnderEveryDivision(c.Build(), c.Name);
}

// Long strings (a run builds strings of hundreds of bytes) cut by small room.
TEST(Method101Division, LongStringsWithLittleRoom) {
  const std::vector<std::uint8_t> run(60000, 'r');
  const std::vector<std::uint8_t> stream = method101_encoder::Encode(run);
  for (const auto& division : {testing_support::OneByteRoom(), testing_support::Random(7, 3, 1, 50),
                               testing_support::Random(8, 40, 100, 700)}) {
    const DecodeResult result = Shrunk(stream, division);
    EXPECT_TRUE(result.Finished);
    EXPECT_EQ(result.Output, run);
  }
}

// ---------------------------------------------------------------------------
// Round trips through the encoder.

// The commands in an encoded stream, found by walking its codes.
struct Commands {
  int Widenings = 0;
  int Clears = 0;
};
Commands CommandsIn(const std::vector<std::uint8_t>& stream) {
  Commands found;
  unsigned width = 9;
  std::size_t bit = 0;
  bool escape = false;
  while (bit + width <= stream.size() * 8) {
    std::uint32_t code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) code |= ((stream[bit / 8] >> (bit % 8)) & 1u) << i;
    if (escape) {
      escape = false;
      if (code == 1) {
        ++found.Widenings;
        if (width < 13) ++width;
      } else {
        ++found.Clears;
      }
    } else if (code == 256) {
      escape = true;
    }
  }
  return found;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed, int alphabet) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(pick(engine));
  return bytes;
}

std::vector<std::uint8_t> Words(std::size_t size) {
  const char* words[] = {"install ", "the ", "demo ", "disk ", "directory ", "drive ", "\r\n", "member "};
  std::mt19937 engine(42);
  std::vector<std::uint8_t> text;
  while (text.size() < size) {
    const std::string w = words[engine() % 8];
    text.insert(text.end(), w.begin(), w.end());
  }
  text.resize(size);
  return text;
}

TEST(Method101RoundTrip, EncodedInputsDecodeToThemselves) {
  std::vector<std::uint8_t> allValues(256);
  for (int i = 0; i < 256; ++i) allValues[i] = static_cast<std::uint8_t>(i);
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Data;
    int MinClears;  // partial clears the stream must contain
  } cases[] = {
      {"empty", {}, 0},
      {"one byte", {0x00}, 0},
      {"two bytes", Bytes("ab"), 0},
      {"a short run (codes equal to the head)", Bytes("aaaaaaaaaaa"), 0},
      {"alternating", Bytes("abababababababab"), 0},
      {"every byte value", allValues, 0},
      {"text", Words(20000), 0},
      {"random bytes, table filled and cleared many times", RandomBytes(300000, 5, 256), 10},
      {"small alphabet, long strings and clears", RandomBytes(400000, 6, 3), 1},
      {"long text, clears", Words(1500000), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> stream = method101_encoder::Encode(c.Data);
    const Commands commands = CommandsIn(stream);
    EXPECT_GE(commands.Clears, c.MinClears);
    if (c.Data.size() > 100000) {
      EXPECT_EQ(commands.Widenings, 4);
    }
    const DecodeResult result = Shrunk(stream, testing_support::WholeBlocks());
    EXPECT_TRUE(result.Finished);
    EXPECT_EQ(result.Output, c.Data);
    const DecodeResult divided = Shrunk(stream, testing_support::Random(11, 100, 1, 2000));
    EXPECT_EQ(divided.Output, c.Data);
  }
}

// One run of a single byte value grows a single chain of 7935 entries: the
// longest string the stack must hold (7936 bytes), then clears that free
// one leaf at a time.
TEST(Method101RoundTrip, TheLongestChainFillsTheStack) {
  const std::size_t longestChain = 7936u * 7937u / 2u;
  const std::vector<std::uint8_t> run(longestChain + 50000, 'x');
  const std::vector<std::uint8_t> stream = method101_encoder::Encode(run);
  EXPECT_GE(CommandsIn(stream).Clears, 1);
  const DecodeResult result = Shrunk(stream, testing_support::WholeBlocks());
  EXPECT_TRUE(result.Finished);
  EXPECT_EQ(result.Output.size(), run.size());
  EXPECT_TRUE(result.Output == run);
}

// Real data: the large corpus member, decoded, encoded again and decoded.
TEST(Method101RoundTrip, RealDataThroughTheEncoder) {
  if (!testing_support::CorpusFile("SHRUNK.ZIP")) GTEST_SKIP() << "corpus absent";
  for (const auto& member : ShrunkMembers("SHRUNK.ZIP")) {
    SCOPED_TRACE(member.Name);
    const std::vector<std::uint8_t> original = Shrunk(member.Data, testing_support::WholeBlocks()).Output;
    const DecodeResult again = Shrunk(method101_encoder::Encode(original), testing_support::WholeBlocks());
    EXPECT_TRUE(again.Output == original);
  }
}

// ---------------------------------------------------------------------------
// Damaged input in bulk: never a crash, a hang or a dependence on division.

TEST(Method101Damage, RandomAndMutatedStreamsFinishTheSameUnderAnyDivision) {
  std::mt19937 engine(2024);
  const std::vector<std::uint8_t> good = method101_encoder::Encode(Words(30000));
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> stream;
    if (round % 2 == 0) {
      stream = RandomBytes(engine() % 3000, static_cast<std::uint32_t>(round), 256);
    } else {
      stream = good;
      for (int flips = 1 + static_cast<int>(engine() % 8); flips > 0; --flips)
        stream[engine() % stream.size()] ^= static_cast<std::uint8_t>(1u << (engine() % 8));
    }
    SCOPED_TRACE(round);
    const DecodeResult whole = Shrunk(stream, testing_support::WholeBlocks(), 1u << 26);
    ASSERT_TRUE(whole.Finished);
    ASSERT_FALSE(whole.Stuck);
    const DecodeResult divided = Shrunk(stream, testing_support::Random(static_cast<std::uint32_t>(round), 9, 1, 64),
                                        1u << 26);
    ASSERT_TRUE(divided.Finished);
    ASSERT_TRUE(divided.Output == whole.Output);
  }
}

// ---------------------------------------------------------------------------
// The fast path (the entries' stored lengths) against the plain path (every
// chain counted), call by call.

void ExpectPathsAgree(const std::vector<std::uint8_t>& stream, const std::string& name) {
  EXPECT_EQ(testing_support::FastAndPlainDifference(method101::PrepareDecoder, method101::DecodeBlock,
                                                    method101::DecodeBlockPlain, stream, 10000),
            "")
      << name;
}

TEST(Method101Paths, FastAndPlainAgreeCallByCall) {
  for (const auto& c : WellFormedStreams()) ExpectPathsAgree(c.Build(), c.Name);
  for (const auto& c : DamagedStreams()) ExpectPathsAgree(c.Build(), c.Name);
  ExpectPathsAgree(method101_encoder::Encode(Words(200000)), "words");
  ExpectPathsAgree(method101_encoder::Encode(std::vector<std::uint8_t>(300000, 'r')), "a long run");
  ExpectPathsAgree(method101_encoder::Encode(RandomBytes(100000, 9, 4)), "four letters");
  for (const auto& member : ShrunkMembers("SHRUNK.ZIP")) ExpectPathsAgree(member.Data, member.Name);
  for (const auto& worst : worst_streams::Method101Streams(false)) ExpectPathsAgree(worst.Stream, worst.Name);
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    worst_streams::ShrinkWriter w;
    worst_streams::WriteRandomClears(w, seed, 6000);
    ExpectPathsAgree(w.Bits.Bytes, "random clears " + std::to_string(seed));
  }
  std::mt19937 engine(77);
  const std::vector<std::uint8_t> good = method101_encoder::Encode(Words(30000));
  for (int round = 0; round < 100; ++round) {
    std::vector<std::uint8_t> stream = round % 2 == 0 ? RandomBytes(engine() % 5000, round, 256) : good;
    if (round % 2 != 0) {
      for (int flips = 1 + static_cast<int>(engine() % 8); flips > 0; --flips)
        stream[engine() % stream.size()] ^= static_cast<std::uint8_t>(1u << (engine() % 8));
    }
    ExpectPathsAgree(stream, "damaged " + std::to_string(round));
  }
}

// ---------------------------------------------------------------------------
// Clears in bursts: the fast path's index against the sweep of the plain
// path and the model the stream was written with.

using Dictionary = std::pair<std::vector<std::uint16_t>, std::uint16_t>;  // prefix fields, free-list head

Dictionary DictionaryIn(const DecoderWorkspace& workspace) {
  Dictionary d{std::vector<std::uint16_t>(8192), 0};
  method101::ReadDictionary(workspace, d.first.data(), d.second);
  return d;
}

// Decodes `stream` with both paths, a piece of `piece` input bytes a call,
// the dictionaries compared after every call; then the fast path's with
// the writer's model (the single bytes aside, which the decoder keeps as
// their own values). Empty when all agree, else where they first differ.
std::string DictionariesDiffer(const worst_streams::ShrinkWriter& w, std::size_t piece) {
  const std::vector<std::uint8_t>& stream = w.Bits.Bytes;
  const auto fast = std::make_unique<DecoderWorkspace>();
  const auto plain = std::make_unique<DecoderWorkspace>();
  method101::PrepareDecoder(*fast);
  method101::PrepareDecoder(*plain);
  std::vector<std::uint8_t> fastRoom(kBlockSize);
  std::vector<std::uint8_t> plainRoom(kBlockSize);
  std::size_t at = 0;
  for (std::size_t call = 0;; ++call) {
    const std::size_t take = std::min(piece, stream.size() - at);
    const bool last = at + take == stream.size();
    std::uint16_t fastIn = static_cast<std::uint16_t>(take), fastOut = kBlockSize;
    std::uint16_t plainIn = fastIn, plainOut = kBlockSize;
    const bool fastDone = method101::DecodeBlock(stream.data() + at, fastIn, fastRoom.data(), fastOut, *fast, last);
    const bool plainDone =
        method101::DecodeBlockPlain(stream.data() + at, plainIn, plainRoom.data(), plainOut, *plain, last);
    if (fastDone != plainDone || fastIn != plainIn || fastOut != plainOut ||
        !std::equal(fastRoom.begin(), fastRoom.begin() + fastOut, plainRoom.begin())) {
      return "the outputs differ at call " + std::to_string(call);
    }
    if (DictionaryIn(*fast) != DictionaryIn(*plain)) return "the dictionaries differ after call " + std::to_string(call);
    at += fastIn;
    if (fastDone) break;
    if (fastIn == 0 && fastOut == 0 && !last) return "no progress at call " + std::to_string(call);
  }
  const Dictionary d = DictionaryIn(*fast);
  if (d.second != w.Model.Head) return "the head is not the model's";
  for (std::uint32_t k = 256; k < 8192; ++k) {
    if (d.first[k] != w.Model.Prefix[k]) return "code " + std::to_string(k) + " is not the model's";
  }
  return "";
}

TEST(Method101Clears, TheIndexLeavesTheDictionaryOfTheSweep) {
  struct Case {
    std::string Name;
    std::function<void(worst_streams::ShrinkWriter&)> Write;
  };
  const std::vector<Case> cases = {
      {"fruitless clears", [](auto& w) { worst_streams::WriteFruitlessClears(w, 50); }},
      {"one entry at the end", [](auto& w) { worst_streams::WriteOneEntryClears(w, 50); }},
      {"one entry inside a block", [](auto& w) { worst_streams::WriteOneEntryClearsMidTable(w, 50); }},
      {"rounds of single bytes", [](auto& w) { worst_streams::WriteClearsOfSingleBytes(w, 50); }},
      {"least children lost", [](auto& w) { worst_streams::WriteLostLeastChildren(w, 60); }},
      // Bursts and gaps in turn: the index built, let go and built again
      // over a dictionary the sweeps changed meanwhile.
      {"bursts and gaps",
       [](auto& w) {
         for (std::uint32_t round = 0; round < 6; ++round) {
           worst_streams::WriteRandomClears(w, 100 + round, 3000);
           for (int n = 0; n < 1500; ++n) w.Code('a' + n % 26);
           w.Clear();
         }
       }},
  };
  for (const Case& c : cases) {
    worst_streams::ShrinkWriter w;
    c.Write(w);
    EXPECT_EQ(DictionariesDiffer(w, 61), "") << c.Name;
  }
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    worst_streams::ShrinkWriter w;
    worst_streams::WriteRandomClears(w, seed, 8000);
    ASSERT_GT(w.Clears, 1000u);
    EXPECT_EQ(DictionariesDiffer(w, seed % 2 == 0 ? 61 : 4096), "") << "random clears " << seed;
  }
}

// The model the crafted streams are written with frees what the decoder
// frees on the streams of the hand-built cases too: its three sweeps are
// the format's, and so the comparisons above test the decoder against the
// format, not against itself.
TEST(Method101Clears, TheModelFreesTheFormatsEntries) {
  worst_streams::ShrinkWriter w;
  w.Code('a');  // entry 256
  w.Code('b');  // 257 = a.b
  w.Code(257);  // 258 = b.a (257 read)
  w.Code('c');  // 259 = 257.c
  w.Clear();    // 258 and 259 are leaves; 257 is 259's prefix
  EXPECT_EQ(w.Model.Head, 258u);
  EXPECT_EQ(w.Model.Prefix[258], 0x8000 | 259);
  EXPECT_EQ(w.Model.Prefix[259], 0x8000 | 260);
  EXPECT_EQ(w.Model.Prefix[257], 'a');
  EXPECT_EQ(DictionariesDiffer(w, 1), "");
}

// The partial clear that finds the leaves as bits against the one that
// sweeps down the range, on tables of every kind: empty and full ranges,
// ranges not a multiple of 64 codes, prefixes in the range, single bytes,
// prefixes at or above the head (free ones lose their mark), links of 8192,
// and marks past the range holding anything. The marks' bytes hold other
// bits (the decoder's lengths), which both clears leave as they were.
TEST(Method101Paths, BothPartialClearsFreeTheSameEntries) {
  std::mt19937 engine(78);
  for (int round = 0; round < 600; ++round) {
    const std::uint32_t kind = round % 6;
    std::uint32_t head = 257 + engine() % (8192 - 256);
    if (kind == 0) head = 8192;
    if (kind == 1) head = 257 + engine() % 3;
    if (kind == 2) head = 257 + 64 * (engine() % 124) + engine() % 2;
    std::vector<std::uint16_t> prefix(7936);
    for (std::uint32_t k = 257; k < 8192; ++k) {
      std::uint16_t& p = prefix[k - 256];
      if (k < head) {
        const std::uint32_t pick = engine() % 100;
        const std::uint32_t below = kind == 3 ? 256 + engine() % 8 : engine() % 256;  // kind 3: few, long chains
        p = static_cast<std::uint16_t>(pick < 40 ? below : pick < 97 ? 256 + engine() % (head - 256)
                                                                     : 256 + engine() % (8192 - 256));
      } else {
        p = static_cast<std::uint16_t>(engine() % 4 == 0 ? engine() % 8192 : 0x8000 | (k + 1));  // 8191: link 8192
      }
    }
    std::vector<std::uint8_t> isPrefix(8193, 0);
    for (std::uint8_t& b : isPrefix) b = static_cast<std::uint8_t>(engine() & 0x7F);
    for (std::uint32_t k = head; k <= 8192 && kind == 4; ++k) isPrefix[k] = static_cast<std::uint8_t>(engine());
    const std::vector<std::uint8_t> before = isPrefix;
    std::vector<std::uint16_t> plainPrefix = prefix;
    std::vector<std::uint8_t> plainIsPrefix = isPrefix;
    auto plainHead = static_cast<std::uint16_t>(head);
    auto fastHead = static_cast<std::uint16_t>(head);
    method101::PartialClearPlain(plainPrefix.data(), plainIsPrefix.data(), plainHead);
    method101::PartialClear(prefix.data(), isPrefix.data(), fastHead);
    ASSERT_EQ(fastHead, plainHead) << "round " << round << ", head " << head;
    ASSERT_TRUE(prefix == plainPrefix) << "round " << round << ", head " << head;
    ASSERT_TRUE(isPrefix == plainIsPrefix) << "round " << round << ", head " << head;
    // From 257 up every byte is as it was: the range unmarked before and
    // after, its other bits kept; past the range nothing touched.
    for (std::uint32_t k = 257; k <= 8192; ++k) ASSERT_EQ(isPrefix[k], before[k]) << "round " << round << ", code " << k;
  }
}

}  // namespace
