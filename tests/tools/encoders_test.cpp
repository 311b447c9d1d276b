// The encoders pack as a stream: the pieces in which the data comes (and,
// for the encoders that read the data more than once, every pass) give the
// same stream as the whole data at once, and the stream decodes back. The
// table of packing methods has a row for each method the installer decodes,
// wired to that method's encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "extraction/member_decoding.h"
#include "extraction/member_headers.h"
#include "extraction/methods.h"
#include "tests/common/member_table.h"
#include "tests/common/worst_streams.h"
#include "tools/encoders/encoders.h"
#include "tools/encoders/implode_encoder.h"
#include "tools/encoders/match_finder.h"
#include "tools/encoders/method101_encoder.h"
#include "tools/encoders/method10_encoder.h"
#include "tools/encoders/method11_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Text, runs (0x90 among them), counting records and noise, in turn.
Bytes MixedData(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  const std::string words[] = {"install ", "the ", "demo ", "disk ", "drive ", "\r\n"};
  Bytes out;
  while (out.size() < size) {
    const std::size_t piece = 1 + engine() % 30000;
    switch (engine() % 4) {
      case 0:
        for (std::size_t n = 0; n < piece / 5 && out.size() < size; ++n) {
          const std::string& w = words[engine() % 6];
          out.insert(out.end(), w.begin(), w.end());
        }
        break;
      case 1:
        out.insert(out.end(), 1 + engine() % 2000, engine() % 3 == 0 ? 0x90 : static_cast<std::uint8_t>(engine()));
        break;
      case 2:
        for (std::uint32_t k = 0; k < piece / 4; ++k) {
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>((k * 7 + 0x9000) >> (8 * b)));
        }
        break;
      default:
        for (std::size_t k = 0; k < piece; ++k) out.push_back(static_cast<std::uint8_t>(engine()));
        break;
    }
  }
  out.resize(size);
  return out;
}

// Piece sizes: every byte alone, small and odd, around the encoders' own
// pieces (64 KB), and the disk builder's blocks.
const std::vector<std::size_t> kPieceSizes = {1, 7, 1000, 65535, 65537, 1 << 20};

// Hands `data` to `pass(bytes, count)` in pieces of `piece` bytes.
void InPieces(const Bytes& data, std::size_t piece, const std::function<void(const std::uint8_t*, std::size_t)>& pass) {
  for (std::size_t at = 0; at < data.size(); at += piece) pass(data.data() + at, std::min(piece, data.size() - at));
}

// What the tests know of each encoder apart from the table of packing
// methods: its own function for the whole data (whose stream the table's
// row must give), the passes it makes over the data, the most its stream
// may take for any data, and whether packing byte by byte stays quick.
//
// The bounds for `size` bytes, size * BoundTimes / BoundPer + BoundMargin:
// method 101 at most one 13-bit code a byte and a few commands; method 10
// at most one code of 14 bits (flag and 13) for each byte of the run-length
// stage, which holds at most two bytes for each byte of the data (a 0x90 is
// 0x90 0x00); methods 11 and 106-109 a literal's code a byte, the trees and
// the end (a margin over what the incompressible bytes take, 1.13 at most).
struct OwnEncoder {
  std::uint16_t Method = 0;
  Bytes (*Encode)(const Bytes& data) = nullptr;
  int Passes = 1;
  std::size_t BoundTimes = 0;
  std::size_t BoundPer = 1;
  std::size_t BoundMargin = 0;
  bool ByteByByte = false;
};

template <std::uint16_t Method>
Bytes Implode(const Bytes& data) {
  return implode_encoder::Encode(data, ImplodeLiteralTree(Method), ImplodeLargeDictionary(Method));
}

constexpr OwnEncoder kOwnEncoders[] = {
    {10, [](const Bytes& data) { return method10_encoder::Encode(data); }, 1, 2 * 14, 8, 64, true},
    {11, method11_encoder::Encode, 2, 5, 4, 4096, false},
    {101, method101_encoder::Encode, 1, 13, 8, 64, true},
    {106, Implode<106>, 2, 5, 4, 4096, false},
    {107, Implode<107>, 2, 5, 4, 4096, false},
    {108, Implode<108>, 2, 5, 4, 4096, false},
    {109, Implode<109>, 2, 5, 4, 4096, false},
};

