#include "tests/common/worst_streams.h"

#include <algorithm>
#include <bit>
#include <random>

#include "tools/encoders/method101_encoder.h"
#include "tools/encoders/method10_encoder.h"

namespace worst_streams {
namespace {

constexpr std::uint32_t kCodes = 8192;
constexpr std::uint32_t kFirstClearable = 257;
constexpr std::uint16_t kFreeBit = 0x8000;
constexpr std::uint16_t kTakenMarkBit = 0x4000;
constexpr std::uint16_t kLinkMask = 0x3FFF;

// Text-like bytes: words from a small vocabulary.
Bytes Words(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"disk ", "drive ", "demo ", "install ", "the ", "member ", "\r\n", "bytes "};
  std::mt19937 engine(seed);
  Bytes out;
  while (out.size() < size) {
    for (const char* c = kWords[engine() % 8]; *c != 0; ++c) out.push_back(static_cast<std::uint8_t>(*c));
  }
  out.resize(size);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- the model

ShrinkModel StartShrinkModel() {
  ShrinkModel m;
  m.Prefix.resize(kCodes);
  for (std::uint32_t k = 0; k < kCodes; ++k) {
    m.Prefix[k] = static_cast<std::uint16_t>(k < 256 ? 0 : (k + 1) | kFreeBit);
  }
  return m;
}

bool ModelFree(const ShrinkModel& m, std::uint32_t code) { return code >= 256 && (m.Prefix[code] & kFreeBit) != 0; }

void ModelCode(ShrinkModel& m, std::uint32_t code) {
  if (m.Head < kCodes) {
    const std::uint32_t entry = m.Head;
    m.Head = m.Prefix[entry] & kLinkMask;
    m.Prefix[entry] = static_cast<std::uint16_t>(m.Previous);
  }
  m.Previous = code;
}

void ModelClear(ShrinkModel& m) {
  const std::uint32_t head = m.Head;
  std::vector<bool> marked(kCodes, false);
  for (std::uint32_t k = head; k-- > kFirstClearable;) marked[k] = true;  // every code of the range
  for (std::uint32_t k = head; k-- > kFirstClearable;) {                  // but the prefixes of the range
    const std::uint32_t p = m.Prefix[k] & kLinkMask;
    if (p < head) {
      marked[p] = false;
    } else if (p < kCodes && (m.Prefix[p] & kFreeBit) != 0) {
      m.Prefix[p] = static_cast<std::uint16_t>((m.Prefix[p] & kLinkMask) | kTakenMarkBit);
    }
  }
  for (std::uint32_t k = head; k-- > kFirstClearable;) {  // are freed, lowest first on the list
    if (!marked[k]) continue;
    m.Prefix[k] = static_cast<std::uint16_t>(m.Head | kFreeBit);
    m.Head = k;
  }
}

void ShrinkWriter::Code(std::uint32_t code) {
  while (code >= (1u << Model.Width)) Widen();
  Bits.Put(code, Model.Width);
  ModelCode(Model, code);
}

void ShrinkWriter::Clear() {
  Bits.Put(256, Model.Width);
  Bits.Put(2, Model.Width);
  ModelClear(Model);
  ++Clears;
}

void ShrinkWriter::Widen() {
  Bits.Put(256, Model.Width);
  Bits.Put(1, Model.Width);
  ++Model.Width;
}

// Entry e is defined (its prefix a single byte), read, freed with the entry
// its reading defined (both leaves, the lowest free codes), and defined
// again by the next code with itself, the previous code, as its prefix.
void BuildOwnPrefixes(ShrinkWriter& w, std::uint32_t last) {
  if (w.Model.Head == 256) w.Code('a');  // the first code defines entry 256
  for (std::uint32_t e = w.Model.Head; e <= last; ++e) {
    w.Code('x');
    w.Code(e);
    w.Clear();
    w.Code('y');
  }
}

void WriteFruitlessClears(ShrinkWriter& w, std::size_t clears) {
  BuildOwnPrefixes(w, kCodes - 1);
  for (std::size_t i = 0; i < clears; ++i) {
    w.Code('0' + i % 10);
    w.Clear();
  }
}

void WriteOneEntryClears(ShrinkWriter& w, std::size_t clears) {
  BuildOwnPrefixes(w, kCodes - 2);
  w.Code('z');  // defines 8191, a leaf
  for (std::size_t i = 0; i < clears; ++i) {
    w.Clear();             // frees it
    w.Code('0' + i % 10);  // and defines it again
  }
}

void WriteOneEntryClearsMidTable(ShrinkWriter& w, std::size_t clears) {
  BuildOwnPrefixes(w, 4132);  // the head at 4133, the codes above it free
  for (std::size_t i = 0; i < clears; ++i) {
    w.Code('0' + i % 10);  // defines 4133
    w.Clear();             // frees it
  }
}

void WriteClearsOfSingleBytes(ShrinkWriter& w, std::size_t clears) {
  BuildOwnPrefixes(w, kCodes - 1 - 24);
  std::mt19937 engine(5);
  for (std::size_t i = 0; i < clears; ++i) {
    for (int n = 0; n < 24; ++n) w.Code(engine() % 256);
    w.Clear();
  }
}

// The slots for each round's children low in the table, then a chain that
// keeps them far from the parents (its top, a leaf, goes at every clear),
// then the parents, each with a child above them (itself given a child by
// every round, freed by the clear after it). A round: parent, a byte
// (defines the parent's low child), the parent's child, a byte (defines its
// child low); each clear frees all of them, so that both lose their least
// child, far from the next one (or from none).
void WriteLostLeastChildren(ShrinkWriter& w, std::size_t clears) {
  constexpr std::uint32_t kParents = 16;
  constexpr std::uint32_t kChain = 3000;
  w.Code('a');
  for (std::uint32_t n = 0; n < 4 * kParents; ++n) w.Code('s');  // the slots, leaves
  w.Code('z');
  for (std::uint32_t n = 0; n < kChain; ++n) w.Code(w.Model.Head);  // each the head: the chain grows by one
  std::vector<std::uint32_t> parents;
  std::vector<std::uint32_t> children;
  w.Code('q');  // so that the first parent's prefix is a single byte, not the chain
  for (std::uint32_t n = 0; n < kParents; ++n) {
    w.Code('p');
    parents.push_back(w.Model.Head - 1);  // the entry 'p' defined
  }
  for (std::uint32_t p : parents) {
    w.Code(p);
    children.push_back(w.Model.Head);
    w.Code('c');  // defines the parent's child above it
  }
  for (std::size_t round = 0; w.Clears < clears; ++round) {
    for (std::uint32_t n = 0; n < kParents; ++n) {
      w.Code(parents[n]);
      w.Code('l');
      w.Code(children[n]);
      w.Code('m');
    }
    w.Clear();
  }
}

bool ModelDecodable(const ShrinkModel& m, std::uint32_t code) {
  std::uint32_t k = code;
  if (ModelFree(m, k)) k = m.Previous;  // the previous string and its first byte
  for (std::uint32_t steps = 0; k >= 256; ++steps) {
    if (steps == kCodes || (m.Prefix[k] & (kFreeBit | kTakenMarkBit)) != 0) return false;
    k = m.Prefix[k];
  }
  return true;
}

void WriteRandomClears(ShrinkWriter& w, std::uint32_t seed, std::size_t steps) {
  std::mt19937 engine(seed);
  w.Code('a' + engine() % 26);
  std::vector<std::uint32_t> inUse;  // candidates for codes, checked before use
  for (std::size_t step = 0; step < steps; ++step) {
    const std::uint32_t pick = engine() % 100;
    if (pick < 25) {
      w.Clear();
      continue;
    }
    if (pick < 26 && w.Model.Width < 13) {
      w.Widen();
      continue;
    }
    std::uint32_t code = engine() % 256;
    if (pick < 70) {
      code = 256 + engine() % (kCodes - 256);  // an entry of any kind, if it decodes
    } else if (pick < 80 && w.Model.Head < kCodes) {
      code = w.Model.Head;
    }
    if (code >= 256 && (code == 256 || !ModelDecodable(w.Model, code))) code = engine() % 256;
    w.Code(code);
  }
}

Bytes Method10MarkerPairs(std::size_t pairs, std::uint8_t count) {
  Bytes stage1;
  stage1.reserve(2 * pairs);
  for (std::size_t i = 0; i < pairs; ++i) stage1.insert(stage1.end(), {0x90, count});
  return method10_encoder::EncodeStage1(stage1);
}

Bytes Method10SilentRunsBesideBytes(std::size_t bytes) {
  Bytes stage1;
  stage1.reserve(3 * bytes);
  for (std::size_t i = 0; i < bytes; ++i) stage1.insert(stage1.end(), {'X', 0x90, 0x01});
  return method10_encoder::EncodeStage1(stage1);
}

// The comb: pair j at entries 2j and 2j + 1, its bit 0 a leaf, its bit 1
// the pair below (pair 0: two leaves); the root is the last pair. The end
// symbol is the root's bit 0, the literal 'x' the bottom's bit 0.
Bytes Method11DeepLiterals(std::size_t literals) {
  constexpr unsigned kLeaves = 315;
  constexpr unsigned kEntries = 2 * (kLeaves - 1);  // 628
  constexpr unsigned kWidth = 11;                  // leaves go up to 628 + 509
  std::vector<unsigned> entries(kEntries);
  const auto leaf = [](unsigned symbol) { return kEntries + symbol; };
  for (unsigned j = 0; j + 1 < kLeaves; ++j) {
    const unsigned symbol = j == kLeaves - 2 ? 256 : j == 0 ? 'x' : 257 + (j % 253);
    entries[2 * j] = leaf(symbol);
    entries[2 * j + 1] = j == 0 ? leaf('y') : 2 * (j - 1);
  }
  testing_support::BitWriterLsb w;
  w.Put(kEntries, 16);
  w.Put(kWidth, 8);
  for (unsigned e : entries) w.Put(e, kWidth);
  for (std::size_t n = 0; n < literals; ++n) {
    w.Put((1u << 31) - 1, kLeaves - 2 > 31 ? 31 : kLeaves - 2);  // ones down the comb...
    for (unsigned left = kLeaves - 2 - 31; left > 0;) {
      const unsigned take = left > 31 ? 31 : left;
      w.Put((1u << take) - 1, take);
      left -= take;
    }
    w.Put(0, 1);  // ... and the bottom's bit 0
  }
  w.Put(0, 1);  // the end symbol
  return w.Bytes;
}

// Every tree gives symbol 0 a code of one bit: of S symbols, symbol 0 has
// length 1, the last one length L - 1 and the others L, with 2^L = 2S
// (together they fill the code space), and the assignment gives the
// shortest code, the last assigned, "1".
Bytes ImplodeTinyMatches(std::uint16_t method, std::size_t matches) {
  const unsigned k = method - 106u;
  const bool literalTree = (k & 2u) != 0;
  const unsigned lowBits = (k & 1u) != 0 ? 7 : 6;
  const auto description = [](unsigned symbols) {
    const unsigned length = static_cast<unsigned>(std::countr_zero(2 * symbols));
    // Entries: length - 1 in the low 4 bits, count - 1 in the high 4 bits.
    Bytes entries = {0x00};  // one symbol of length 1
    for (unsigned left = symbols - 2; left > 0;) {
      const unsigned count = left > 16 ? 16 : left;
      entries.push_back(static_cast<std::uint8_t>(((count - 1) << 4) | (length - 1)));
      left -= count;
    }
    entries.push_back(static_cast<std::uint8_t>(length - 2));  // the last symbol, one bit shorter
    Bytes out = {static_cast<std::uint8_t>(entries.size() - 1)};
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
  };
  Bytes stream;
  if (literalTree) {
    const Bytes literals = description(256);
    stream.insert(stream.end(), literals.begin(), literals.end());
  }
  for (int tree = 0; tree < 2; ++tree) {  // lengths, distances
    const Bytes d = description(64);
    stream.insert(stream.end(), d.begin(), d.end());
  }
  testing_support::BitWriterMsbCode w;
  for (std::size_t n = 0; n < matches; ++n) {
    w.Put(0, 1);         // a match
    w.Put(0, lowBits);   // distance 1: low 0 ...
    w.PutCode(1, 1);     // ... and high 0
    w.PutCode(1, 1);     // length code 0: the shortest match
  }
  stream.insert(stream.end(), w.Stream.Bytes.begin(), w.Stream.Bytes.end());
  return stream;
}

std::size_t EncoderInputCount() { return 9; }

NamedData EncoderInput(std::size_t index, std::size_t size) {
  std::mt19937 engine(25 + static_cast<std::uint32_t>(index));
  const auto make = [&](auto&& byteAt) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(byteAt(i));
    return data;
  };
  switch (index) {
    case 0:
      return {"Zeros", Bytes(size, 0), true};
    case 1:
      return {"Run90", Bytes(size, 0x90), true};
    case 2:
      return {"Alternating", make([](std::size_t i) { return i % 2 == 0 ? 'A' : 'B'; }), true};
    case 3:
      return {"Counting", make([](std::size_t i) { return i; })};
    case 4:
      return {"Incompressible", make([&](std::size_t) { return engine(); })};
    case 5: {
      Bytes data = make([&](std::size_t) { return engine(); });
      std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size / 2),
                data.begin() + static_cast<std::ptrdiff_t>(size - size / 2));
      return {"OneLongMatch", std::move(data)};
    }
    case 6:
      return {"TwoLetters", make([&](std::size_t) { return "AB"[engine() % 2]; })};
    case 7:
      return {"FourLetters", make([&](std::size_t) { return "ACGT"[engine() % 4]; })};
    default: {
      Bytes data(size - size / 4, 0);
      const Bytes text = Words(size / 4, 3);
      data.insert(data.end(), text.begin(), text.end());
      return {"RunThenText", std::move(data)};
    }
  }
}

