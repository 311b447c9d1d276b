// Encoder for method 10.
//
// Run-length stage: a run of 4 or more equal bytes b (b not 0x90) becomes b,
// then 0x90 n groups, each adding n - 1 copies (n at most 255), then the
// copies left over as they are; every 0x90 of the data becomes 0x90 0x00. No
// group ever precedes the byte it repeats, so the stream does not depend on
// the decoder's LastByte at the start of a member. A run may continue from
// one piece of the data into the next: it is written once it ends.
//
// Dictionary stage: greedy longest match. The encoder keeps the decoder's
// dictionary exactly (entries made one code late, the code window and its
// format switch, the width rules, the Age counters and the recycling sweep,
// which is the decoder's own) and finds matches through a hash table of
// children: the entry whose pair is a given (code value, byte). A match
// walks from a literal through children, one stage-1 byte at a time, so
// every code it writes names an entry that exists and whose chain
// is exactly the walk: never a code above HighestCode, never an entry on a
// cycle of the prefix chains (reaching one would need a walk through the
// cycle itself). An entry that the sweep recycles leaves the table under its
// old pair; entries that extend it keep theirs, and their strings change
// with it just as in the decoder.
#include "tools/encoders/method10_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "extraction/decoders/method10_sweep.h"
#include "extraction/decoders/word_load.h"
#include "tools/encoders/bit_writer.h"