const OwnEncoder* FindOwnEncoder(std::uint16_t method) {
  for (const OwnEncoder& own : kOwnEncoders) {
    if (own.Method == method) return &own;
  }
  return nullptr;
}

Bytes Whole(std::uint16_t method, const Bytes& data) { return FindOwnEncoder(method)->Encode(data); }

std::size_t SizeBound(const OwnEncoder& own, std::size_t size) {
  return size * own.BoundTimes / own.BoundPer + own.BoundMargin;
}

// A packing through the table of packing methods, the data handed over in
// pieces of `piece` bytes and the packed bytes taken as they come.
struct TablePacking {
  Bytes Stream;
  int Passes = 0;
  const encoders::Encoder* Row = nullptr;
};

TablePacking PackInPieces(std::uint16_t method, const Bytes& data, std::size_t piece) {
  const auto packing = std::make_unique<encoders::Packing>();
  encoders::StartPacking(*packing, method);
  TablePacking result;
  result.Row = packing->Row;
  const auto take = [&] {
    Bytes& out = encoders::PackedBytes(*packing);
    result.Stream.insert(result.Stream.end(), out.begin(), out.end());
    out.clear();
  };
  bool complete = false;
  while (!complete) {
    ++result.Passes;
    encoders::StartPackingPass(*packing);
    InPieces(data, piece, [&](const std::uint8_t* bytes, std::size_t count) {
      encoders::PackBytes(*packing, bytes, count);
      take();
    });
    complete = encoders::FinishPackingPass(*packing);
    take();
  }
  return result;
}

// The stream decoded as the installer decodes it.
bool DecodesTo(std::uint16_t method, const Bytes& stream, const Bytes& data) {
  const bool zipLayout = FindMethod(method)->ZipLayout;
  const auto blocks = std::make_unique<HostBlocks>();
  PrepareMethod(method, blocks->Workspace);
  Bytes out;
  const MemberOutcome outcome = DecodeMember(
      {method, static_cast<std::uint32_t>(stream.size()), static_cast<std::uint32_t>(data.size()),
       LayoutChecksum(zipLayout)},
      blocks->View(), MemorySource(stream.data(), stream.size()),
      [&](const std::uint8_t* bytes, std::size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
      });
  const std::uint32_t crc = zipLayout ? testing_support::Crc32(data) : testing_support::Crc16(data);
  return outcome.End == MemberEnd::Finished && outcome.Checksum == crc && out == data;
}

class EveryEncoder : public testing::TestWithParam<OwnEncoder> {};

TEST_P(EveryEncoder, PiecesOfAnySizeGiveTheSameStream) {
  const std::uint16_t method = GetParam().Method;
  // Larger than the encoders' own 64 KB pieces and their buffers, so that
  // matches, runs and strings cross every kind of boundary.
  const Bytes data = MixedData(300000, method);
  const Bytes whole = Whole(method, data);
  ASSERT_TRUE(DecodesTo(method, whole, data));
  for (std::size_t piece : kPieceSizes) {
    if (piece == 1 && !GetParam().ByteByByte) continue;  // byte by byte only where it stays quick
    SCOPED_TRACE(piece);
    EXPECT_TRUE(PackInPieces(method, data, piece).Stream == whole);
  }
}

TEST_P(EveryEncoder, EmptyAndTinyData) {
  const std::uint16_t method = GetParam().Method;
  for (const Bytes& data : {Bytes{}, Bytes{'x'}, Bytes{0x90}, Bytes(5, 0x90), Bytes(300, 'r')}) {
    SCOPED_TRACE(data.size());
    const Bytes whole = Whole(method, data);
    EXPECT_TRUE(DecodesTo(method, whole, data));
    EXPECT_TRUE(PackInPieces(method, data, 1).Stream == whole);
  }
}

std::string MethodName(const testing::TestParamInfo<OwnEncoder>& info) {
  return "Method" + std::to_string(info.param.Method);
}

