// Encoder for method 10.
//
// Run-length stage: a run of 4 or more equal bytes b (b not 0x90) becomes b,
// then 0x90 n groups, each adding n - 1 copies (n at most 255), then the
// copies left over as they are; every 0x90 of the data becomes 0x90 0x00. No
// group ever precedes the byte it repeats, so the stream does not depend on
// the decoder's LastByte at the start of a member.
//
// Dictionary stage: greedy longest match. The encoder keeps the decoder's
// dictionary exactly (entries made one code late, the code window and its
// format switch, the width rules, the Age counters and the recycling sweep)
// and finds matches through a table of children: Child[(prefix, byte)] is the
// entry whose Prefix and Suffix are that pair. A match walks from a literal
// through children, so every code it writes names an entry that exists and
// whose chain is exactly the walk: never a code above HighestCode, never an
// entry on a cycle of the prefix chains (reaching one would need a walk
// through the cycle itself). An entry that the sweep recycles loses its old
// pair in the table; entries that extend it keep theirs, and their strings
// change with it just as in the decoder.
#include "tools/encoders/method10_encoder.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace method10_encoder {
namespace {

constexpr std::uint16_t kMaxEntry = 7935;
constexpr std::size_t kEntries = kMaxEntry + 1;
constexpr std::size_t kWindowCodes = 500;
constexpr std::uint16_t kFlagFormatBelow = 375;
constexpr unsigned kMaxCodeBits = 13;
constexpr unsigned kLiteralBias = 256;
constexpr std::uint8_t kRunMarker = 0x90;
constexpr std::size_t kMinRun = 4;          // shorter runs stay as they are
constexpr std::size_t kMaxGroupCopies = 254;  // 0x90 255 adds 254 copies
constexpr std::uint8_t kNewAge = 2;
constexpr std::uint8_t kUsedAge = 4;
constexpr std::size_t kCodeValues = 8192;  // code values -256..7935 as prefixes

struct BitWriter {  // first bit of a field is its least significant bit
  std::vector<std::uint8_t> Bytes;
  std::uint64_t Buffer = 0;
  unsigned Count = 0;
  void Put(std::uint32_t value, unsigned bits) {
    Buffer |= std::uint64_t{value} << Count;
    Count += bits;
    while (Count >= 8) {
      Bytes.push_back(static_cast<std::uint8_t>(Buffer));
      Buffer >>= 8;
      Count -= 8;
    }
  }
  void Flush() {
    if (Count > 0) Bytes.push_back(static_cast<std::uint8_t>(Buffer));
    Buffer = 0;
    Count = 0;
  }
};

// The decoder's dictionary state, kept in step with every code written.
struct Dictionary {
  unsigned CodeBits = 1;
  unsigned CodeLimit = 2;
  bool FlagMode = true;
  std::uint16_t HighestCode = 0;
  int PrevCode = 0;
  std::uint16_t ReuseCursor = 1;
  unsigned WindowStrings = 0;
  std::size_t WindowPos = 0;
  std::array<std::uint8_t, kWindowCodes> Window{};
  std::vector<std::int16_t> Prefix = std::vector<std::int16_t>(kEntries, 0);
  std::vector<std::uint8_t> Suffix = std::vector<std::uint8_t>(kEntries, 0);
  std::vector<std::uint8_t> Age = std::vector<std::uint8_t>(kEntries, 0);
  std::vector<std::uint16_t> Child = std::vector<std::uint16_t>(kCodeValues * 256, 0);
};

std::size_t ChildKey(int codeValue, std::uint8_t byte) {
  return static_cast<std::size_t>(codeValue + 256) * 256 + byte;
}

unsigned LimitFor(unsigned codeBits, bool flagMode) {
  return (1u << codeBits) - (flagMode ? 0u : kLiteralBias);
}

void WriteCode(BitWriter& bits, const Dictionary& d, int value, EncodeStats& stats) {
  if (d.FlagMode) {
    if (value < 0) {
      bits.Put(0, 1);
      bits.Put(static_cast<std::uint32_t>(-value - 1), 8);
    } else {
      bits.Put(1, 1);
      bits.Put(static_cast<std::uint32_t>(value), d.CodeBits);
    }
  } else {
    const unsigned raw = static_cast<unsigned>(value + static_cast<int>(kLiteralBias));
    if (raw >= (1u << d.CodeBits)) throw std::logic_error("method 10 encoder: code out of reach");
    bits.Put(raw, d.CodeBits);
  }
  stats.MaxCodeBits = std::max(stats.MaxCodeBits, d.CodeBits);
}

// The decoder's sweep over the Age counters of a full dictionary.
std::uint16_t RecycleEntry(Dictionary& d) {
  const std::uint16_t start = d.ReuseCursor;
  std::uint16_t e = start;
  std::uint16_t candidate = start;
  unsigned lowest = 257;
  do {
    e = e == kMaxEntry ? 1 : static_cast<std::uint16_t>(e + 1);
    if (d.Age[e] < lowest) {
      candidate = e;
      lowest = d.Age[e];
    }
    d.Age[e] = static_cast<std::uint8_t>(d.Age[e] - 1);
  } while (d.Age[e] != 0 && e != start);
  d.ReuseCursor = e;
  return candidate;
}

// True when `entry` lies on the prefix chain of code value `code`.
bool OnChain(const Dictionary& d, int code, std::uint16_t entry) {
  for (std::size_t steps = 0; code > 0 && steps <= kEntries; ++steps) {
    if (code == entry) return true;
    code = d.Prefix[static_cast<std::size_t>(code)];
  }
  return false;
}

// The decoder's update after code value `value`, whose string began with `firstByte`.
void UpdateDictionary(Dictionary& d, int value, std::uint8_t firstByte, EncodeStats& stats) {
  if (d.PrevCode != 0) {
    if (d.Window[d.WindowPos] == 1) --d.WindowStrings;
    d.Window[d.WindowPos] = value > 0 ? 1 : 0;
    if (value > 0) ++d.WindowStrings;
    d.WindowPos = (d.WindowPos + 1) % kWindowCodes;

    const bool wanted = d.WindowStrings < kFlagFormatBelow;
    if (wanted != d.FlagMode) {
      d.FlagMode = wanted;
      d.CodeLimit = LimitFor(d.CodeBits, wanted);
      ++stats.FormatSwitches;
    }

    std::uint16_t entry = 0;
    if (d.HighestCode < kMaxEntry) {
      entry = ++d.HighestCode;
      if (d.HighestCode >= d.CodeLimit) {
        ++d.CodeBits;
        if (d.CodeBits > kMaxCodeBits) throw std::logic_error("method 10 encoder: width above 13");
        d.CodeLimit = LimitFor(d.CodeBits, d.FlagMode);
      }
    } else {
      entry = RecycleEntry(d);
      ++stats.RecycledEntries;
      if (OnChain(d, d.PrevCode, entry)) ++stats.CyclesFormed;
      const std::size_t oldKey = ChildKey(d.Prefix[entry], d.Suffix[entry]);
      if (d.Child[oldKey] == entry) d.Child[oldKey] = 0;
    }
    d.Prefix[entry] = static_cast<std::int16_t>(d.PrevCode);
    d.Suffix[entry] = firstByte;
    d.Age[entry] = kNewAge;
    d.Child[ChildKey(d.PrevCode, firstByte)] = entry;
  }
  d.PrevCode = value;
}

}  // namespace

