// Method 11 decoder: the fixed distance table, the width of the low distance
// bits, the room and window rules, division independence, the fast loop
// against the plain one, malformed trees and truncated input.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extraction/decoders/method11.h"
#include "extraction/decoders/method11_format.h"
#include "tests/common/decode_harness.h"
#include "tests/common/member_table.h"
#include "tools/encoders/method11_encoder.h"

namespace {

using testing_support::BitWriterLsb;
using testing_support::Decode;
using testing_support::DecodeResult;
using testing_support::Division;

// ---- test-side stream building -------------------------------------------

// The distance codewords as the format lists them, first bit first.
const std::map<unsigned, std::string> kCodewordsByLength[] = {
    {},
    {},
    {},
    {{0, "000"}},
    {{1, "0100"}, {2, "0010"}, {3, "0011"}},
    {{4, "10000"}, {5, "01100"}, {6, "01010"}, {7, "01110"}, {8, "10001"}, {9, "01101"}, {10, "01011"},
     {11, "01111"}},
    {{12, "101000"}, {13, "100100"}, {14, "101100"}, {15, "101010"}, {16, "100110"}, {17, "101110"},
     {18, "101001"}, {19, "100101"}, {20, "101101"}, {21, "101011"}, {22, "100111"}, {23, "101111"}},
    {{24, "1100000"}, {25, "1110000"}, {26, "1101000"}, {27, "1100100"}, {28, "1110100"}, {29, "1101100"},
     {30, "1100010"}, {31, "1110010"}, {32, "1101010"}, {33, "1100110"}, {34, "1110110"}, {35, "1101110"},
     {36, "1100001"}, {37, "1110001"}, {38, "1101001"}, {39, "1100101"}, {40, "1110101"}, {41, "1101101"},
     {42, "1100011"}, {43, "1110011"}, {44, "1101011"}, {45, "1100111"}, {46, "1110111"}, {47, "1101111"}},
    {{48, "11110000"}, {49, "11111000"}, {50, "11110100"}, {51, "11111100"}, {52, "11110010"},
     {53, "11111010"}, {54, "11110110"}, {55, "11111110"}, {56, "11110001"}, {57, "11111001"},
     {58, "11110101"}, {59, "11111101"}, {60, "11110011"}, {61, "11111011"}, {62, "11110111"},
     {63, "11111111"}},
};

std::string CodewordOf(unsigned code) {
  for (const auto& byLength : kCodewordsByLength) {
    auto found = byLength.find(code);
    if (found != byLength.end()) return found->second;
  }
  return {};
}

// Low distance bits for a match at p, from the format's table of ranges.
unsigned ExpectedLowBits(std::uint64_t p) {
  const std::uint64_t bounds[] = {64, 128, 256, 512, 1024, 2048, 4096};
  unsigned n = 0;
  while (n < 7 && p >= bounds[n]) ++n;
  return n;
}

struct Code {
  std::uint32_t Bits = 0;  // first bit as bit 0
  unsigned Length = 0;
};

// A balanced tree over the given symbols, laid out as the format says: the
// root pair at the end, the other pairs from entry 0 on.
struct TestTree {
  std::vector<std::uint32_t> Entries;  // raw values as sent
  std::map<unsigned, Code> Codes;
};

void PlacePair(TestTree& tree, std::uint32_t n, std::uint32_t pair, const std::vector<unsigned>& symbols,
               std::size_t lo, std::size_t hi, Code prefix, std::uint32_t& nextPair) {
  const std::size_t mid = (lo + hi) / 2;
  const std::size_t sides[2][2] = {{lo, mid}, {mid, hi}};
  for (unsigned bit = 0; bit < 2; ++bit) {
    const Code code{prefix.Bits | (bit << prefix.Length), prefix.Length + 1};
    const auto [from, to] = sides[bit];
    if (to - from == 1) {
      tree.Entries[pair + bit] = n + symbols[from];
      tree.Codes[symbols[from]] = code;
    } else {
      const std::uint32_t child = nextPair;
      nextPair += 2;
      tree.Entries[pair + bit] = child;
      PlacePair(tree, n, child, symbols, from, to, code, nextPair);
    }
  }
}

TestTree BalancedTree(const std::vector<unsigned>& symbols) {
  TestTree tree;
  const std::uint32_t n = 2 * (static_cast<std::uint32_t>(symbols.size()) - 1);
  tree.Entries.assign(n, 0);
  std::uint32_t nextPair = 0;
  PlacePair(tree, n, n - 2, symbols, 0, symbols.size(), Code{}, nextPair);
  return tree;
}

// Writes a stream and, beside it, the bytes it must decode to.
struct StreamBuilder {
  BitWriterLsb Bits;
  TestTree Tree;
  std::vector<std::uint8_t> Expected;