namespace method10_encoder {
namespace {

constexpr std::uint16_t kMaxEntry = 7935;
constexpr std::size_t kWindowCodes = 500;
constexpr std::uint16_t kFlagFormatBelow = 375;
constexpr unsigned kMaxCodeBits = 13;
constexpr unsigned kLiteralBias = 256;
constexpr std::uint8_t kRunMarker = 0x90;
constexpr std::size_t kMinRun = 4;            // shorter runs stay as they are
constexpr std::size_t kMaxGroupCopies = 254;  // 0x90 255 adds 254 copies
constexpr std::uint8_t kNewAge = 2;
constexpr std::uint8_t kUsedAge = 4;
constexpr unsigned kChildHashBits = 17;
static_assert(kDictionaryEntries == kMaxEntry + 1);
// Sparse enough (at most 6% of the slots in use) that nearly every look-up,
// insertion and removal ends at the first slot it reads: a probe beyond it
// is a branch that the processor cannot foresee, which costs more here than
// the table's size in the caches.
static_assert(kChildSlots == 1u << kChildHashBits && kChildSlots >= 16 * kDictionaryEntries, "a sparse table");

// ---------------------------------------------------------------------------
// The run-length stage.

constexpr std::uint64_t kLowBytes = 0x0101010101010101u;

// Bit 7 of each zero byte of w set (and perhaps of a byte above a zero
// byte: never a zero byte missed).
std::uint64_t ZeroBytes(std::uint64_t w) { return (w - kLowBytes) & ~w & (kLowBytes * 0x80); }

// Whether one of the eight bytes at `p` is 0x90 or the first of 4 equal
// bytes (it may say so of other bytes too); reads 11 bytes.
bool MarkerOrRunAhead(const std::uint8_t* p) {
  const std::uint64_t w0 = LoadLittle64(p);
  const std::uint64_t w1 = LoadLittle64(p + 1);
  const std::uint64_t w2 = LoadLittle64(p + 2);
  const std::uint64_t w3 = LoadLittle64(p + 3);
  const std::uint64_t runs = ZeroBytes(w0 ^ w1) & ZeroBytes(w1 ^ w2) & ZeroBytes(w2 ^ w3);
  return (runs | ZeroBytes(w0 ^ (kLowBytes * kRunMarker))) != 0;
}

void PutRun(std::uint8_t b, std::size_t run, std::vector<std::uint8_t>& out, EncodeStats& stats) {
  if (b == kRunMarker) {  // a 0x90 never becomes the repeated byte: escape each one
    for (std::size_t k = 0; k < run; ++k) {
      out.push_back(kRunMarker);
      out.push_back(0x00);
    }
    stats.Escapes += run;
    return;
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
      ++stats.Runs;
      if (!first) ++stats.RepeatedRuns;
      first = false;
    }
  }
  out.insert(out.end(), copies, b);
}

// Appends to `out` the stage-1 bytes of `data` up to its last run of equal
// bytes, which stays open (the next piece may continue it). Bytes that are
// neither 0x90 nor in a run of 4 or more pass in whole spans.
void RunLengthBytes(RunState& run, const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& out,
                    EncodeStats& stats) {
  std::size_t i = 0;
  if (run.Length > 0) {
    while (i < count && data[i] == run.Byte) ++i;
    run.Length += i;
    if (i == count) return;
    PutRun(run.Byte, run.Length, out, stats);
    run.Length = 0;
  }
  while (i < count) {
    const std::size_t spanStart = i;
    for (;;) {
      // Eight bytes at a time while none is 0x90 or starts a run of 4.
      while (i + 11 <= count && !MarkerOrRunAhead(data + i)) i += 8;
      // Byte by byte for the next eight at most (2 or 3 equal bytes, which
      // stop the words, are passed here).
      const std::size_t stop = std::min(i + 8, count - 1);
      bool spanEnds = false;
      while (i < stop) {
        const std::uint8_t b = data[i];
        if (b == kRunMarker) {
          spanEnds = true;
          break;
        }
        if (data[i + 1] != b) {
          ++i;
          continue;
        }
        std::size_t end = i + 2;
        while (end < count && data[end] == b) ++end;
        if (end == count || end - i >= kMinRun) {  // a run, or one that may go on in the next piece
          spanEnds = true;
          break;
        }
        i = end;  // 2 or 3 equal bytes stay as they are
      }
      if (spanEnds || i + 1 >= count) break;
    }
    out.insert(out.end(), data + spanStart, data + i);
    const std::uint8_t b = data[i];
    std::size_t end = i + 1;
    while (end < count && data[end] == b) ++end;
    if (end == count) {  // the last run stays open
      run.Byte = b;
      run.Length = end - i;
      return;
    }
    PutRun(b, end - i, out, stats);
    i = end;
  }
}

void EndRun(RunState& run, std::vector<std::uint8_t>& out, EncodeStats& stats) {
  if (run.Length > 0) PutRun(run.Byte, run.Length, out, stats);
  run.Length = 0;
}

// ---------------------------------------------------------------------------
// The dictionary while a part is matched: its counters and counts in a local
// (so that they stay in registers: the byte stores into the tables could
// otherwise change them, for all the compiler knows), its tables by pointer
// (vectors of fixed size, which never move).

struct Model {
  unsigned CodeBits;
  unsigned CodeLimit;
  bool FlagMode;
  std::uint16_t HighestCode;
  int PrevCode;
  std::uint16_t ReuseCursor;
  unsigned WindowStrings;
  std::size_t WindowPos;
  int Match;
  std::uint8_t MatchFirst;
  std::uint8_t* Window;
  std::uint32_t* Pairs;
  std::uint8_t* Age;
  std::uint16_t* Children;
  std::uint32_t* ChildSlot;
  EncodeStats Stats;
};

Model OpenModel(Encoder& e) {
  Dictionary& d = e.Dict;
  return {d.CodeBits,      d.CodeLimit,     d.FlagMode,    d.HighestCode, d.PrevCode,
          d.ReuseCursor,   d.WindowStrings, d.WindowPos,   d.Match,       d.MatchFirst,
          d.Window.data(), d.Pairs.data(),  d.Age.data(),  d.Children.data(), d.ChildSlot.data(),
          e.Stats};
}

void CloseModel(const Model& m, Encoder& e) {
  Dictionary& d = e.Dict;
  d.CodeBits = m.CodeBits;
  d.CodeLimit = m.CodeLimit;
  d.FlagMode = m.FlagMode;
  d.HighestCode = m.HighestCode;
  d.PrevCode = m.PrevCode;
  d.ReuseCursor = m.ReuseCursor;
  d.WindowStrings = m.WindowStrings;
  d.WindowPos = m.WindowPos;
  d.Match = m.Match;
  d.MatchFirst = m.MatchFirst;
  e.Stats = m.Stats;
}

// ---------------------------------------------------------------------------
// Codes.

using bit_writer::BitWriter;
using bit_writer::PutBits;

// Whether a literal or an entry goes out is as hard to foresee as the data,
// so the field is chosen without a branch.
[[gnu::always_inline]] inline void WriteCode(BitWriter& o, Model& m, int value) {
  if (m.FlagMode) {
    // All ones for an entry (the end code, 0, goes out as one), else zero.
    const auto entry = static_cast<std::uint32_t>(~value >> 31);  // an arithmetic shift
    const std::uint32_t literalField = static_cast<std::uint32_t>(-value - 1) << 1;  // flag 0, then the literal
    const std::uint32_t entryField = (static_cast<std::uint32_t>(value) << 1) | 1u;
    const std::uint32_t field = literalField ^ ((literalField ^ entryField) & entry);
    const unsigned bits = 9u ^ ((9u ^ (1u + m.CodeBits)) & entry);
    PutBits(o, field, bits);
  } else {
    const unsigned raw = static_cast<unsigned>(value + static_cast<int>(kLiteralBias));
    if (raw >= (1u << m.CodeBits)) throw std::logic_error("method 10 encoder: code out of reach");
    PutBits(o, raw, m.CodeBits);
  }
  m.Stats.MaxCodeBits = std::max(m.Stats.MaxCodeBits, m.CodeBits);
}

// ---------------------------------------------------------------------------
// The dictionary.

unsigned LimitFor(unsigned codeBits, bool flagMode) { return (1u << codeBits) - (flagMode ? 0u : kLiteralBias); }

std::uint32_t PairKey(int prefix, std::uint8_t byte) { return static_cast<std::uint32_t>(prefix + 256) * 256u + byte; }

std::size_t ChildHome(std::uint32_t key) { return (key * 2654435761u) >> (32 - kChildHashBits); }

std::size_t NextSlot(std::size_t slot) { return (slot + 1) & (kChildSlots - 1); }

[[gnu::always_inline]] inline void AddChild(Model& m, std::uint16_t entry) {
  std::size_t slot = ChildHome(m.Pairs[entry]);
  while (m.Children[slot] != 0) slot = NextSlot(slot);
  m.Children[slot] = entry;
  m.ChildSlot[entry] = static_cast<std::uint32_t>(slot);
}

// Takes `entry` (still under its old pair) out of the table; the entries
// after it in the probe run move back where they may.
[[gnu::always_inline]] inline void RemoveChild(Model& m, std::uint16_t entry) {
  std::size_t hole = m.ChildSlot[entry];
  for (std::size_t slot = NextSlot(hole); m.Children[slot] != 0; slot = NextSlot(slot)) {
    const std::uint16_t moved = m.Children[slot];
    const std::size_t home = ChildHome(m.Pairs[moved]);
    // The entry may fill the hole unless its home lies after the hole
    // (cyclically) and up to its own slot.
    const bool homeBetween = hole <= slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
    if (!homeBetween) {
      m.Children[hole] = moved;
      m.ChildSlot[moved] = static_cast<std::uint32_t>(hole);
      hole = slot;
    }
  }
  m.Children[hole] = 0;
}

// The sweep of a full dictionary, the decoder's own; the cursor passes
// through a temporary, so that the model's never leaves its register.
[[gnu::always_inline]] inline std::uint16_t Recycle(Model& m) {
  std::uint16_t cursor = m.ReuseCursor;
  const auto entry = static_cast<std::uint16_t>(method10::RecycleEntry(m.Age, cursor));
  m.ReuseCursor = cursor;
  return entry;
}

// The decoder's update after code value `value`, whose string began with `firstByte`.
[[gnu::always_inline]] inline void UpdateDictionary(Model& m, int value, std::uint8_t firstByte) {
  if (m.PrevCode != 0) {
    // Without a branch on the kind of code (the window holds only 0 and 1).
    const unsigned isEntry = value > 0 ? 1u : 0u;
    m.WindowStrings = m.WindowStrings - m.Window[m.WindowPos] + isEntry;
    m.Window[m.WindowPos] = static_cast<std::uint8_t>(isEntry);
    m.WindowPos = m.WindowPos + 1 == kWindowCodes ? 0 : m.WindowPos + 1;

    const bool wanted = m.WindowStrings < kFlagFormatBelow;
    if (wanted != m.FlagMode) {
      m.FlagMode = wanted;
      m.CodeLimit = LimitFor(m.CodeBits, wanted);
      ++m.Stats.FormatSwitches;
    }

    std::uint16_t entry = 0;
    if (m.HighestCode < kMaxEntry) {
      entry = ++m.HighestCode;
      if (m.HighestCode >= m.CodeLimit) {
        ++m.CodeBits;
        if (m.CodeBits > kMaxCodeBits) throw std::logic_error("method 10 encoder: width above 13");
        m.CodeLimit = LimitFor(m.CodeBits, m.FlagMode);
      }
    } else {
      entry = Recycle(m);
      ++m.Stats.RecycledEntries;
      RemoveChild(m, entry);
    }
    m.Pairs[entry] = PairKey(m.PrevCode, firstByte);
    m.Age[entry] = kNewAge;
    AddChild(m, entry);
  }
  m.PrevCode = value;
}

// Writes the match and makes the decoder's entry for it.
[[gnu::always_inline]] inline void EndMatch(Model& m, BitWriter& o) {
  WriteCode(o, m, m.Match);
  ++m.Stats.Codes;
  m.Stats.DictionaryCodes += m.Match > 0 ? 1u : 0u;
  if (m.FlagMode) {
    ++m.Stats.FlagFormatCodes;
  } else {
    ++m.Stats.OtherFormatCodes;
  }
  UpdateDictionary(m, m.Match, m.MatchFirst);
  m.Match = 0;
}

// Extends the match by each stage-1 byte while a child has it, else ends it
// and starts the next from the byte.
void MatchStage1Bytes(Model& m, BitWriter& o, const std::uint8_t* bytes, std::size_t count) {
  const std::uint32_t* const pairs = m.Pairs;
  const std::uint16_t* const children = m.Children;
  std::uint8_t* const age = m.Age;
  std::size_t i = 0;
  if (m.Match == 0 && count > 0) {  // the stream's first byte starts the first match
    m.Match = -static_cast<int>(bytes[0]) - 1;
    m.MatchFirst = bytes[0];
    i = 1;
  }
  for (; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    std::uint16_t child = 0;
    const std::uint32_t key = PairKey(m.Match, b);
    for (std::size_t slot = ChildHome(key);; slot = NextSlot(slot)) {
      child = children[slot];
      if (child == 0 || pairs[child] == key) break;
    }
    if (child != 0) {
      m.Match = child;
      age[child] = kUsedAge;  // the decoder marks the chain of the code it expands
      continue;
    }
    EndMatch(m, o);
    m.Match = -static_cast<int>(b) - 1;
    m.MatchFirst = b;
  }
  m.Stats.Stage1Bytes += count;
}

void EndStream(Model& m, BitWriter& o) {
  if (m.Match != 0) EndMatch(m, o);
  WriteCode(o, m, 0);  // the end code: flag 1 + zero bits, or raw 256
  bit_writer::FlushBits(o);
}

}  // namespace