// Data that makes the encoders work hardest (worst_streams::EncoderInputs):
// each stream decodes back, within the bound of its method, and a run packs
// to almost nothing.
TEST_P(EveryEncoder, TheHardestInputsDecodeBackWithinTheBound) {
  const std::uint16_t method = GetParam().Method;
  for (const worst_streams::NamedData& input : worst_streams::EncoderInputs(std::size_t{1} << 20)) {
    SCOPED_TRACE(input.Name);
    const Bytes stream = Whole(method, input.Data);
    EXPECT_TRUE(DecodesTo(method, stream, input.Data));
    EXPECT_LE(stream.size(), SizeBound(GetParam(), input.Data.size()));
    if (input.Run) {
      EXPECT_LT(stream.size(), input.Data.size() / 64);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, EveryEncoder, testing::ValuesIn(kOwnEncoders), MethodName);

// A run of one byte long enough to fill the method 101 dictionary with one
// chain (some 31.5 MB): the clears would free one entry each, so the
// encoder keeps the full dictionary and packs the rest with it; what comes
// after the run gets a dictionary of its own again.
TEST(Method101Encoder, ALongRunKeepsItsDictionaryAndWhatFollowsGetsANewOne) {
  const Bytes run(std::size_t{64} << 20, 0);
  const Bytes packedRun = method101_encoder::Encode(run);
  EXPECT_LT(packedRun.size(), 64u << 10);
  EXPECT_TRUE(DecodesTo(101, packedRun, run));

  Bytes runThenData(std::size_t{40} << 20, 0);
  const Bytes data = MixedData(2 << 20, 101);
  runThenData.insert(runThenData.end(), data.begin(), data.end());
  const Bytes packed = method101_encoder::Encode(runThenData);
  EXPECT_TRUE(DecodesTo(101, packed, runThenData));
  EXPECT_LE(packed.size(), method101_encoder::Encode(data).size() * 21 / 20 + (64u << 10));
}

// The search budget of the LZ77 encoders' match finder: where every chain
// is full (two letters at random), the searches try no more candidates than
// the budget gives, far fewer than without it; a budget that cannot run
// out (as much a byte as a search may try) leaves every match as it was.
TEST(MatchFinder, TheSearchBudgetBoundsTheCandidatesTried) {
  std::mt19937 engine(4);
  Bytes twoLetters(200000);
  for (std::uint8_t& b : twoLetters) b = "AB"[engine() % 2];
  const Bytes mixed = MixedData(200000, 4);
  for (const Bytes* data : std::vector<const Bytes*>{&twoLetters, &mixed}) {
    const bool hard = data == &twoLetters;
    SCOPED_TRACE(hard ? "two letters" : "mixed data");
    match_finder::MatchFinder free;
    match_finder::MatchFinder budgeted;
    for (match_finder::MatchFinder* f : {&free, &budgeted}) {
      match_finder::StartFinder(*f, 8192, 258, 128, false, match_finder::Chains::Of4);
      match_finder::AppendBytes(*f, data->data(), data->size());
    }
    const std::uint32_t perByte = hard ? 4 : 128;
    const std::uint32_t cap = 1000;
    match_finder::SetSearchBudget(budgeted, perByte, cap);
    std::size_t differ = 0;
    for (std::size_t p = 0; p + 258 < data->size(); ++p) {
      std::uint32_t freeDistance = 0;
      std::uint32_t budgetedDistance = 0;
      const std::uint32_t freeLength = match_finder::FindMatch(free, p, 8192, 258, freeDistance);
      const std::uint32_t budgetedLength = match_finder::FindMatch(budgeted, p, 8192, 258, budgetedDistance);
      differ += freeLength != budgetedLength || (freeLength != 0 && freeDistance != budgetedDistance) ? 1 : 0;
      match_finder::Insert(free, p);
      match_finder::Insert(budgeted, p);
      ASSERT_LE(budgeted.Tried, std::uint64_t{perByte} * p + cap) << "at " << p;
    }
    if (hard) {
      EXPECT_GT(free.Tried, 4 * budgeted.Tried);
      EXPECT_GT(differ, 0u);
    } else {
      EXPECT_EQ(differ, 0u);
      EXPECT_EQ(free.Tried, budgeted.Tried);
    }
  }
}

// The table of packing methods: a row for each method that the installer
// decodes, in the layout that carries it, each wired to its own encoder.
TEST(EncoderTable, EachLayoutHasARowForEveryMethodTheInstallerDecodes) {
  for (const bool zipLayout : {false, true}) {
    SCOPED_TRACE(zipLayout ? "ZIP layout" : "ARC layout");
    const std::span<const std::uint16_t> decoded = LayoutMethods(zipLayout);
    EXPECT_EQ(encoders::LayoutEncoders(zipLayout), std::vector<std::uint16_t>(decoded.begin(), decoded.end()));
    for (const std::uint16_t method : decoded) {
      ASSERT_NE(encoders::FindEncoder(method, zipLayout), nullptr) << method;
      EXPECT_EQ(encoders::FindEncoder(method, zipLayout)->Method, method);
      EXPECT_EQ(encoders::FindEncoder(method, !zipLayout), nullptr) << method;
    }
  }
  EXPECT_EQ(encoders::Encoders().size(), LayoutMethods(false).size() + LayoutMethods(true).size());
  for (const std::uint16_t method : {0, 1, 3, 12, 100, 105, 110}) EXPECT_EQ(encoders::FindEncoder(method), nullptr);
}

TEST(EncoderTable, EveryRowPacksAsItsEncoderDoesInPiecesAndPasses) {
  const Bytes data = MixedData(150000, 24);
  for (const encoders::Encoder& row : encoders::Encoders()) {
    SCOPED_TRACE(row.Method);
    const TablePacking packed = PackInPieces(row.Method, data, 1000);
    EXPECT_EQ(packed.Row, &row);
    const Bytes& stream = packed.Stream;
    const OwnEncoder* own = FindOwnEncoder(row.Method);
    EXPECT_EQ(own == nullptr, row.Method == kStoredMethod);
    EXPECT_EQ(packed.Passes, own != nullptr ? own->Passes : 1);
    EXPECT_TRUE(stream == (row.Method == kStoredMethod ? data : Whole(row.Method, data)));
    EXPECT_TRUE(encoders::PackWith(row.Method, data) == stream);
    EXPECT_TRUE(DecodesTo(row.Method, stream, data));
  }
  // A method without a row packs as the stored method: the data as it stands.
  EXPECT_TRUE(encoders::PackWith(100, data) == data);
}

TEST(EncoderTable, MethodListsForMessages) {
  EXPECT_EQ(encoders::MethodList(false, " or "), "2, 10 or 11");
  EXPECT_EQ(encoders::MethodList(true, " or "), "101 or 106-109");
  EXPECT_EQ(encoders::MethodList(false, " and "), "2, 10 and 11");
  EXPECT_EQ(encoders::MethodList(true, ", "), "101, 106-109");
}

// The match finder with chains of no limit against a scan of every earlier
// position: the longest match within the distance and, of equal ones, the
// nearest. With chains of 4 bytes, a longest match of 3 bytes is the one at
// the latest position of its 3 bytes' hash (none when that position holds
// other bytes or lies too far back). Every position is taken into the
// chains as a parser takes them, half one at a time, half in ranges.
TEST(MatchFinder, UnlimitedChainsFindTheLongestNearestMatch) {
  Bytes data = MixedData(60000, 3);
  data.insert(data.end(), 700, 'r');                            // matches of the longest length
  data.insert(data.end(), data.begin() + 1000, data.begin() + 1400);  // and one too far back
  const std::uint32_t distances[] = {64, 1000, 8192};
  for (const match_finder::Chains chains : {match_finder::Chains::Of3, match_finder::Chains::Of4}) {
    const bool of4 = chains == match_finder::Chains::Of4;
    SCOPED_TRACE(of4 ? "chains of 4" : "chains of 3");
    match_finder::MatchFinder f;
    match_finder::StartFinder(f, 8192, 258, 1u << 30, false, chains);
    match_finder::AppendBytes(f, data.data(), data.size());
    std::vector<std::int64_t> latestOfTriple(std::size_t{1} << match_finder::kTripleBits, -1);
    unsigned checked[5] = {};  // by the longest length found: 0, 3, 4, 5 to 254, 255
    for (std::size_t p = 0; p < data.size(); p += 2) {
      const std::uint32_t maxDistance = distances[(p / 2) % 3];
      const auto maxLength = static_cast<std::uint32_t>(std::min<std::size_t>(255, data.size() - p));
      std::uint32_t longest = 0;
      std::uint32_t nearest = 0;
      for (std::size_t d = 1; d <= std::min<std::size_t>(maxDistance, p); ++d) {
        std::uint32_t length = 0;
        while (length < maxLength && data[p - d + length] == data[p + length]) ++length;
        if (length > longest) {
          longest = length;
          nearest = static_cast<std::uint32_t>(d);
        }
      }
      if (longest < 3) longest = 0;
      if (of4 && longest == 3) {
        const std::int64_t latest = latestOfTriple[match_finder::TripleHash(data.data() + p)];
        const bool usable = latest >= 0 && p - static_cast<std::size_t>(latest) <= maxDistance &&
                            std::equal(data.begin() + latest, data.begin() + latest + 3, data.begin() + static_cast<std::ptrdiff_t>(p));
        longest = usable ? 3 : 0;
        nearest = usable ? static_cast<std::uint32_t>(p - static_cast<std::size_t>(latest)) : 0;
      }
      std::uint32_t distance = 0;
      const std::uint32_t found = match_finder::FindMatch(f, p, maxDistance, maxLength, distance);
      ASSERT_EQ(found, longest) << "at " << p;
      if (found != 0) {
        ASSERT_EQ(distance, nearest) << "at " << p;
      }
      ++checked[longest == 0 ? 0 : longest == 3 ? 1 : longest == 4 ? 2 : longest < 255 ? 3 : 4];
      if ((p / 2) % 2 == 0) {
        match_finder::Insert(f, p);
        match_finder::Insert(f, p + 1);
      } else {
        match_finder::InsertRange(f, p, std::min(p + 2, data.size()));
      }
      for (std::size_t q = p; q < std::min(p + 2, data.size() - 2); ++q) {
        latestOfTriple[match_finder::TripleHash(data.data() + q)] = static_cast<std::int64_t>(q);
      }
    }
    for (unsigned kind = 0; kind < 5; ++kind) EXPECT_GT(checked[kind], 0u) << "no position of kind " << kind;
  }
}

}  // namespace

// The method 101 encoder's table of children, checked against its model of
// the dictionary: every usable entry above 256 once, under the key of its own
// pair, at the slot it records and reachable from its home without an empty
// slot in between, and nothing else. A child lost or left behind at a
// partial clear breaks it.
void ExpectChildrenMatchDictionary(const method101_encoder::Encoder& e) {
  const std::size_t slots = e.Children.size();
  std::size_t children = 0;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint16_t k = e.Children[slot];
    if (k == 0) continue;
    ++children;
    ASSERT_TRUE(k > 256 && e.Usable[k] != 0) << "slot " << slot;
    const std::uint32_t key = e.ChildKey[k];
    ASSERT_EQ(key, e.Prefix[k] * 256u + e.Suffix[k]) << "entry " << k;
    ASSERT_EQ(e.ChildSlot[k], slot) << "entry " << k;
    const unsigned hashBits = static_cast<unsigned>(std::countr_zero(slots));
    for (std::size_t probe = (key * 2654435761u) >> (32 - hashBits); probe != slot; probe = (probe + 1) % slots) {
      ASSERT_NE(e.Children[probe], 0) << "entry " << k << " cut off from its home";
    }
  }
  std::size_t usable = 0;
  for (std::size_t k = 257; k < e.Usable.size(); ++k) usable += e.Usable[k];
  EXPECT_EQ(children, usable);
}