  // Header and entries of `tree` with width `width` (0: the smallest that holds them).
  void Header(const TestTree& tree, unsigned width = 0) {
    Tree = tree;
    std::uint32_t largest = 0;
    for (std::uint32_t e : tree.Entries) largest = std::max(largest, e);
    if (width == 0) width = std::max(1u, static_cast<unsigned>(std::bit_width(largest)));
    Bits.Put(static_cast<std::uint32_t>(tree.Entries.size()), 16);  // N
    Bits.Put(width, 8);                                               // W
    for (std::uint32_t e : tree.Entries) Bits.Put(e, width);          // the entries
  }
  void Symbol(unsigned symbol) {
    const Code code = Tree.Codes.at(symbol);
    Bits.Put(code.Bits, code.Length);
  }
  void Literal(std::uint8_t byte) {
    Symbol(byte);
    Expected.push_back(byte);
  }
  void Literals(const std::string& text) {
    for (char ch : text) Literal(static_cast<std::uint8_t>(ch));
  }
  // A match as the decoder must read it at this point of the output.
  void Match(std::uint32_t distance, std::uint32_t length) {
    Symbol(length + 254);
    const unsigned n = ExpectedLowBits(60 + Expected.size());
    const std::uint32_t code = (distance - 1) >> n;
    const std::string word = CodewordOf(code);
    for (char ch : word) Bits.Put(ch == '1' ? 1 : 0, 1);  // distance code, first bit first
    Bits.Put((distance - 1) & ((1u << n) - 1), n);          // low bits
    for (std::uint32_t i = 0; i < length; ++i) {
      const std::size_t size = Expected.size();
      Expected.push_back(size >= distance ? Expected[size - distance] : std::uint8_t{0x20});
    }
  }
  void End() { Symbol(256); }
  std::vector<std::uint8_t> Stream() const { return Bits.Bytes; }
};

// Every literal, the end symbol and 58 match lengths: a tree holds at most
// 315 symbols (N of 629 at most, two entries per inner node).
bool Usable(std::uint32_t length) { return length <= 37 || length == 255 || length % 10 == 0; }

TestTree FullTree() {
  std::vector<unsigned> symbols;
  for (unsigned s = 0; s <= 256; ++s) symbols.push_back(s);
  for (unsigned length = 3; length <= 255; ++length) {
    if (Usable(length)) symbols.push_back(length + 254);
  }
  return BalancedTree(symbols);
}

std::uint32_t UsableLength(std::uint32_t length) {
  while (!Usable(length)) --length;
  return length;
}

// A random mix of literals and matches reaching as far as the format lets
// them (into the spaces before the first byte too), then the end symbol.
StreamBuilder RandomStream(std::uint32_t seed, std::size_t symbols) {
  std::mt19937 engine(seed);
  StreamBuilder b;
  b.Header(FullTree());
  for (std::size_t i = 0; i < symbols; ++i) {
    if (engine() % 3 == 0) {
      b.Literal(static_cast<std::uint8_t>(engine() % 7 == 0 ? engine() : 'a' + engine() % 4));
    } else {
      const unsigned n = ExpectedLowBits(60 + b.Expected.size());
      const std::uint32_t farthest = 64u << n;
      const std::uint32_t distance = engine() % 4 == 0 ? 1 + engine() % farthest : 1 + engine() % 16;
      b.Match(distance, UsableLength(3 + engine() % 253));
    }
  }
  b.End();
  return b;
}

DecodeResult RunFast(const std::vector<std::uint8_t>& stream, const Division& division) {
  return Decode(method11::PrepareDecoder, method11::DecodeBlock, stream, division);
}

DecodeResult RunPlain(const std::vector<std::uint8_t>& stream, const Division& division) {
  return Decode(method11::PrepareDecoder, method11::DecodeBlockPlain, stream, division);
}

// One DecodeBlock call on a workspace kept by the test.
struct Session {
  std::unique_ptr<DecoderWorkspace> Workspace = std::make_unique<DecoderWorkspace>();
  std::vector<std::uint8_t> Stream;
  std::size_t Position = 0;
  Session(std::vector<std::uint8_t> stream) : Stream(std::move(stream)) { method11::PrepareDecoder(*Workspace); }
  struct Result {
    bool Finished;
    std::uint16_t InCount;
    std::vector<std::uint8_t> Output;
  };
  Result Call(std::size_t inBytes, std::uint16_t room, bool lastInput) {
    std::vector<std::uint8_t> output(room);
    std::uint16_t inCount = static_cast<std::uint16_t>(inBytes);
    std::uint16_t outCount = room;
    const bool finished =
        method11::DecodeBlock(Stream.data() + Position, inCount, output.data(), outCount, *Workspace, lastInput);
    Position += inCount;
    output.resize(outCount);
    return {finished, inCount, output};
  }
  Result CallRest(std::uint16_t room) { return Call(Stream.size() - Position, room, true); }
};

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// ---- the fixed table and the width rule ----------------------------------

TEST(Method11DistanceCodes, EveryCodeMapsToItsNumberAndLength) {
  const auto& table = method11::kDistanceCodeTable;
  unsigned seen = 0;
  for (unsigned length = 3; length <= 8; ++length) {
    for (const auto& [code, word] : kCodewordsByLength[length]) {
      ++seen;
      std::uint32_t bits = 0;
      for (std::size_t i = 0; i < word.size(); ++i) bits |= (word[i] == '1' ? 1u : 0u) << i;
      EXPECT_EQ(table.Length[code], length) << "code " << code;
      // Whatever follows the codeword in the next 8 bits, the lookup finds it.
      for (std::uint32_t rest = 0; rest < (256u >> length); ++rest) {
        ASSERT_EQ(table.CodeByBits[bits | (rest << length)], code) << "code " << code << " rest " << rest;
      }
    }
  }
  EXPECT_EQ(seen, 64u);
}

TEST(Method11DistanceCodes, LowBitsFollowThePosition) {
  const struct {
    std::uint32_t P;
    unsigned N;
  } cases[] = {{0, 0},    {60, 0},   {63, 0},   {64, 1},   {127, 1},  {128, 2},   {255, 2},
               {256, 3},  {511, 3},  {512, 4},  {1023, 4}, {1024, 5}, {2047, 5},  {2048, 6},
               {4095, 6}, {4096, 7}, {8191, 7}, {65535, 7}, {65535 + 32768, 7}};
  for (const auto& c : cases) EXPECT_EQ(method11::LowDistanceBits(c.P), c.N) << "p = " << c.P;
}

// ---- hand-built streams ---------------------------------------------------

TEST(Method11, DecodesLiteralsAndAMatchOfTheSmallestTree) {
  // Two symbols only: 'A' and the end symbol; N = 2, W = 9 (N + 256 = 258).
  BitWriterLsb w;
  w.Put(2, 16);        // N
  w.Put(9, 8);         // W
  w.Put(2 + 'A', 9);   // entry 0: leaf 'A' (bit 0 at the root)
  w.Put(2 + 256, 9);   // entry 1: leaf end (bit 1 at the root)
  w.Put(0, 1);         // 'A'
  w.Put(0, 1);         // 'A'
  w.Put(1, 1);         // end
  w.Put(0x1F, 5);      // bits after the end symbol are ignored
  const DecodeResult r = RunFast(w.Bytes, testing_support::WholeBlocks());
  EXPECT_TRUE(r.Finished);
  EXPECT_EQ(r.Output, Bytes("AA"));
}

TEST(Method11, MatchesBeforeTheFirstByteReadSpaces) {
  const TestTree tree = BalancedTree({'x', 'y', 256, 257, 258, 260});
  const struct {
    const char* Name;
    std::vector<std::pair<char, std::uint32_t>> Steps;  // literal (char, 0) or match (0, distance) of length 3
    std::string Expected;
  } cases[] = {
      {"first symbol reaches 64 back", {{0, 64}}, "   "},
      {"reaches one back", {{0, 1}}, "   "},
      {"after one literal", {{'x', 0}, {0, 5}}, "x   "},
      {"half spaces, half output", {{'x', 0}, {'y', 0}, {0, 3}}, "xy xy"},
  };
  for (const auto& c : cases) {
    StreamBuilder b;
    b.Header(tree);
    for (const auto& [literal, distance] : c.Steps) {
      if (distance == 0) {
        b.Literal(static_cast<std::uint8_t>(literal));
      } else {
        b.Match(distance, 3);
      }
    }
    b.End();
    ASSERT_EQ(b.Expected, Bytes(c.Expected)) << c.Name;  // the builder's model agrees with the case
    const DecodeResult r = RunFast(b.Stream(), testing_support::WholeBlocks());
    EXPECT_TRUE(r.Finished) << c.Name;
    EXPECT_EQ(r.Output, Bytes(c.Expected)) << c.Name;
  }
}

TEST(Method11, MatchIsCopiedOnlyIntoRoomLargerThanItsLength) {
  // 'a', then a 255-byte run: 256 bytes; then a match of length L with
  // room 256 + left: L below left is copied, L at or above waits.
  const TestTree tree = BalancedTree({'a', 'b', 256, 257, 258, 299, 300, 301, 509});
  const struct {
    std::uint32_t Length;
    std::uint16_t Left;
    bool CopiedInFirstCall;
  } cases[] = {{45, 46, true}, {46, 46, false}, {47, 46, false}, {3, 4, true}, {3, 3, false}};
  for (const auto& c : cases) {
    StreamBuilder b;
    b.Header(tree);
    b.Literal('a');
    b.Match(1, 255);
    b.Literal('b');
    b.Match(2, c.Length);
    b.Literal('a');  // fills the room when the match was copied
    b.End();
    Session session(b.Stream());
    const std::uint16_t room = static_cast<std::uint16_t>(257 + c.Left);
    const Session::Result first = session.Call(b.Stream().size(), room, true);
    EXPECT_FALSE(first.Finished) << c.Length;
    const std::size_t expectFirst = c.CopiedInFirstCall ? 257 + c.Length + 1 : 257;
    EXPECT_EQ(first.Output.size(), expectFirst) << c.Length;
    Session::Result second = session.CallRest(32768);
    EXPECT_TRUE(second.Finished) << c.Length;
    std::vector<std::uint8_t> all = first.Output;
    all.insert(all.end(), second.Output.begin(), second.Output.end());
    EXPECT_EQ(all, b.Expected) << c.Length;
  }
}

TEST(Method11, LiteralFillingTheRoomThenEndFinishesInTheNextCall) {
  const TestTree tree = BalancedTree({'a', 'b', 256, 509});
  StreamBuilder b;
  b.Header(tree);
  b.Literal('a');
  b.Match(1, 255);
  b.Literal('b');  // the 257th byte fills the room
  b.End();
  // The first call has all of the input, marked last or not; the second
  // gets what the first did not take (possibly nothing) as the last input.
  for (bool lastInFirstCall : {true, false}) {
    Session session(b.Stream());
    const Session::Result first = session.Call(b.Stream().size(), 257, lastInFirstCall);
    EXPECT_FALSE(first.Finished);
    EXPECT_EQ(first.Output, b.Expected);
    const Session::Result second = session.CallRest(32768);
    EXPECT_TRUE(second.Finished);
    EXPECT_TRUE(second.Output.empty());
  }
}

TEST(Method11, MatchSplitBetweenWindowAndOutput) {
  // The first call stops before a match (room left equals its length); the
  // match then starts the next call, its first bytes from the window.
  const TestTree tree = BalancedTree({'0', '1', '2', '3', '4', '5', 256, 257, 264, 300, 509});
  const struct {
    std::uint32_t Distance;
    std::uint32_t Length;
  } cases[] = {{3, 10}, {1, 255}, {46, 46}, {200, 255}, {255, 255}};
  for (const auto& c : cases) {
    StreamBuilder b;
    b.Header(tree);
    for (int i = 0; i < 40; ++i) b.Literals("012345");  // 240 bytes
    b.Match(7, 10);                                     // 250: output only
    b.Match(c.Distance, c.Length);
    b.Literals("5");
    b.End();
    Session session(b.Stream());
    const Session::Result first = session.Call(b.Stream().size(), static_cast<std::uint16_t>(250 + c.Length), true);
    ASSERT_EQ(first.Output.size(), 250u);
    const Session::Result second = session.CallRest(32768);
    EXPECT_TRUE(second.Finished);
    std::vector<std::uint8_t> all = first.Output;
    all.insert(all.end(), second.Output.begin(), second.Output.end());
    EXPECT_EQ(all, b.Expected) << c.Distance << "/" << c.Length;
  }
}

TEST(Method11, PositionCountIsHeldAt65535) {
  // Two full calls and then calls of 1000 bytes of room: a wrapped count
  // would start again near 0 after about 65476 bytes, and a match there
  // would take 4 or 5 low bits; held at 65535 it keeps taking 7.
  const TestTree tree = BalancedTree({'A', 'B', 256, 257, 509});
  StreamBuilder b;
  b.Header(tree);
  b.Literal('A');
  while (b.Expected.size() < 67000) b.Match(1, 255);
  b.Literal('B');
  b.Match(2, 3);    // low bits 1 of 7: "ABA"
  b.Match(100, 3);  // three A's
  b.Literal('B');
  b.End();
  auto calls = std::make_shared<int>(0);
  const Division division{[] { return std::size_t{32768}; },
                          [calls] { return ++*calls <= 2 ? std::size_t{32768} : std::size_t{1000}; }};
  const DecodeResult r = RunFast(b.Stream(), division);
  EXPECT_TRUE(r.Finished);
  EXPECT_GT(r.Calls, 3u);
  EXPECT_EQ(r.Output, b.Expected);
}

TEST(Method11, LowBitsGrowWithTheOutputOfEarlierCalls) {
  // p counts the bytes of earlier calls and of this one: the same stream
  // decodes alike whether a match sits at the start of a call or deep in it.
  const TestTree tree = BalancedTree({'a', 'b', 'c', 256, 257, 300, 509});
  StreamBuilder b;
  b.Header(tree);
  std::mt19937 engine(3);
  while (b.Expected.size() < 9000) {
    b.Literal(static_cast<std::uint8_t>('a' + engine() % 3));
    const std::uint32_t farthest = 64u << ExpectedLowBits(60 + b.Expected.size());
    b.Match(1 + engine() % farthest, 3);
  }
  b.End();
  for (std::size_t room : {256u, 300u, 1000u, 4037u, 32768u}) {
    const DecodeResult r = RunFast(b.Stream(), {[] { return std::size_t{32768}; }, [room] { return room; }});
    EXPECT_TRUE(r.Finished) << room;
    EXPECT_EQ(r.Output, b.Expected) << room;
  }
}

TEST(Method11, LowBitsChangeExactlyAtTheirThresholds) {
  // p = 60 + bytes produced: n grows when 4, 68, 196, 452, 964, 1988 and
  // 4036 bytes are out. A match just before and just at each threshold.
  const TestTree tree = BalancedTree({'a', 'b', 'c', 256, 257, 258, 509});
  for (std::uint32_t threshold : {4u, 68u, 196u, 452u, 964u, 1988u, 4036u}) {
    for (std::uint32_t produced : {threshold - 1, threshold}) {
      StreamBuilder b;
      b.Header(tree);
      b.Literals("abc");
      while (b.Expected.size() + 255 + 1 <= produced) b.Match(3, 255);
      while (b.Expected.size() < produced) b.Literal('b');
      b.Match(2, 4);  // the match under test
      b.Literal('c');
      b.Match(3, 3);
      b.End();
      const DecodeResult r = RunFast(b.Stream(), testing_support::WholeBlocks());
      EXPECT_TRUE(r.Finished) << produced;
      EXPECT_EQ(r.Output, b.Expected) << "match after " << produced << " bytes";
    }
  }
}

// ---- divisions ------------------------------------------------------------

TEST(Method11, OutputDoesNotDependOnTheDivision) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const StreamBuilder b = RandomStream(seed, 3000);
    const DecodeResult whole = RunFast(b.Stream(), testing_support::WholeBlocks());
    ASSERT_TRUE(whole.Finished);
    ASSERT_EQ(whole.Output, b.Expected) << seed;
    const Division divisions[] = {
        testing_support::OneByteInput(256),
        testing_support::OneByteInput(32768),
        testing_support::Random(seed, 3, 256, 300),
        testing_support::Random(seed + 10, 64, 256, 2000),
        testing_support::Random(seed + 20, 5000, 256, 32768),
    };
    for (const Division& division : divisions) {
      const DecodeResult r = RunFast(b.Stream(), division);
      EXPECT_FALSE(r.Stuck) << seed;
      EXPECT_TRUE(r.Finished) << seed;
      EXPECT_EQ(r.Output, b.Expected) << seed;
    }
  }
}