void StartEncoder(Encoder& encoder) {
  encoder.Run = RunState{};
  Dictionary& d = encoder.Dict;
  d = Dictionary{};
  d.Window.assign(kWindowCodes, 0);
  d.Pairs.assign(kDictionaryEntries, 0);
  d.Age.assign(kDictionaryEntries, 0);
  d.Children.assign(kChildSlots, 0);
  d.ChildSlot.assign(kDictionaryEntries, 0);
  encoder.Bits = bit_writer::PendingBits{};
  encoder.Stage1.clear();
  encoder.Room.clear();
  encoder.Output.clear();
  encoder.Stats = EncodeStats{};
}

// Stage-1 bytes through the dictionary stage, and the end of the stream if
// `last`, in parts of at most kRoomPart bytes; each stage-1 byte writes at
// most one code of at most 22 bits, the end two more codes.
constexpr std::size_t kRoomPart = 32768;

void PassStage1(Encoder& e, const std::uint8_t* bytes, std::size_t count, bool last) {
  std::size_t at = 0;
  do {
    const std::size_t part = std::min(count - at, kRoomPart);
    BitWriter o = bit_writer::OpenRoom(e.Room, e.Bits, 3 * part + 8);
    Model m = OpenModel(e);
    MatchStage1Bytes(m, o, bytes + at, part);
    at += part;
    if (last && at == count) EndStream(m, o);
    CloseModel(m, e);
    bit_writer::AppendRoom(e.Output, e.Room, o, e.Bits);
  } while (at < count);
}