TEST(Method101Encoder, ChildrenFollowTheDictionaryThroughPartialClears) {
  const Bytes data = MixedData(300000, 7);
  method101_encoder::Encoder e;
  method101_encoder::StartEncoder(e);
  std::size_t clears = 0;
  std::uint16_t head = e.Head;
  InPieces(data, 4096, [&](const std::uint8_t* bytes, std::size_t count) {
    method101_encoder::EncodeBytes(e, bytes, count);
    if (e.Head < head) ++clears;  // the head goes back only to entries that a clear freed
    head = e.Head;
    ExpectChildrenMatchDictionary(e);
  });
  EXPECT_GT(clears, 2u);
  method101_encoder::FinishEncoder(e);
  EXPECT_TRUE(DecodesTo(101, e.Output, data));
}

// The same for method 10, whose table holds every entry made so far (a
// recycled one under its new pair) and whose sweep recycles entries once the
// dictionary is full.
TEST(Method10Encoder, ChildrenFollowTheDictionaryThroughRecycling) {
  const Bytes data = MixedData(300000, 10);
  method10_encoder::Encoder e;
  method10_encoder::StartEncoder(e);
  const method10_encoder::Dictionary& d = e.Dict;
  InPieces(data, 4096, [&](const std::uint8_t* bytes, std::size_t count) {
    method10_encoder::EncodeBytes(e, bytes, count);
    const std::size_t slots = d.Children.size();
    const unsigned hashBits = static_cast<unsigned>(std::countr_zero(slots));
    std::size_t children = 0;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const std::uint16_t k = d.Children[slot];
      if (k == 0) continue;
      ++children;
      ASSERT_LE(k, d.HighestCode) << "slot " << slot;
      ASSERT_EQ(d.ChildSlot[k], slot) << "entry " << k;
      const std::uint32_t key = d.Pairs[k];
      for (std::size_t probe = (key * 2654435761u) >> (32 - hashBits); probe != slot; probe = (probe + 1) % slots) {
        ASSERT_NE(d.Children[probe], 0) << "entry " << k << " cut off from its home";
      }
    }
    ASSERT_EQ(children, d.HighestCode);
  });
  EXPECT_GT(e.Stats.RecycledEntries, 10000u);
  method10_encoder::FinishEncoder(e);
  EXPECT_TRUE(DecodesTo(10, e.Output, data));
}

