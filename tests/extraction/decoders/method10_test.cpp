// Method 10: the format's worked examples, hand-built streams for the two code
// formats and their switch, width growth, recycling and the run-length stage,
// divisions of input and room among calls, and damaged input.
#include "extraction/decoders/method10.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "extraction/decoders/method10_sweep.h"
#include "tests/common/decode_harness.h"
#include "tests/common/member_table.h"
#include "tests/common/worst_streams.h"
#include "tools/encoders/method10_encoder.h"

namespace {

using testing_support::Decode;
using testing_support::DecodeResult;
using testing_support::Division;
using Bytes = std::vector<std::uint8_t>;

DecodeResult Decode10(const Bytes& stream, const Division& division, std::size_t maxOutput = 1u << 28) {
  return Decode(method10::PrepareDecoder, method10::DecodeBlock, stream, division, maxOutput);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Repeat(const Bytes& piece, std::size_t times) {
  Bytes out;
  for (std::size_t k = 0; k < times; ++k) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// Writes codes of either format; the test says the width of every code.
struct CodeWriter {
  testing_support::BitWriterLsb Bits;
  void FlagLiteral(std::uint8_t byte) {
    Bits.Put(0, 1);     // flag 0
    Bits.Put(byte, 8);  // the literal
  }
  void FlagCode(std::uint32_t value, unsigned width) {
    Bits.Put(1, 1);          // flag 1
    Bits.Put(value, width);  // entry number, 0 = end code
  }
  void Raw(std::uint32_t raw, unsigned width) { Bits.Put(raw, width); }  // the other format
  Bytes Stream() const { return Bits.Bytes; }
};

// Flag-format width while `entries` entries exist: the bits needed for the
// highest entry number, at least 1.
unsigned FlagWidth(unsigned entries) {
  unsigned width = 1;
  while ((1u << width) <= entries) ++width;
  return width;
}

// Every division that the driver's contract allows must give the same bytes.
std::vector<std::pair<std::string, Division>> Divisions(std::uint32_t seed) {
  return {
      {"driver blocks", testing_support::WholeBlocks()},
      {"one input byte per call", testing_support::OneByteInput(kBlockSize)},
      {"one byte of room per call", testing_support::OneByteRoom()},
      {"one byte each", testing_support::OneByteInput(1)},
      {"random small", testing_support::Random(seed, 5, 1, 7)},
      {"random large", testing_support::Random(seed + 1, 20000, 1, 40000)},
  };
}

// Index of the first byte where the two differ (the shorter's size if one is
// a prefix of the other, `b.size()` when equal).
std::size_t FirstDifference(const Bytes& a, const Bytes& b) {
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  if (k == a.size() && k == b.size()) return b.size();
  return k;
}

void ExpectDecodesTo(const Bytes& stream, const Bytes& expected, std::uint32_t seed = 10) {
  for (const auto& [name, division] : Divisions(seed)) {
    SCOPED_TRACE(name);
    const DecodeResult result = Decode10(stream, division);
    EXPECT_TRUE(result.Finished);
    EXPECT_FALSE(result.Stuck);
    EXPECT_EQ(result.Output.size(), expected.size());
    EXPECT_EQ(FirstDifference(result.Output, expected), expected.size()) << "first differing byte";
  }
}

// The fast paths against the plain one, call by call: the processor's best
// copy of the fast loop (DecodeBlock) and each copy it can run, among them
// the one for any processor of the family.
void ExpectPathsAgree(const Bytes& stream, const std::string& name) {
  EXPECT_EQ(testing_support::FastAndPlainDifference(method10::PrepareDecoder, method10::DecodeBlock,
                                                    method10::DecodeBlockPlain, stream, 3000),
            "")
      << name;
  ASSERT_FALSE(method10::FastVariants().empty());
  EXPECT_STREQ(method10::FastVariants()[0].Name, "baseline");
  for (const FastVariant& variant : method10::FastVariants()) {
    EXPECT_EQ(testing_support::FastAndPlainDifference(method10::PrepareDecoder, variant.Decode,
                                                      method10::DecodeBlockPlain, stream, 3000),
              "")
        << name << ", the loop " << variant.Name;
  }
}

// ---------------------------------------------------------------------------
// The worked examples and the smallest streams.

struct Example {
  std::string Name;
  Bytes Stream;
  Bytes Expected;
};

std::vector<Example> WorkedExamples() {
  std::vector<Example> examples;
  // Literals A and B (flag 0 + 8 bits each), entry 1 (AB) with a 1-bit code,
  // entry 1 again with a 2-bit code, the end code (flag 1 + two 0 bits).
  examples.push_back({"ABABAB", {0x82, 0x08, 0xBD, 0x00}, Text("ABABAB")});
  examples.push_back({"01 is the end code", {0x01}, {}});
  examples.push_back({"no bytes at all", {}, {}});
  {
    CodeWriter w;
    w.FlagCode(1, 1);  // entry 1 while none exists
    w.FlagCode(0, 1);  // end
    examples.push_back({"first code names the empty dictionary", w.Stream(), {0xFF}});
  }
  {
    CodeWriter w;
    w.FlagLiteral(0x00);  // flag 0 + eight 0 bits: the byte 0
    w.FlagCode(0, 1);     // flag 1 + a 0 bit: end
    examples.push_back({"flag 0 and zero bits is the byte 0", w.Stream(), {0x00}});
  }
  {
    CodeWriter w;
    w.FlagLiteral('x');
    w.FlagLiteral('y');
    w.FlagLiteral('z');  // two entries now: width 2
    w.FlagCode(0, 2);    // end
    w.FlagLiteral('w');  // after the end: ignored
    examples.push_back({"end code at width 2, bytes after it ignored", w.Stream(), Text("xyz")});
  }
  {
    CodeWriter w;
    const Bytes stage1 = {'B', 0x90, 0x00, 0x90, 0x03};
    for (std::uint8_t b : stage1) w.FlagLiteral(b);
    w.FlagCode(0, FlagWidth(4));  // five codes made four entries
    examples.push_back({"escaped 0x90 is not the byte a run repeats", w.Stream(), {'B', 0x90, 'B', 'B'}});
  }
  {
    CodeWriter w;
    w.FlagLiteral('a');
    w.FlagLiteral('b');
    w.FlagLiteral('c');  // 27 bits so far
    w.Bits.Put(0, 1);    // flag 0 of a literal
    w.Bits.Put(0xF, 4);  // half of its bits; the stream ends with the fourth byte
    examples.push_back({"no end code: a partial last code is dropped", w.Stream(), Text("abc")});
  }
  return examples;
}

TEST(Method10Examples, DecodeAsTheFormatSaysUnderEveryDivision) {
  std::uint32_t seed = 1;
  for (const Example& example : WorkedExamples()) {
    SCOPED_TRACE(example.Name);
    ExpectDecodesTo(example.Stream, example.Expected, seed++);
  }
}

// The writer used for the hand-built streams gives the format's own bytes.
TEST(Method10Examples, CodeWriterWritesTheWorkedExample) {
  CodeWriter w;
  w.FlagLiteral('A');
  w.FlagLiteral('B');
  w.FlagCode(1, 1);
  w.FlagCode(1, 2);
  w.FlagCode(0, 2);
  EXPECT_EQ(w.Stream(), (Bytes{0x82, 0x08, 0xBD, 0x00}));
}

TEST(Method10Examples, EndCodeReportsAllInputConsumed) {
  const Bytes stream = {0x82, 0x08, 0xBD, 0x00, 0x55, 0x66};  // two bytes after the end code
  auto workspace = std::make_unique<DecoderWorkspace>();
  method10::PrepareDecoder(*workspace);
  Bytes room(kBlockSize);
  std::uint16_t inCount = static_cast<std::uint16_t>(stream.size());
  std::uint16_t outCount = static_cast<std::uint16_t>(room.size());
  EXPECT_TRUE(method10::DecodeBlock(stream.data(), inCount, room.data(), outCount, *workspace, false));
  EXPECT_EQ(inCount, stream.size());
  EXPECT_EQ(Bytes(room.begin(), room.begin() + outCount), Text("ABABAB"));
}

// A byte of which only some bits are used is not reported consumed; it is
// passed again by the next call.
TEST(Method10Examples, PartlyUsedByteIsNotConsumed) {
  const Bytes stream = {0x82, 0x08, 0xBD, 0x00};
  auto workspace = std::make_unique<DecoderWorkspace>();
  method10::PrepareDecoder(*workspace);
  std::uint8_t room[1];
  std::uint16_t inCount = 4;
  std::uint16_t outCount = 1;
  // Room for the first literal only: A's code ends in bit 0 of the second byte.
  EXPECT_FALSE(method10::DecodeBlock(stream.data(), inCount, room, outCount, *workspace, true));
  EXPECT_EQ(outCount, 1);
  EXPECT_EQ(room[0], 'A');
  EXPECT_EQ(inCount, 1);
  Bytes rest(kBlockSize);
  inCount = 3;
  outCount = static_cast<std::uint16_t>(rest.size());
  EXPECT_TRUE(method10::DecodeBlock(stream.data() + 1, inCount, rest.data(), outCount, *workspace, true));
  EXPECT_EQ(Bytes(rest.begin(), rest.begin() + outCount), Text("BABAB"));
}

// ---------------------------------------------------------------------------
// The run-length stage. Each stage-1 byte is sent as a literal of its own, so
// a marker and its count always lie in different strings.

TEST(Method10RunLength, MarkerCountsAndEscapes) {
  struct Case {
    std::string Name;
    Bytes Stage1;
    Bytes Expected;
  };
  const std::vector<Case> cases = {
      {"count 1 writes no copy", {'Q', 0x90, 0x01}, {'Q'}},
      {"count 0 writes the marker byte", {'Q', 0x90, 0x00}, {'Q', 0x90}},
      {"count 2 writes one copy", {'Q', 0x90, 0x02}, {'Q', 'Q'}},
      {"count 255 writes 254 copies", {'Q', 0x90, 0xFF}, Bytes(255, 'Q')},
      {"a second marker repeats the same byte", {'Q', 0x90, 0x05, 0x90, 0x03}, Bytes(7, 'Q')},
      {"escapes between runs keep the repeated byte",
       {'Q', 0x90, 0x00, 'R', 0x90, 0x00, 0x90, 0x02},
       {'Q', 0x90, 'R', 0x90, 'R'}},
      {"a marker as the last byte is dropped", {'Q', 0x90}, {'Q'}},
      {"a count may itself be 0x90", {'Q', 0x90, 0x90}, Bytes(0x90, 'Q')},
      // Choice: every member starts with LastByte 0.
      {"a run before any byte repeats 0", {0x90, 0x03}, {0x00, 0x00}},
  };
  std::uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CodeWriter w;
    for (std::uint8_t b : c.Stage1) w.FlagLiteral(b);
    w.FlagCode(0, FlagWidth(static_cast<unsigned>(c.Stage1.size()) - 1));
    ExpectDecodesTo(w.Stream(), c.Expected, seed++);
  }
}

// Markers and counts inside dictionary strings, and a marker that ends one
// string with its count at the start of the next.
TEST(Method10RunLength, MarkerAndCountAcrossStrings) {
  CodeWriter w;
  w.FlagLiteral('Z');            // Z
  w.FlagLiteral(0x90);           // entry 1 = Z 90
  w.FlagLiteral(0x04);           // entry 2 = 90 04; Z three more times
  w.FlagCode(2, FlagWidth(2));   // 90 04 again: three more; entry 3 = 04 90
  w.FlagCode(1, FlagWidth(3));   // Z, then a marker that waits; entry 4 = 90 04 Z
  w.FlagLiteral(0x02);           // its count: one more Z; entry 5 = Z 90 02
  w.FlagCode(0, FlagWidth(5));   // end
  ExpectDecodesTo(w.Stream(), Bytes(9, 'Z'));
}

TEST(Method10RunLength, LastByteDoesNotPassFromOneMemberToTheNext) {
  auto workspace = std::make_unique<DecoderWorkspace>();
  Bytes room(kBlockSize);
  auto decodeMember = [&](const Bytes& stream) {
    method10::PrepareDecoder(*workspace);
    std::uint16_t inCount = static_cast<std::uint16_t>(stream.size());
    std::uint16_t outCount = static_cast<std::uint16_t>(room.size());
    EXPECT_TRUE(method10::DecodeBlock(stream.data(), inCount, room.data(), outCount, *workspace, true));
    return Bytes(room.begin(), room.begin() + outCount);
  };
  CodeWriter first;
  first.FlagLiteral('K');  // leaves LastByte K
  first.FlagCode(0, 1);
  CodeWriter second;
  second.FlagLiteral(0x90);  // a run before any ordinary byte
  second.FlagLiteral(0x04);
  second.FlagCode(0, 1);
  EXPECT_EQ(decodeMember(first.Stream()), Text("K"));
  EXPECT_EQ(decodeMember(second.Stream()), Bytes(3, 0x00));
}

// ---------------------------------------------------------------------------
// The two code formats and the switch on the window of the last 500 codes.

// Literals A and B (entry 1 = AB), then `count` codes of entry 1 in the flag
// format. The codes after the first are: B (a literal), then `count`
// dictionary codes. Returns the bytes they decode to.
Bytes StartWithDictionaryCodes(CodeWriter& w, unsigned count) {
  w.FlagLiteral('A');
  w.FlagLiteral('B');
  for (unsigned k = 1; k <= count; ++k) w.FlagCode(1, FlagWidth(k));  // k entries exist
  return Join({Text("AB"), Repeat(Text("AB"), count)});
}

TEST(Method10Formats, FlagFormatStaysWith374DictionaryCodesInTheWindow) {
  CodeWriter w;
  const Bytes start = StartWithDictionaryCodes(w, 374);  // 375 entries now
  w.FlagLiteral('C');                                   // still flag 0 + 8 bits
  w.FlagCode(0, FlagWidth(376));                        // end, still flag 1 + bits
  ExpectDecodesTo(w.Stream(), Join({start, Text("C")}));
}

TEST(Method10Formats, OtherFormatFrom375DictionaryCodes) {
  CodeWriter w;
  const Bytes start = StartWithDictionaryCodes(w, 375);
  // The update of the 375th dictionary code switched the format: CodeLimit
  // became 2^9 - 256, and the entry it made (376 >= 256) widened codes to 10.
  w.Raw(0, 10);             // raw 0: the byte 0xFF
  w.Raw(255, 10);           // raw 255: the byte 0
  w.Raw(256 + 1, 10);       // entry 1: AB
  w.Raw(256 + 700, 10);     // entry 700 does not exist yet: 0xFF
  w.Raw(256, 10);           // end
  ExpectDecodesTo(w.Stream(), Join({start, {0xFF, 0x00}, Text("AB"), {0xFF}}));
}

TEST(Method10Formats, OtherFormatWidensAt2PowBitsMinus256) {
  CodeWriter w;
  const Bytes start = StartWithDictionaryCodes(w, 375);  // 376 entries, width 10
  // 10 bits reach entry 1023 - 256 = 767: the width grows when the 768th entry is made.
  for (unsigned k = 0; k < 392; ++k) w.Raw(256 + 1, 10);  // entries 377..768
  // Entries made by codes of entry 1 after a code of entry 1 are AB + A.
  w.Raw(256 + 767, 11);
  w.Raw(256, 11);  // end
  ExpectDecodesTo(w.Stream(), Join({start, Repeat(Text("AB"), 392), Text("ABA")}));
}

TEST(Method10Formats, BackToFlagFormatBelow375KeepsTheWidth) {
  CodeWriter w;
  const Bytes start = StartWithDictionaryCodes(w, 375);  // window: B, then 375 ones
  Bytes literals;
  // Window positions 376..499 take 124 literals, position 0 (the literal B)
  // the 125th; the 126th replaces a dictionary code: 374 < 375.
  for (unsigned k = 0; k < 126; ++k) {
    const std::uint8_t byte = static_cast<std::uint8_t>('a' + k % 26);
    w.Raw(255u - byte, 10);
    literals.push_back(byte);
  }
  // Flag format again, still 10 bits wide although 502 entries need only 9.
  w.FlagLiteral('Z');
  w.FlagCode(1, 10);
  w.FlagCode(0, 10);
  ExpectDecodesTo(w.Stream(), Join({start, literals, Text("ZAB")}));
}

// ---------------------------------------------------------------------------
// A full dictionary and its recycling sweep.

// a, b, c, entry 2 (bc, now counter 4), then literals until 7935 entries
// exist (all with counter 2). Returns the decoded bytes; `last` is the last literal.
Bytes FillDictionary(CodeWriter& w, std::uint8_t& last) {
  Bytes out = Text("abcbc");
  w.FlagLiteral('a');
  w.FlagLiteral('b');
  w.FlagLiteral('c');
  w.FlagCode(2, FlagWidth(2));
  for (unsigned entries = 3; entries < 7935; ++entries) {
    last = static_cast<std::uint8_t>('d' + entries % 20);
    w.FlagLiteral(last);
    out.push_back(last);
  }
  return out;
}

TEST(Method10Recycling, SweepSparesRecentlyUsedEntriesAndWidthStays13) {
  CodeWriter w;
  std::uint8_t q = 0;
  const Bytes start = FillDictionary(w, q);
  // The first sweep visits every entry from 2 on: entry 2 (counter 4) is
  // passed over for entry 3 (counter 2). Entry 3 becomes q X.
  w.FlagLiteral('X');
  w.FlagCode(3, 13);
  // Second sweep from entry 2: counters 3, 4 (entry 3 was just used), then
  // entry 4 at 1 reaches 0 and is taken: entry 4 becomes X q (the previous
  // code and the first byte of the current one).
  w.FlagCode(4, 13);
  // Third sweep from entry 5, at 1: entry 5 becomes (entry 3) X.
  w.FlagCode(5, 13);
  w.FlagCode(1, 13);  // entry 1 (ab) was never recycled
  w.FlagCode(0, 13);  // end
  ExpectDecodesTo(w.Stream(), Join({start, Text("X"), {q, 'X'}, {'X', q}, {q, 'X', 'X'}, Text("ab")}));
}

TEST(Method10Recycling, CodesAboveTheFullDictionaryAreFF) {
  CodeWriter w;
  std::uint8_t q = 0;
  const Bytes start = FillDictionary(w, q);
  w.FlagCode(8191, 13);  // 13 bits reach past entry 7935
  w.FlagCode(0, 13);
  ExpectDecodesTo(w.Stream(), Join({start, {0xFF}}));
}

// A code above 7935 that becomes a prefix: its entry's string begins with
// 0xFF, the byte such a code stands for. The first sweep after the fill
// takes entry 3 (entry 2 was used: counter 4) and leaves every other
// counter at 1, entry 2 at 3 and entry 3 at 2; the second, from entry 2,
// takes entry 4, the first to reach 0, for the pair (8191, 'Z'). Codes
// after it keep the fast loop's form for a full dictionary busy, which
// needs 8 bytes of input ahead.
TEST(Method10Recycling, CodeAboveTheFullDictionaryAsAPrefixIsFF) {
  CodeWriter w;
  std::uint8_t q = 0;
  const Bytes start = FillDictionary(w, q);
  w.FlagCode(8191, 13);  // FF; entry 3 = q FF
  w.FlagLiteral('Z');    // entry 4 = (8191) Z
  Bytes expected = Join({start, {0xFF}, Text("Z")});
  for (int k = 0; k < 6; ++k) {
    w.FlagCode(4, 13);  // FF Z, made again and again from the sweep's picks
    expected.insert(expected.end(), {0xFF, 'Z'});
    w.FlagLiteral('y');
    expected.push_back('y');
  }
  w.FlagCode(0, 13);
  ExpectDecodesTo(w.Stream(), expected);
  ExpectPathsAgree(w.Stream(), "a code above 7935 as a prefix");
}

// A valid stream in which the sweep recycles an ancestor of the previous
// code: every code from the third on names the entry made two codes before,
// so entry k extends entry k - 2 and every entry has been used (counter 4)
// when the dictionary fills. The first sweep then goes all the way round and
// takes entry 2, the root of the even chain, which is an ancestor of the
// previous code 7934: entry 2 now extends 7934, a cycle of the even entries.
// All codes after the second name entries, so from the 375th of them on the
// stream is in the other format.
struct EvenCycle {
  CodeWriter Writer;
  Bytes Output;  // what the codes written so far decode to
};

// Width in the other format while `entries` entries exist, once the switch
// has widened it: the bits that reach entry number + 256.
unsigned OtherWidth(unsigned entries) { return FlagWidth(entries + 256); }

EvenCycle StreamWithEvenCycle() {
  EvenCycle c;
  std::vector<Bytes> strings(7936);  // strings[e]: the string of entry e
  c.Writer.FlagLiteral('x');
  c.Writer.FlagLiteral('y');
  c.Output = Text("xy");
  strings[1] = Text("xy");
  Bytes previous = Text("y");  // string of the previous code
  for (unsigned j = 3; j <= 7937; ++j) {
    const unsigned named = j - 2;  // the entry made two codes before
    const unsigned entries = std::min(j - 2, 7935u);
    if (j - 2 <= 375) {
      c.Writer.FlagCode(named, FlagWidth(entries));
    } else {
      c.Writer.Raw(named + 256, OtherWidth(entries));
    }
    const Bytes current = strings[named];
    c.Output.insert(c.Output.end(), current.begin(), current.end());
    if (j - 1 <= 7935) {  // the entry this code makes: previous string + first byte
      strings[j - 1] = previous;
      strings[j - 1].push_back(current[0]);
    }
    previous = current;
  }
  return c;
}

TEST(Method10Recycling, ValidStreamMayHoldACycleThatNoCodeNames) {
  EvenCycle c = StreamWithEvenCycle();
  c.Writer.Raw(255 - 'Z', 13);  // the second sweep takes entry 2 again
  c.Writer.Raw(256, 13);        // end
  const Bytes expected = Join({c.Output, Text("Z")});
  const std::vector<std::pair<std::string, Division>> divisions = {
      {"driver blocks", testing_support::WholeBlocks()},
      {"one input byte per call", testing_support::OneByteInput(kBlockSize)},
      {"random", testing_support::Random(7, 20000, 1, 40000)},
  };
  for (const auto& [name, division] : divisions) {
    SCOPED_TRACE(name);
    const DecodeResult result = Decode10(c.Writer.Stream(), division);
    EXPECT_TRUE(result.Finished);
    EXPECT_EQ(result.Output.size(), expected.size());
    EXPECT_TRUE(result.Output == expected);
  }
}

TEST(Method10Recycling, CodeNamingTheCycleStopsTheMember) {
  EvenCycle c = StreamWithEvenCycle();
  c.Writer.Raw(256 + 4, 13);    // 4 -> 2 -> 7934 -> ... -> 4
  c.Writer.Raw(255 - 'Z', 13);  // never reached
  c.Writer.Raw(256, 13);
  const std::vector<std::pair<std::string, Division>> divisions = {
      {"driver blocks", testing_support::WholeBlocks()},
      {"random", testing_support::Random(8, 3, 100, 40000)},
  };
  for (const auto& [name, division] : divisions) {
    SCOPED_TRACE(name);
    const DecodeResult result = Decode10(c.Writer.Stream(), division);
    EXPECT_TRUE(result.Finished);
    EXPECT_EQ(result.Output.size(), c.Output.size());
    EXPECT_TRUE(result.Output == c.Output);
  }
}

// ---------------------------------------------------------------------------
// Round trips through the encoder.

// Words of a small vocabulary with punctuation and line ends.
Bytes GeneratedText(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"the", "install", "disk", "demo", "drive", "of", "a", "directory",
                                       "press", "any", "key", "to", "continue", "file", "bytes", "remaining"};
  std::mt19937 engine(seed);
  Bytes out;
  while (out.size() < size) {
    const std::string word = kWords[engine() % 16];
    out.insert(out.end(), word.begin(), word.end());
    out.push_back(engine() % 9 == 0 ? '\r' : ' ');
    if (out.back() == '\r') out.push_back('\n');
  }
  out.resize(size);
  return out;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(engine());
  return out;
}

// Pieces of text, random bytes, runs of every length (0x90 among them),
// 0x90-heavy bytes and counting binary records, in random order.
Bytes MixedData(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  Bytes out;
  while (out.size() < size) {
    const std::size_t piece = 1 + engine() % 40000;
    switch (engine() % 5) {
      case 0: {
        const Bytes text = GeneratedText(piece, static_cast<std::uint32_t>(engine()));
        out.insert(out.end(), text.begin(), text.end());
        break;
      }
      case 1: {
        const Bytes noise = RandomBytes(piece, static_cast<std::uint32_t>(engine()));
        out.insert(out.end(), noise.begin(), noise.end());
        break;
      }
      case 2:
        for (int k = 0; k < 20; ++k) {
          const std::uint8_t byte = engine() % 4 == 0 ? 0x90 : static_cast<std::uint8_t>(engine());
          out.insert(out.end(), 1 + engine() % 700, byte);
        }
        break;
      case 3:
        for (std::size_t k = 0; k < piece; ++k) {
          out.push_back(engine() % 3 == 0 ? 0x90 : static_cast<std::uint8_t>('a' + engine() % 3));
        }
        break;
      default:
        for (std::uint32_t k = 0; k < piece / 4; ++k) {
          const std::uint32_t value = k * 3 + 0x9000;
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
        }
        break;
    }
  }
  out.resize(size);
  return out;
}

Bytes Concatenated(const std::vector<testing_support::ArchiveMember>& members) {
  Bytes out;
  for (const auto& member : members) out.insert(out.end(), member.Data.begin(), member.Data.end());
  return out;
}

struct RoundTrip {
  std::string Name;
  Bytes Data;
};

std::vector<RoundTrip> RoundTripInputs() {
  std::vector<RoundTrip> inputs = {
      {"empty", {}},
      {"one byte", {'A'}},
      {"one 0x90", {0x90}},
      {"a few bytes", Text("ABABAB")},
      {"runs of 3, 4, 255, 256, 257 and 600", Join({Bytes(3, 'a'), Bytes(4, 'b'), Bytes(255, 'c'),
                                                     Bytes(256, 'd'), Bytes(257, 'e'), Bytes(600, 'f')})},
      {"runs of 0x90", Join({Bytes(1000, 0x90), Text("x"), Bytes(3, 0x90)})},
      {"0x90 after runs", Join({Bytes(10, 'q'), {0x90}, Bytes(10, 'q'), {0x90, 0x00, 0x90}})},
      {"0x90-heavy", Join({Repeat({0x90, 0x90, 0x00, 0x90, 0x01, 0x90, 0x02}, 3000), RandomBytes(5000, 3)})},
      {"one long run", Bytes(1 << 20, 0x00)},
      {"text", GeneratedText(200000, 4)},
      {"random bytes", RandomBytes(300000, 5)},
      {"every byte value repeated", Repeat(
                                        [] {
                                          Bytes all(256);
                                          for (int k = 0; k < 256; ++k) all[k] = static_cast<std::uint8_t>(k);
                                          return all;
                                        }(),
                                        400)},
      {"mixed data, 3 MB", MixedData(3 << 20, 6)},
  };
  return inputs;
}

TEST(Method10RoundTrip, EncoderOutputDecodesToTheInput) {
  for (const RoundTrip& input : RoundTripInputs()) {
    SCOPED_TRACE(input.Name);
    const Bytes stream = method10_encoder::Encode(input.Data);
    const DecodeResult result = Decode10(stream, testing_support::WholeBlocks());
    EXPECT_TRUE(result.Finished);
    EXPECT_FALSE(result.Stuck);
    EXPECT_EQ(result.Consumed, stream.size());
    EXPECT_EQ(result.Output.size(), input.Data.size());
    EXPECT_TRUE(result.Output == input.Data);
  }
}

// The real files of the stored archive, one by one and concatenated.
TEST(Method10RoundTrip, CorpusFilesDecodeToThemselves) {
  const auto path = testing_support::CorpusFile("STORED.ARC");
  if (!path) GTEST_SKIP() << "corpus absent";
  const auto members = testing_support::ReadArcMembers(testing_support::ReadFileBytes(*path));
  ASSERT_EQ(members.size(), 3u);
  std::vector<RoundTrip> inputs;
  for (const auto& member : members) inputs.push_back({member.Name, member.Data});
  inputs.push_back({"all three", Concatenated(members)});
  for (const RoundTrip& input : inputs) {
    SCOPED_TRACE(input.Name);
    const DecodeResult result = Decode10(method10_encoder::Encode(input.Data), testing_support::WholeBlocks());
    EXPECT_TRUE(result.Finished);
    EXPECT_TRUE(result.Output == input.Data);
  }
}

// The encoder's streams reach every feature of the format, so the round
// trips above test them all.
TEST(Method10RoundTrip, MixedDataExercisesEveryFeature) {
  method10_encoder::EncodeStats stats;
  method10_encoder::Encode(MixedData(3 << 20, 6), stats);
  EXPECT_GT(stats.Runs, 0u);
  EXPECT_GT(stats.RepeatedRuns, 0u);
  EXPECT_GT(stats.Escapes, 0u);
  EXPECT_GT(stats.FlagFormatCodes, 0u);
  EXPECT_GT(stats.OtherFormatCodes, 0u);
  EXPECT_GE(stats.FormatSwitches, 4u);
  EXPECT_EQ(stats.MaxCodeBits, 13u);
  EXPECT_GT(stats.RecycledEntries, 10000u);
}

TEST(Method10RoundTrip, RunLengthStageOfTheEncoder) {
  struct Case {
    std::string Name;
    Bytes Data;
    Bytes Stage1;
  };
  const std::vector<Case> cases = {
      {"three stay as they are", Bytes(3, 'a'), Bytes(3, 'a')},
      {"four are a run", Bytes(4, 'a'), {'a', 0x90, 4}},
      {"255 in one group", Bytes(255, 'a'), {'a', 0x90, 255}},
      {"256: one copy left over", Bytes(256, 'a'), {'a', 0x90, 255, 'a'}},
      {"259: a repeated group", Bytes(259, 'a'), {'a', 0x90, 255, 0x90, 5}},
      {"every 0x90 escaped", Bytes(3, 0x90), {0x90, 0, 0x90, 0, 0x90, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(method10_encoder::RunLengthStage(c.Data), c.Stage1);
    EXPECT_TRUE(Decode10(method10_encoder::Encode(c.Data), testing_support::WholeBlocks()).Output == c.Data);
  }
}

// Stage-1 bytes given to the dictionary stage directly: the decoder's
// run-length stage expands them, including runs the encoder never writes.
TEST(Method10RoundTrip, Stage1BytesThroughTheDictionaryStage) {
  const Bytes stage1 = Join({{'B', 0x90, 0x00, 0x90, 0x03}, Repeat({'B', 0x90, 0x00, 0x90, 0x03}, 50)});
  const Bytes expected = Repeat({'B', 0x90, 'B', 'B'}, 51);
  ExpectDecodesTo(method10_encoder::EncodeStage1(stage1), expected);
}

// Encoder streams of every kind, cut into calls everywhere.
TEST(Method10Divisions, EncoderStreamsDecodeTheSameUnderEveryDivision) {
  const std::vector<RoundTrip> inputs = {
      {"text", GeneratedText(60000, 11)},
      {"0x90-heavy", Join({Repeat({0x90, 0x90, 0x00, 0x41, 0x41, 0x41, 0x41, 0x41}, 2000)})},
      {"long runs", Join({Bytes(5000, 'r'), Bytes(70000, 0x00), Bytes(300, 0x90)})},
      {"mixed data that recycles", MixedData(400000, 12)},
  };
  std::uint32_t seed = 300;
  for (const RoundTrip& input : inputs) {
    SCOPED_TRACE(input.Name);
    method10_encoder::EncodeStats stats;
    const Bytes stream = method10_encoder::Encode(input.Data, stats);
    if (input.Name == "mixed data that recycles") {
      ASSERT_GT(stats.RecycledEntries, 0u);
      ASSERT_GT(stats.FormatSwitches, 0u);
    }
    ExpectDecodesTo(stream, input.Data, seed++);
  }
}

// ---------------------------------------------------------------------------
// Damaged streams.

// Codes above HighestCode become prefixes of later entries. Choice: a chain
// that meets an entry not made yet ends there with 0xFF; once the entry is
// made, the chain follows it.
TEST(Method10Damaged, PrefixNamingAnEntryNotYetMadeIsFF) {
  CodeWriter w;
  for (char c : std::string("abcde")) w.FlagLiteral(static_cast<std::uint8_t>(c));  // 4 entries
  w.FlagCode(7, 3);   // entry 7 does not exist: FF; entry 5 = e FF
  w.FlagLiteral('x'); // entry 6 = (7) x
  w.FlagCode(6, 3);   // 7 still missing: FF x; entry 7 = x FF
  w.FlagCode(6, 3);   // now x FF x; entry 8 = (6) x
  w.FlagCode(0, 4);   // end
  ExpectDecodesTo(w.Stream(), Join({Text("abcde"), {0xFF}, Text("x"), {0xFF, 'x'}, {'x', 0xFF, 'x'}}));
}

TEST(Method10Damaged, CycleInPrefixChainsStopsTheMember) {
  CodeWriter w;
  for (char c : std::string("abcde")) w.FlagLiteral(static_cast<std::uint8_t>(c));  // 4 entries
  w.FlagCode(7, 3);    // FF; entry 5 = e FF
  w.FlagCode(6, 3);    // FF; entry 6 = (7) FF
  w.FlagLiteral('y');  // entry 7 = (6) y: 7 -> 6 -> 7 is a cycle
  w.FlagCode(7, 3);    // names the cycle: the member stops here
  w.FlagLiteral('z');
  w.FlagCode(0, 4);
  ExpectDecodesTo(w.Stream(), Join({Text("abcde"), {0xFF, 0xFF}, Text("y")}));
}

// Silent runs: a run marker whose count is 1 writes nothing, and no encoder
// writes one, so a string of them costs a walk down its chain for no byte.
// A member may hold one for every byte that it has written and 256 more;
// the next ends it where it stands. Each case goes in both ways: every
// stage-1 byte a literal of its own (marker and count in different
// strings), and through the encoder's dictionary stage (long strings of
// pairs, a count at the start of a string).
TEST(Method10Damaged, SilentRunsBeyondTheBytesWrittenEndTheMember) {
  struct Case {
    std::string Name;
    Bytes Stage1;
    Bytes Expected;
  };
  const Bytes silent = {0x90, 0x01};
  const std::vector<Case> cases = {
      {"257 after a byte", Join({Text("A"), Repeat(silent, 257), Text("BC")}), Text("ABC")},
      {"258 after a byte end the member", Join({Text("A"), Repeat(silent, 258), Text("BC")}), Text("A")},
      {"256 before any byte", Join({Repeat(silent, 256), Text("QR")}), Text("QR")},
      {"257 before any byte", Join({Repeat(silent, 257), Text("QR")}), {}},
      {"every byte written allows one more",
       Join({Text("ABCD"), Repeat(silent, 260), Text("E"), silent, Text("F"), silent, silent, Text("G")}),
       Text("ABCDEF")},
      {"runs written count as bytes", Join({Text("Z"), {0x90, 0x05}, Repeat(silent, 261), Text("Y")}),
       Join({Bytes(5, 'Z'), Text("Y")})},
      {"one beside every byte", Repeat({'X', 0x90, 0x01}, 3000), Bytes(3000, 'X')},
  };
  std::uint32_t seed = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CodeWriter literals;
    for (std::uint8_t b : c.Stage1) literals.FlagLiteral(b);
    literals.FlagCode(0, FlagWidth(static_cast<unsigned>(c.Stage1.size()) - 1));
    const Bytes dictionary = method10_encoder::EncodeStage1(c.Stage1);
    for (const Bytes& stream : {literals.Stream(), dictionary}) {
      ExpectDecodesTo(stream, c.Expected, seed++);
      ExpectPathsAgree(stream, c.Name);
    }
  }
}

// Through the extraction core, as an archive's member: the member ends
// where the silent runs go past what it may hold, with what it wrote so
// far, and its checksum is not the one of the data it would give (the
// comparison after it then warns of the mismatch).
TEST(Method10Damaged, SilentRunsEndTheMemberBeforeItsChecksumMatches) {
  const Bytes silent = {0x90, 0x01};
  struct Case {
    Bytes Stage1;
    std::size_t Written;  // bytes 'A' before the member ends
  };
  const Case cases[] = {
      {Join({Text("A"), Repeat(silent, 300), Text("BC")}), 1},
      {Join({Repeat(Join({Text("A"), silent, silent}), 200), Repeat(silent, 300), Text("BC")}), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Written);
    const Bytes whole = Join({Bytes(c.Written, 'A'), Text("BC")});  // what the data would give
    const testing_support::CoreRun run = testing_support::DecodeThroughCore(
        10, method10_encoder::EncodeStage1(c.Stage1), static_cast<std::uint32_t>(whole.size()),
        MemberChecksum::Crc16Arc);
    EXPECT_EQ(run.Outcome.End, MemberEnd::Finished);
    EXPECT_EQ(run.Output, Bytes(c.Written, 'A'));
    EXPECT_EQ(run.Outcome.Checksum, testing_support::Crc16(run.Output));
    EXPECT_NE(run.Outcome.Checksum, testing_support::Crc16(whole));
  }
}

// The costliest streams of the benchmarks, at full size: the member that
// would walk millions of silent runs ends after 256 of them, the others
// decode to what they hold.
TEST(Method10Damaged, WorstStreamsEndWithTheirResults) {
  struct Case {
    std::string Name;
    Bytes Stream;
    Bytes Expected;
  };
  const std::vector<Case> cases = {
      {"silent runs alone", worst_streams::Method10MarkerPairs(std::size_t{4} << 20, 1), {}},
      {"escaped markers", worst_streams::Method10MarkerPairs(std::size_t{4} << 20, 0), Bytes(std::size_t{4} << 20, 0x90)},
      {"a silent run beside every byte", worst_streams::Method10SilentRunsBesideBytes(std::size_t{4} << 20),
       Bytes(std::size_t{4} << 20, 'X')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const DecodeResult result = Decode10(c.Stream, testing_support::WholeBlocks());
    EXPECT_TRUE(result.Finished);
    EXPECT_FALSE(result.Stuck);
    EXPECT_EQ(result.Output.size(), c.Expected.size());
    EXPECT_TRUE(result.Output == c.Expected);
  }
  const Case& silent = cases.front();
  const Bytes start(silent.Stream.begin(), silent.Stream.begin() + 600);
  ExpectPathsAgree(start, "the start of the silent runs");
}

// Long streams of random codes without an end code: about 60% dictionary
// codes (so the flag format stays), many of them above HighestCode, so that
// prefixes name missing entries, cycles form, and the dictionary fills and
// recycles.
TEST(Method10Damaged, RandomCodesNeverHangOrDependOnDivision) {
  std::mt19937 engine(4242);
  for (int round = 0; round < 12; ++round) {
    CodeWriter w;
    const unsigned codes = round < 6 ? 3000 : 16000;
    w.FlagLiteral(static_cast<std::uint8_t>(engine()));
    for (unsigned entries = 0; entries + 1 < codes; ++entries) {
      const unsigned width = FlagWidth(std::min(entries, 7935u));
      if (engine() % 10 < 6) {
        // Mostly entries that exist; some that do not yet.
        const unsigned highest = std::max(1u, std::min(entries, 7935u));
        const unsigned value = engine() % 8 == 0 ? static_cast<unsigned>(engine() % (1u << width))
                                                 : 1 + static_cast<unsigned>(engine() % highest);
        w.FlagCode(value == 0 ? 1 : value, width);
      } else {
        w.FlagLiteral(static_cast<std::uint8_t>(engine()));
      }
    }
    SCOPED_TRACE(round);
    const DecodeResult whole = Decode10(w.Stream(), testing_support::WholeBlocks());
    ASSERT_TRUE(whole.Finished);
    ASSERT_FALSE(whole.Stuck);
    const DecodeResult pieces = Decode10(w.Stream(), testing_support::Random(round, 9, 1, 300));
    ASSERT_TRUE(pieces.Finished);
    ASSERT_FALSE(pieces.Stuck);
    ASSERT_EQ(pieces.Output, whole.Output);
  }
}

// Encoder streams with bits flipped or cut short: wrong bytes, never a crash,
// a hang or output that depends on the division.
TEST(Method10Damaged, DamagedEncoderStreamsFinishTheSameUnderAnyDivision) {
  const Bytes stream = method10_encoder::Encode(MixedData(200000, 21));
  std::mt19937 engine(22);
  for (int round = 0; round < 40; ++round) {
    Bytes damaged = stream;
    if (round % 4 == 3) {
      damaged.resize(engine() % damaged.size());
    } else {
      for (int flips = 1 + round % 3; flips > 0; --flips) {
        damaged[engine() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (engine() % 8));
      }
    }
    SCOPED_TRACE(round);
    const DecodeResult whole = Decode10(damaged, testing_support::WholeBlocks());
    ASSERT_TRUE(whole.Finished);
    ASSERT_FALSE(whole.Stuck);
    const DecodeResult pieces = Decode10(damaged, testing_support::Random(round, 300, 1, 3000));
    ASSERT_TRUE(pieces.Finished);
    ASSERT_FALSE(pieces.Stuck);
    ASSERT_TRUE(pieces.Output == whole.Output);
  }
}

TEST(Method10Damaged, RandomStreamsFinishAndDoNotDependOnDivision) {
  std::mt19937 engine(1010);
  for (int round = 0; round < 300; ++round) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, round < 250 ? 600 : 20000)(engine);
    Bytes stream(size);
    for (auto& b : stream) b = static_cast<std::uint8_t>(engine());
    if (round % 3 == 0) {
      for (auto& b : stream) b |= 0x11;  // many flag-1 codes: dictionary codes, the other format
    }
    SCOPED_TRACE(round);
    const DecodeResult whole = Decode10(stream, testing_support::WholeBlocks());
    ASSERT_TRUE(whole.Finished);
    ASSERT_FALSE(whole.Stuck);
    const DecodeResult pieces = Decode10(stream, testing_support::Random(round, 9, 1, 50));
    ASSERT_TRUE(pieces.Finished);
    ASSERT_FALSE(pieces.Stuck);
    ASSERT_EQ(pieces.Output, whole.Output);
  }
}

// ---------------------------------------------------------------------------
// The fast paths (stored lengths, the fast loop, the sweep eight counters at
// a time) against the plain ones, call by call.

// Codes of both formats once the dictionary is full: the literals that
// fill it, then random codes, phases with more and with fewer dictionary
// codes so that the format switches now and then (the writer keeps the
// window as the decoder does), entries named at random (whose chains run
// through recycled entries, so that stored lengths go stale) and in the
// flag format now and then a code above 7935.
Bytes RandomCodesOverAFullDictionary(std::uint32_t seed, unsigned codes) {
  std::mt19937 engine(seed);
  CodeWriter w;
  std::vector<std::uint8_t> window(500, 0);
  unsigned position = 0;
  unsigned strings = 0;
  bool flagFormat = true;
  unsigned entries = 0;
  for (unsigned k = 0; k < codes; ++k) {
    const unsigned phase = (k / 3000) % 3;  // dictionary codes: 30%, 95%, 70% of them
    const unsigned percent = phase == 0 ? 30 : phase == 1 ? 95 : 70;
    const bool dictionary = entries >= 7935 && engine() % 100 < percent;
    if (dictionary) {
      const bool above = flagFormat && engine() % 20 == 0;
      const unsigned value = above ? 7936 + engine() % 256 : 1 + engine() % 7935;
      if (flagFormat) {
        w.FlagCode(value, 13);
      } else {
        w.Raw(value + 256, 13);
      }
    } else {
      const auto byte = static_cast<std::uint8_t>(engine() % 8 == 0 ? 0x90 : engine());
      if (entries < 7935) {
        w.FlagLiteral(byte);  // the flag format all through the fill
      } else if (flagFormat) {
        w.FlagLiteral(byte);
      } else {
        w.Raw(255u - byte, 13);
      }
    }
    if (k > 0) {  // the window of the codes after the first
      strings = strings - window[position] + (dictionary ? 1 : 0);
      window[position] = dictionary ? 1 : 0;
      position = (position + 1) % 500;
      flagFormat = strings < 375;
      entries = std::min(entries + 1, 7935u);
    }
  }
  return w.Stream();
}

// Stage-1 bytes (given to the dictionary stage directly) from a small
// alphabet with many markers and counts of every size, 0 among them: short
// strings that hold markers, or follow one, in a full dictionary.
Bytes MarkerHeavyStage1(std::uint32_t seed, std::size_t size) {
  std::mt19937 engine(seed);
  Bytes out;
  while (out.size() < size) {
    const unsigned pick = engine() % 10;
    if (pick < 2) {
      out.push_back(0x90);
      out.push_back(static_cast<std::uint8_t>(engine() % 3 == 0 ? 0 : engine() % 5 == 0 ? engine() : 1 + engine() % 6));
    } else if (pick < 3) {
      out.push_back(0x90);  // a marker whose count is whatever comes next
    } else {
      out.push_back(static_cast<std::uint8_t>("abcd\0\xff"[engine() % 6]));
    }
  }
  return out;
}

TEST(Method10Paths, FastAndPlainAgreeCallByCall) {
  ExpectPathsAgree(method10_encoder::Encode(MixedData(1 << 20, 31)), "mixed data that recycles");
  ExpectPathsAgree(method10_encoder::Encode(GeneratedText(100000, 32)), "text");
  ExpectPathsAgree(method10_encoder::Encode(Join({Bytes(70000, 0x00), Repeat({0x90, 'a', 0x90, 0x90, 'b'}, 3000)})),
                   "runs and markers");
  ExpectPathsAgree(StreamWithEvenCycle().Writer.Stream(), "strings of thousands of bytes, a cycle");
  for (std::uint32_t seed = 40; seed < 44; ++seed) {
    ExpectPathsAgree(RandomCodesOverAFullDictionary(seed, 30000), "random codes, seed " + std::to_string(seed));
    ExpectPathsAgree(method10_encoder::EncodeStage1(MarkerHeavyStage1(seed, 120000)),
                     "markers and counts, seed " + std::to_string(seed));
  }
  const Bytes good = method10_encoder::Encode(MixedData(200000, 33));
  std::mt19937 engine(34);
  for (int round = 0; round < 30; ++round) {
    Bytes stream = good;
    if (round % 2 == 0) {
      stream.resize(engine() % 4000);
      for (auto& b : stream) b = static_cast<std::uint8_t>(engine() | (round % 4 == 0 ? 0x11 : 0));
    } else {
      for (int flips = 1 + round % 4; flips > 0; --flips) {
        stream[engine() % stream.size()] ^= static_cast<std::uint8_t>(1u << (engine() % 8));
      }
    }
    ExpectPathsAgree(stream, "damaged " + std::to_string(round));
  }
}

// The sweeps several counters at a time against the sweep one at a time,
// from every kind of start: near the end of the table (the wrap), with
// counters 0 before the stop, with no 1 for many words, with no 1 at all (a
// full lap), with the stop at each of the next sixteen places.
TEST(Method10Paths, BothSweepsPickTheSameEntryAndLeaveTheSameCounters) {
  std::mt19937 engine(35);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> age(7936);
    const unsigned kind = round % 6;
    for (auto& a : age) {
      const unsigned pick = engine() % 100;
      if (kind == 0) a = static_cast<std::uint8_t>(2 + pick % 3);                      // no 1 and no 0: a full lap
      if (kind == 1) a = static_cast<std::uint8_t>(pick < 3 ? 1 : 2 + pick % 3);       // a 1 now and then
      if (kind == 2) a = static_cast<std::uint8_t>(pick < 10 ? pick % 2 : 2 + pick % 3);  // zeros and ones
      if (kind == 3) a = static_cast<std::uint8_t>(engine());                           // anything, 255 included
      if (kind == 4) a = static_cast<std::uint8_t>(pick < 1 ? 1 : 2 + pick % 250);      // long sweeps
      if (kind == 5) a = static_cast<std::uint8_t>(2 + pick % 3);
    }
    std::uint16_t start = static_cast<std::uint16_t>(round % 7 == 0 ? 7935 - engine() % 20 : 1 + engine() % 7935);
    if (kind == 5) {  // the stop at each of the next sixteen places in turn, after a 0 or not
      const unsigned stop = start + 1 + (round / 6) % 16;
      if (stop <= 7935) age[stop] = 1;
      const unsigned zero = start + 1 + engine() % 16;
      if (engine() % 2 == 0 && zero <= 7935) age[zero] = 0;
    }
    std::vector<std::uint8_t> plainAge = age;
    std::uint16_t plainCursor = start;
    const unsigned plain = method10::SweepEntries(plainAge.data(), plainCursor);
    // RecycleEntry (the vector where there is one) and the two words of eight.
    for (auto* recycle : {&method10::RecycleEntry, &method10::RecycleInWords}) {
      std::vector<std::uint8_t> fastAge = age;
      std::uint16_t fastCursor = start;
      const unsigned fast = recycle(fastAge.data(), fastCursor);
      ASSERT_EQ(fast, plain) << "round " << round << " from " << start;
      ASSERT_EQ(fastCursor, plainCursor) << "round " << round << " from " << start;
      ASSERT_TRUE(fastAge == plainAge) << "round " << round << " from " << start;
    }
  }
}

}  // namespace