TEST(Method11, EveryDivisionPointOfTheHeaderAndEntries) {
  // Cut the stream once at every byte, with every entry width: the cut falls
  // inside N, before W, inside an entry and between the two bytes of a refill.
  const std::vector<unsigned> symbols = {'h', 'e', 'l', 'o', ' ', 256, 257, 258};
  for (unsigned width : {10u, 11u, 13u, 16u}) {
    StreamBuilder b;
    b.Header(BalancedTree(symbols), width);
    b.Literals("hello hello");
    b.Match(6, 4);
    b.Match(1, 3);
    b.End();
    const std::vector<std::uint8_t> stream = b.Stream();
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      Session session(stream);
      Session::Result first = session.Call(cut, 300, false);
      ASSERT_FALSE(first.Finished) << "width " << width << " cut " << cut;
      ASSERT_EQ(first.InCount, cut) << "a call stopping for input takes all of it";
      Session::Result second = session.CallRest(300);
      ASSERT_TRUE(second.Finished) << "width " << width << " cut " << cut;
      first.Output.insert(first.Output.end(), second.Output.begin(), second.Output.end());
      EXPECT_EQ(first.Output, b.Expected) << "width " << width << " cut " << cut;
    }
  }
}

// The fast loop and the plain walk agree call by call: same counts, same
// bytes, same result, for every division.
TEST(Method11, FastLoopMatchesPlainWalkCallByCall) {
  const StreamBuilder streams[] = {RandomStream(11, 20000), RandomStream(12, 500)};
  for (const StreamBuilder& b : streams) {
    for (std::uint32_t seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(seed);
      const std::size_t maxInput = seed % 2 == 0 ? 40 : 32768;
      const testing_support::DecodeResult r = testing_support::DecodeSideBySide(
          method11::PrepareDecoder, method11::DecodeBlock, method11::DecodeBlockPlain, b.Stream(),
          testing_support::Random(seed, maxInput, 256, seed < 3 ? 855 : 32767), testing_support::Contract{});
      EXPECT_EQ(r.Broken, nullptr) << r.Broken;
      EXPECT_TRUE(r.Finished);
      EXPECT_EQ(r.Output, b.Expected);
    }
  }
}