// The method 10 run-length stage one byte at a time, by its rules: a run of
// 4 or more equal bytes b (not 0x90) is b, then 0x90 n groups while 3 or
// more copies are left (254 at most each), then the copies left over; each
// 0x90 is 0x90 0x00; everything else as it is.
Bytes PlainRunLengthStage(const Bytes& data) {
  Bytes out;
  for (std::size_t i = 0; i < data.size();) {
    const std::uint8_t b = data[i];
    std::size_t end = i + 1;
    while (end < data.size() && data[end] == b) ++end;
    const std::size_t run = end - i;
    i = end;
    if (b == 0x90) {
      for (std::size_t k = 0; k < run; ++k) out.insert(out.end(), {0x90, 0x00});
      continue;
    }
    out.push_back(b);
    std::size_t copies = run - 1;
    while (run >= 4 && copies >= 3) {
      const std::size_t group = std::min<std::size_t>(copies, 254);
      out.insert(out.end(), {0x90, static_cast<std::uint8_t>(group + 1)});
      copies -= group;
    }
    out.insert(out.end(), copies, b);
  }
  return out;
}

// The stage passes the data eight bytes at a time between 0x90s and runs:
// groups of 1 to 7 equal bytes (a plain byte, zero, 0x90), alone or after a
// pair, at every offset from the start of the data and in every position of
// a word, between bytes that differ from their neighbours, and near the end
// of the data (where a run stays open for the next piece).
TEST(Method10Encoder, RunLengthStageFollowsItsRulesAtEveryOffset) {
  const auto noise = [](std::size_t count, std::uint8_t seed) {
    Bytes out;
    for (std::size_t k = 0; k < count; ++k) {
      auto b = static_cast<std::uint8_t>(seed + 37 * k + 1);
      if (b == 0x90) b = 0x91;
      out.push_back(b);  // 37 * k steps never repeat the byte before, nor does the 0x90 swap
    }
    return out;
  };
  std::size_t cases = 0;
  for (const std::uint8_t value : {std::uint8_t{'q'}, std::uint8_t{0x00}, std::uint8_t{0x90}}) {
    for (std::size_t length = 1; length <= 7; ++length) {
      for (std::size_t offset = 0; offset < 24; ++offset) {
        for (const bool pairBefore : {false, true}) {
          for (const std::size_t tail : {std::size_t{0}, std::size_t{2}, std::size_t{30}}) {
            Bytes data = noise(offset, static_cast<std::uint8_t>(length));
            if (pairBefore) data.insert(data.end(), {'z', 'z', 'y'});
            data.insert(data.end(), length, value);
            const Bytes after = noise(tail, 'k');
            data.insert(data.end(), after.begin(), after.end());
            SCOPED_TRACE(testing::Message() << "byte " << int{value} << " x" << length << " at " << offset
                                            << (pairBefore ? " after a pair" : "") << ", " << tail << " after");
            ASSERT_EQ(method10_encoder::RunLengthStage(data), PlainRunLengthStage(data));
            ++cases;
          }
        }
      }
    }
  }
  // Whole data: every kind of group side by side, pieces of the mixed data.
  const Bytes mixed = MixedData(200000, 90);
  EXPECT_EQ(method10_encoder::RunLengthStage(mixed), PlainRunLengthStage(mixed));
  EXPECT_EQ(cases, 3u * 7 * 24 * 2 * 3);
}