std::vector<NamedData> EncoderInputs(std::size_t size) {
  std::vector<NamedData> inputs;
  for (std::size_t i = 0; i < EncoderInputCount(); ++i) inputs.push_back(EncoderInput(i, size));
  return inputs;
}

Bytes FruitlessClears(std::size_t clears) {
  ShrinkWriter w;
  WriteFruitlessClears(w, clears);
  return w.Bits.Bytes;
}

Bytes OneEntryClears(std::size_t clears) {
  ShrinkWriter w;
  WriteOneEntryClears(w, clears);
  return w.Bits.Bytes;
}

Bytes OneEntryClearsMidTable(std::size_t clears) {
  ShrinkWriter w;
  WriteOneEntryClearsMidTable(w, clears);
  return w.Bits.Bytes;
}

Bytes ClearsOfSingleBytes(std::size_t clears) {
  ShrinkWriter w;
  WriteClearsOfSingleBytes(w, clears);
  return w.Bits.Bytes;
}

Bytes LostLeastChildren(std::size_t clears) {
  ShrinkWriter w;
  WriteLostLeastChildren(w, clears);
  return w.Bits.Bytes;
}

Bytes DeepClears(std::size_t runBytes) {
  Bytes data(runBytes, 0);
  const Bytes words = Words(1 << 20, 9);
  data.insert(data.end(), words.begin(), words.end());
  return method101_encoder::Encode(data);
}

std::vector<NamedStream> Method101Streams(bool large) {
  const std::size_t clears = large ? 100000 : 300;
  return {{"FruitlessClears", FruitlessClears(clears)},
          {"OneEntryClears", OneEntryClears(clears)},
          {"OneEntryClearsMidTable", OneEntryClearsMidTable(clears)},
          {"ClearsOfSingleBytes", ClearsOfSingleBytes(clears)},
          {"LostLeastChildren", LostLeastChildren(large ? 2900 : 100)},
          {"DeepClears", DeepClears(large ? std::size_t{40} << 20 : std::size_t{33} << 20)}};
}

}  // namespace worst_streams