TEST(Method11, LongCodesLeaveTheFastLoop) {
  // A comb-shaped tree: codes of 1 to 30 bits, so the lookup table's
  // continue entries and the plain walk inside long codes are both used.
  std::vector<unsigned> order = {'a', 256, 257};
  for (unsigned s = 'b'; s < 'b' + 28; ++s) order.push_back(s);
  TestTree tree;
  const std::uint32_t n = 2 * (static_cast<std::uint32_t>(order.size()) - 1);
  tree.Entries.assign(n, 0);
  std::uint32_t pair = n - 2;
  Code prefix;
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    tree.Entries[pair] = n + order[i];  // bit 0: a leaf
    tree.Codes[order[i]] = {prefix.Bits, prefix.Length + 1};
    prefix = {prefix.Bits | (1u << prefix.Length), prefix.Length + 1};
    if (i + 2 == order.size()) {
      tree.Entries[pair + 1] = n + order[i + 1];
      tree.Codes[order[i + 1]] = prefix;
    } else {
      const std::uint32_t child = pair - 2;
      tree.Entries[pair + 1] = child;
      pair = child;
    }
  }
  StreamBuilder b;
  b.Header(tree);
  std::mt19937 engine(5);
  for (int i = 0; i < 3000; ++i) {
    const unsigned pick = engine() % 4;
    if (pick == 0) b.Match(1 + engine() % 64, 3);
    else if (pick == 1) b.Literal('a');
    else b.Literal(static_cast<std::uint8_t>('b' + engine() % 28));
  }
  b.End();
  const DecodeResult fast = RunFast(b.Stream(), testing_support::WholeBlocks());
  const DecodeResult plain = RunPlain(b.Stream(), testing_support::WholeBlocks());
  EXPECT_TRUE(fast.Finished);
  EXPECT_EQ(fast.Output, b.Expected);
  EXPECT_EQ(plain.Output, b.Expected);
  EXPECT_EQ(fast.Consumed, plain.Consumed);
}