// The data goes through both stages in parts of this size, so that the
// stage-1 bytes of a part are still in the nearest cache when they are
// matched, and the stage-1 buffer, used again and again, takes no more of
// the caches than a part (the pieces do not change the stream).
constexpr std::size_t kStagePart = 16384;

void EncodeBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count) {
  for (std::size_t at = 0; at < count; at += kStagePart) {
    encoder.Stage1.clear();
    RunLengthBytes(encoder.Run, data + at, std::min(count - at, kStagePart), encoder.Stage1, encoder.Stats);
    PassStage1(encoder, encoder.Stage1.data(), encoder.Stage1.size(), false);
  }
}

void FinishEncoder(Encoder& encoder) {
  encoder.Stage1.clear();
  EndRun(encoder.Run, encoder.Stage1, encoder.Stats);
  PassStage1(encoder, encoder.Stage1.data(), encoder.Stage1.size(), true);
}

std::vector<std::uint8_t> RunLengthStage(const std::vector<std::uint8_t>& data, EncodeStats* stats) {
  EncodeStats local;
  EncodeStats& s = stats != nullptr ? *stats : local;
  RunState run;
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + data.size() / 8 + 16);
  RunLengthBytes(run, data.data(), data.size(), out, s);
  EndRun(run, out, s);
  s.Stage1Bytes = out.size();
  return out;
}

std::vector<std::uint8_t> EncodeStage1(const std::vector<std::uint8_t>& stage1, EncodeStats* stats) {
  Encoder e;
  StartEncoder(e);
  PassStage1(e, stage1.data(), stage1.size(), true);
  if (stats != nullptr) *stats = e.Stats;
  return std::move(e.Output);
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data, EncodeStats& stats) {
  Encoder e;
  StartEncoder(e);
  EncodeBytes(e, data.data(), data.size());
  FinishEncoder(e);
  stats = e.Stats;
  return std::move(e.Output);
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data) {
  EncodeStats stats;
  return Encode(data, stats);
}

}  // namespace method10_encoder