std::vector<std::uint8_t> RunLengthStage(const std::vector<std::uint8_t>& data, EncodeStats* stats) {
  EncodeStats local;
  EncodeStats& s = stats != nullptr ? *stats : local;
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + data.size() / 8 + 16);
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t b = data[i];
    std::size_t run = 1;
    while (i + run < data.size() && data[i + run] == b) ++run;
    i += run;
    if (b == kRunMarker) {  // a 0x90 never becomes the repeated byte: escape each one
      for (std::size_t k = 0; k < run; ++k) {
        out.push_back(kRunMarker);
        out.push_back(0x00);
      }
      s.Escapes += run;
      continue;
    }
    out.push_back(b);
    std::size_t copies = run - 1;
    if (run >= kMinRun) {
      bool first = true;
      while (copies >= kMinRun - 1) {
        const std::size_t group = std::min(copies, kMaxGroupCopies);
        out.push_back(kRunMarker);
        out.push_back(static_cast<std::uint8_t>(group + 1));
        copies -= group;
        ++s.Runs;
        if (!first) ++s.RepeatedRuns;
        first = false;
      }
    }
    out.insert(out.end(), copies, b);
  }
  s.Stage1Bytes = out.size();
  return out;
}

std::vector<std::uint8_t> EncodeStage1(const std::vector<std::uint8_t>& stage1, EncodeStats* stats) {
  EncodeStats local;
  EncodeStats& s = stats != nullptr ? *stats : local;
  Dictionary d;
  BitWriter bits;
  bits.Bytes.reserve(stage1.size() / 2 + 16);
  std::size_t pos = 0;
  while (pos < stage1.size()) {
    // Longest match: from the literal, through children while the next byte has one.
    int code = -static_cast<int>(stage1[pos]) - 1;
    std::size_t length = 1;
    while (pos + length < stage1.size()) {
      const std::uint16_t next = d.Child[ChildKey(code, stage1[pos + length])];
      if (next == 0) break;
      code = next;
      d.Age[next] = kUsedAge;  // the decoder marks the chain of the code it expands
      ++length;
    }
    WriteCode(bits, d, code, s);
    ++s.Codes;
    if (code > 0) ++s.DictionaryCodes;
    if (d.FlagMode) {
      ++s.FlagFormatCodes;
    } else {
      ++s.OtherFormatCodes;
    }
    UpdateDictionary(d, code, stage1[pos], s);
    pos += length;
  }
  WriteCode(bits, d, 0, s);  // the end code: flag 1 + zero bits, or raw 256
  bits.Flush();
  return bits.Bytes;
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data, EncodeStats& stats) {
  stats = EncodeStats{};
  return EncodeStage1(RunLengthStage(data, &stats), &stats);
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data) {
  EncodeStats stats;
  return Encode(data, stats);
}

}  // namespace method10_encoder