// ---- malformed and truncated input ---------------------------------------

TEST(Method11, MalformedTreesEndTheMemberCleanly) {
  // Each stream is followed by plenty of symbol bits, so a decoder that
  // went on would produce output or keep calling.
  const struct {
    const char* Name;
    std::uint32_t N;
    std::uint32_t W;
    std::vector<std::uint32_t> Entries;
  } cases[] = {
      {"N of 0", 0, 9, {}},
      {"N of 1", 1, 9, {1 + 'a'}},
      {"N above 629", 630, 11, {}},
      {"N of 65535", 65535, 16, {}},
      {"W of 0", 2, 0, {}},
      {"W of 17", 2, 17, {2 + 'a', 2 + 256}},
      {"node reference of N - 1", 4, 10, {4 + 'a', 4 + 256, 3, 4 + 'b'}},
      {"leaf above 509", 4, 10, {4 + 'a', 4 + 510, 0, 4 + 'b'}},
      {"leaf far above 509", 2, 16, {65535, 2 + 256}},
      {"root refers to itself", 4, 10, {4 + 'a', 4 + 256, 2, 4 + 'b'}},
      {"two pairs in a cycle", 6, 10, {2, 6 + 'a', 0, 6 + 'b', 0, 6 + 256}},
  };
  for (const auto& c : cases) {
    BitWriterLsb w;
    w.Put(c.N, 16);                                         // N
    w.Put(c.W, 8);                                          // W
    for (std::uint32_t e : c.Entries) w.Put(e, c.W);        // entries
    for (int i = 0; i < 64; ++i) w.Put(0x5A, 8);            // symbol bits
    for (const Division& division : {testing_support::WholeBlocks(), testing_support::OneByteInput(300)}) {
      const DecodeResult r = RunFast(w.Bytes, division);
      EXPECT_TRUE(r.Finished) << c.Name;
      EXPECT_FALSE(r.Stuck) << c.Name;
      EXPECT_TRUE(r.Output.empty()) << c.Name;
    }
  }
}

