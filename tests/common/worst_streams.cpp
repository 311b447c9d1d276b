#include "tests/common/worst_streams.h"

#include <algorithm>
#include <random>

#include "tools/encoders/method101_encoder.h"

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

std::vector<NamedData> EncoderInputs(std::size_t size) {
  std::mt19937 engine(25);
  const auto make = [&](auto&& byteAt) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(byteAt(i));
    return data;
  };
  Bytes longMatch = make([&](std::size_t) { return engine(); });
  std::copy(longMatch.begin(), longMatch.begin() + static_cast<std::ptrdiff_t>(size / 2),
            longMatch.begin() + static_cast<std::ptrdiff_t>(size - size / 2));
  Bytes runThenText(size - size / 4, 0);
  const Bytes text = Words(size / 4, 3);
  runThenText.insert(runThenText.end(), text.begin(), text.end());
  return {{"Zeros", Bytes(size, 0), true},
          {"Run90", Bytes(size, 0x90), true},
          {"Alternating", make([](std::size_t i) { return i % 2 == 0 ? 'A' : 'B'; }), true},
          {"Counting", make([](std::size_t i) { return i; })},
          {"Incompressible", make([&](std::size_t) { return engine(); })},
          {"OneLongMatch", std::move(longMatch)},
          {"TwoLetters", make([&](std::size_t) { return "AB"[engine() % 2]; })},
          {"FourLetters", make([&](std::size_t) { return "ACGT"[engine() % 4]; })},
          {"RunThenText", std::move(runThenText)}};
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