TEST(Method11, PartsOfTheTableThatNoWalkReachesAreNotChecked) {
  // Entry 0 would be a bad node reference (N - 1) but nothing points to it.
  BitWriterLsb w;
  w.Put(4, 16);         // N
  w.Put(10, 8);         // W
  w.Put(3, 10);         // entry 0: unreachable
  w.Put(4 + 509, 10);   // entry 1: unreachable
  w.Put(4 + 'z', 10);   // entry 2: root bit 0, 'z'
  w.Put(4 + 256, 10);   // entry 3: root bit 1, end
  w.Put(0b100, 3);      // 'z', 'z', end
  const DecodeResult r = RunFast(w.Bytes, testing_support::WholeBlocks());
  EXPECT_TRUE(r.Finished);
  EXPECT_EQ(r.Output, Bytes("zz"));
}

TEST(Method11, InputEndingEarlyUnderLastInput) {
  const TestTree tree = BalancedTree({'a', 'b', 'c', 256, 257, 258});
  StreamBuilder b;
  b.Header(tree);
  b.Literals("abcabc");
  b.Match(3, 4);
  b.End();  // the stream is cut anywhere before it
  const std::vector<std::uint8_t> full = b.Stream();
  const std::size_t headerBytes = 3 + (tree.Entries.size() * 9 + 7) / 8;  // W = 9 here (N + 258 < 512)
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    const std::vector<std::uint8_t> stream(full.begin(), full.begin() + cut);
    for (const Division& division : {testing_support::WholeBlocks(), testing_support::OneByteInput(300)}) {
      const DecodeResult r = RunFast(stream, division);
      EXPECT_TRUE(r.Finished) << cut;
      EXPECT_FALSE(r.Stuck) << cut;
      if (cut < headerBytes) {
        EXPECT_TRUE(r.Output.empty()) << cut;
      }
      // What is produced is always a prefix of the intended output; the
      // cut match is either complete or dropped, never guessed.
      ASSERT_LE(r.Output.size(), b.Expected.size()) << cut;
      EXPECT_TRUE(std::equal(r.Output.begin(), r.Output.end(), b.Expected.begin())) << cut;
      if (cut == full.size()) {
        EXPECT_EQ(r.Output, b.Expected);
      }
    }
  }
}

TEST(Method11, PrepareDecoderStartsEveryMemberAfresh) {
  // A long member leaves PositionCount high and the window full; the next
  // member in the same workspace reads spaces and takes no low bits.
  const StreamBuilder first = RandomStream(21, 4000);
  StreamBuilder second;
  second.Header(BalancedTree({'q', 256, 257}));
  second.Literal('q');
  second.Match(2, 3);
  second.End();
  auto workspace = std::make_unique<DecoderWorkspace>();
  std::vector<std::uint8_t> output(32768);
  for (const StreamBuilder* member : {&first, static_cast<const StreamBuilder*>(&second)}) {
    method11::PrepareDecoder(*workspace);
    std::vector<std::uint8_t> stream = member->Stream(), all;
    std::size_t position = 0;
    bool finished = false;
    while (!finished) {
      std::uint16_t in = static_cast<std::uint16_t>(std::min<std::size_t>(stream.size() - position, 32768));
      std::uint16_t out = 32768;
      finished = method11::DecodeBlock(stream.data() + position, in, output.data(), out, *workspace,
                                       position + in == stream.size());
      position += in;
      all.insert(all.end(), output.begin(), output.begin() + out);
    }
    EXPECT_EQ(all, member->Expected);
  }
}

// ---- round trips through the encoder -------------------------------------

// Text, tables of numbers, random stretches and runs, in pieces.
std::vector<std::uint8_t> MixedData(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"installer ", "archive ", "member ", "the ", "of ", "window ", "disk ",
                                       "demo\r\n", "copy ", "bytes ", "DEPLOY ", "and ", "0x1F40, "};
  std::mt19937 engine(seed);
  std::vector<std::uint8_t> data;
  while (data.size() < size) {
    const unsigned kind = engine() % 4;
    const std::size_t piece = 200 + engine() % 5000;
    for (std::size_t k = 0; k < piece; ++k) {
      switch (kind) {
        case 0:
          for (const char* c = kWords[engine() % 13]; *c != '\0'; ++c) data.push_back(static_cast<std::uint8_t>(*c));
          break;
        case 1: {
          const std::uint32_t v = static_cast<std::uint32_t>(k * 4 + (engine() % 3));
          for (int b = 0; b < 4; ++b) data.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
          break;
        }
        case 2:
          data.push_back(static_cast<std::uint8_t>(engine()));
          break;
        default:
          data.push_back(static_cast<std::uint8_t>(kind + k / 300));
          break;
      }
    }
  }
  data.resize(size);
  return data;
}

std::vector<std::uint8_t> RoundTrip(const std::vector<std::uint8_t>& data, const Division& division) {
  const std::vector<std::uint8_t> stream = method11_encoder::Encode(data);
  const DecodeResult r = RunFast(stream, division);
  EXPECT_TRUE(r.Finished);
  EXPECT_FALSE(r.Stuck);
  return r.Output;
}

TEST(Method11RoundTrip, TableOfInputs) {
  std::mt19937 engine(99);
  std::vector<std::uint8_t> random(200000);
  for (auto& b : random) b = static_cast<std::uint8_t>(engine());
  // Every byte value and runs of every length: more symbols than a tree can hold.
  std::vector<std::uint8_t> runs;
  for (unsigned length = 1; length <= 300; ++length) {
    for (unsigned k = 0; k < 6; ++k) runs.insert(runs.end(), length, static_cast<std::uint8_t>(engine()));
  }
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "Line " + std::to_string(i % 97) + ": the demo is installed on drive C.\r\n";
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Data;
    double LargestRatio;  // compressed size / original size
  } cases[] = {
      {"empty", {}, 100},
      {"one byte", {'x'}, 100},
      {"one space", {' '}, 100},
      {"three spaces (a match into the window)", Bytes("   "), 100},
      {"run of 100000 bytes", std::vector<std::uint8_t>(100000, 'a'), 0.01},
      {"run of zeros", std::vector<std::uint8_t>(70000, 0), 0.01},
      {"text", Bytes(text), 0.25},
      {"random bytes", random, 1.01},
      {"all bytes, runs of every length", runs, 0.06},  // with the lengths kept well chosen
      {"mixed, 3 MB", MixedData(3u << 20, 1), 0.6},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> stream = method11_encoder::Encode(c.Data);
    EXPECT_LE(static_cast<double>(stream.size()), 40 + c.LargestRatio * static_cast<double>(c.Data.size())) << c.Name;
    const DecodeResult r = RunFast(stream, testing_support::WholeBlocks());
    EXPECT_TRUE(r.Finished) << c.Name;
    EXPECT_EQ(r.Consumed, stream.size()) << c.Name << ": the end symbol is in the last byte";
    EXPECT_TRUE(r.Output == c.Data) << c.Name;
    if (c.Data.size() <= 300000) {
      EXPECT_TRUE(RoundTrip(c.Data, testing_support::Random(5, 777, 256, 5000)) == c.Data) << c.Name;
      EXPECT_TRUE(RunPlain(stream, testing_support::Random(6, 100, 256, 32768)).Output == c.Data) << c.Name;
    }
  }
}

TEST(Method11RoundTrip, RandomDivisionsOfMixedData) {
  for (std::uint32_t seed = 0; seed < 4; ++seed) {
    const std::vector<std::uint8_t> data = MixedData(150000 + seed * 50000, seed + 100);
    EXPECT_TRUE(RoundTrip(data, testing_support::Random(seed, 1 + seed * 500, 256, 256 + seed * 10000)) == data)
        << seed;
    EXPECT_TRUE(RoundTrip(data, testing_support::OneByteInput(256 + seed * 3000)) == data) << seed;
  }
}

TEST(Method11RoundTrip, RealFiles) {
  const auto path = testing_support::CorpusFile("STORED.ARC");
  if (!path) GTEST_SKIP() << "corpus absent";
  const auto members = testing_support::ReadArcMembers(testing_support::ReadFileBytes(*path));
  ASSERT_FALSE(members.empty());
  for (const auto& member : members) {
    ASSERT_EQ(member.Method, 2) << member.Name;
    ASSERT_EQ(testing_support::Crc16(member.Data), member.Crc) << member.Name;
    EXPECT_TRUE(RoundTrip(member.Data, testing_support::WholeBlocks()) == member.Data) << member.Name;
    EXPECT_TRUE(RoundTrip(member.Data, testing_support::Random(3, 9000, 256, 32768)) == member.Data) << member.Name;
  }
}

}  // namespace
