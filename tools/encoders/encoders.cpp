/*
 * Packs data by any supported method through a constant table of function pointers. Small adapters
 * give every encoder the same five steps over one PackingState, each adapter touching only its own
 * encoder's part. StartPacking picks a row and keeps it in the Packing, and the later calls go
 * through that row, so it must come first. Then each pass runs StartPackingPass, PackBytes and
 * FinishPackingPass, until the last returns true. The lookups and the printed method list read the
 * same table.
 */
#include "tools/encoders/encoders.h"

#include <algorithm>
#include <memory>

#include "extraction/member_headers.h"

namespace encoders {
namespace {

// Fills the StartPass slot of the one-pass rows, so that callers can call it without a null check.
void NoPassStart(PackingState&) {}

// Method 2: the data as it stands, in one pass.
void StartStored(PackingState& s, std::uint16_t) { s.Stored.clear(); }
void PassStored(PackingState& s, const std::uint8_t* bytes, std::size_t count) {
  s.Stored.insert(s.Stored.end(), bytes, bytes + count);
}
// Always true: the bytes were complete as they were appended, so no second pass is asked for.
bool FinishStored(PackingState&) { return true; }
Bytes& StoredOutput(PackingState& s) { return s.Stored; }

// Method 10, in one pass.
void StartMethod10(PackingState& s, std::uint16_t) { method10_encoder::StartEncoder(s.Method10); }
void PassMethod10(PackingState& s, const std::uint8_t* bytes, std::size_t count) {
  method10_encoder::EncodeBytes(s.Method10, bytes, count);
}
bool FinishMethod10(PackingState& s) {
  method10_encoder::FinishEncoder(s.Method10);
  return true;
}
Bytes& Method10Output(PackingState& s) { return s.Method10.Output; }

// Method 11, in two passes.
void StartMethod11(PackingState& s, std::uint16_t) { method11_encoder::StartEncoder(s.Method11); }
void StartMethod11Pass(PackingState& s) { method11_encoder::StartPass(s.Method11); }
void PassMethod11(PackingState& s, const std::uint8_t* bytes, std::size_t count) {
  method11_encoder::PassBytes(s.Method11, bytes, count);
}
bool FinishMethod11(PackingState& s) { return method11_encoder::FinishPass(s.Method11); }
Bytes& Method11Output(PackingState& s) { return s.Method11.Output; }

// Method 101, in one pass.
void StartMethod101(PackingState& s, std::uint16_t) { method101_encoder::StartEncoder(s.Method101); }
void PassMethod101(PackingState& s, const std::uint8_t* bytes, std::size_t count) {
  method101_encoder::EncodeBytes(s.Method101, bytes, count);
}
bool FinishMethod101(PackingState& s) {
  method101_encoder::FinishEncoder(s.Method101);
  return true;
}
Bytes& Method101Output(PackingState& s) { return s.Method101.Output; }

// Methods 106-109, in two passes; the method number carries the literal tree
// and the dictionary size.
void StartImplode(PackingState& s, std::uint16_t method) {
  // The four imploding rows share these functions, so the number given here is all that tells
  // their streams apart.
  implode_encoder::StartEncoder(s.Implode, ImplodeLiteralTree(method), ImplodeLargeDictionary(method));
}
void StartImplodePass(PackingState& s) { implode_encoder::StartPass(s.Implode); }
void PassImplode(PackingState& s, const std::uint8_t* bytes, std::size_t count) {
  implode_encoder::PassBytes(s.Implode, bytes, count);
}
bool FinishImplode(PackingState& s) { return implode_encoder::FinishPass(s.Implode); }
Bytes& ImplodeOutput(PackingState& s) { return s.Implode.Output; }

// Also a constant of its own because StartPacking falls back to it; the table holds a copy, at
// another address.
constexpr Encoder kStored{kStoredMethod, false, StartStored, NoPassStart, PassStored, FinishStored, StoredOutput};
constexpr Encoder kMethod10{10, false, StartMethod10, NoPassStart, PassMethod10, FinishMethod10, Method10Output};
constexpr Encoder kMethod11{11, false, StartMethod11, StartMethod11Pass, PassMethod11, FinishMethod11, Method11Output};
constexpr Encoder kMethod101{101, true, StartMethod101, NoPassStart, PassMethod101, FinishMethod101, Method101Output};
constexpr Encoder Imploding(std::uint16_t method) {
  return {method, true, StartImplode, StartImplodePass, PassImplode, FinishImplode, ImplodeOutput};
}

constexpr Encoder kEncoders[] = {kStored,         kMethod10,       kMethod11,       kMethod101,
                                 Imploding(106), Imploding(107), Imploding(108), Imploding(109)};

constexpr bool Ascending() {
  for (std::size_t k = 1; k < std::size(kEncoders); ++k) {
    // Equal numbers fail as well, so a method cannot have two rows, of which FindEncoder would
    // only ever reach the first.
    if (kEncoders[k - 1].Method >= kEncoders[k].Method) return false;
  }
  return true;
}
static_assert(Ascending(), "the rows stand in ascending order of their method numbers, one row per method");

}  // namespace

std::span<const Encoder> Encoders() { return kEncoders; }

const Encoder* FindEncoder(std::uint16_t method) {
  const auto found = std::find_if(std::begin(kEncoders), std::end(kEncoders),
                                  [&](const Encoder& row) { return row.Method == method; });
  // The pointer leads into the constant table, so it stays valid and the caller does not own it.
  return found == std::end(kEncoders) ? nullptr : found;
}

const Encoder* FindEncoder(std::uint16_t method, bool zipLayout) {
  const Encoder* row = FindEncoder(method);
  return row != nullptr && row->ZipLayout == zipLayout ? row : nullptr;
}

// Keeps the table's order, which MethodList needs to find runs of neighbouring numbers.
std::vector<std::uint16_t> LayoutEncoders(bool zipLayout) {
  std::vector<std::uint16_t> methods;
  for (const Encoder& row : kEncoders) {
    if (row.ZipLayout == zipLayout) methods.push_back(row.Method);
  }
  return methods;
}

std::string MethodList(bool zipLayout, const std::string& last) {
  const std::vector<std::uint16_t> methods = LayoutEncoders(zipLayout);
  std::vector<std::string> items;
  for (std::size_t k = 0; k < methods.size();) {
    std::size_t end = k + 1;
    while (end < methods.size() && methods[end] == methods[end - 1] + 1) ++end;
    // For 101, 106, 107, 108, 109 the first run is 101 alone; the next spans four numbers and
    // becomes "106-109".
    if (end - k >= 3) {
      items.push_back(std::to_string(methods[k]) + "-" + std::to_string(methods[end - 1]));
    } else {
      // A run of two is written singly: only its first number is taken now, and the next turn
      // starts at the second, so 10 and 11 stay two items.
      end = k + 1;
      items.push_back(std::to_string(methods[k]));
    }
    k = end;
  }
  std::string text;
  for (std::size_t k = 0; k < items.size(); ++k) {
    // `last` goes only before the final item; a single item gets no separator, and no items give
    // an empty text.
    if (k > 0) text += k + 1 == items.size() ? last : ", ";
    text += items[k];
  }
  return text;
}

void StartPacking(Packing& packing, std::uint16_t method) {
  packing.Row = FindEncoder(method);
  // Row->Method is then 2, not the number asked for, so the caller must keep that number itself.
  if (packing.Row == nullptr) packing.Row = &kStored;
  packing.Row->Start(packing.State, method);
}

void StartPackingPass(Packing& packing) { packing.Row->StartPass(packing.State); }

void PackBytes(Packing& packing, const std::uint8_t* bytes, std::size_t count) {
  packing.Row->Pass(packing.State, bytes, count);
}

bool FinishPackingPass(Packing& packing) { return packing.Row->Finish(packing.State); }

Bytes& PackedBytes(Packing& packing) { return packing.Row->Output(packing.State); }

// Each pass gets the whole of `data` as one piece, and empty data still goes through every pass.
Bytes PackWith(std::uint16_t method, const Bytes& data) {
  const auto packing = std::make_unique<Packing>();
  StartPacking(*packing, method);
  Bytes packed;
  bool complete = false;
  while (!complete) {
    StartPackingPass(*packing);
    PackBytes(*packing, data.data(), data.size());
    complete = FinishPackingPass(*packing);
    Bytes& out = PackedBytes(*packing);
    packed.insert(packed.end(), out.begin(), out.end());
    // Output is appended to across passes: the imploder leaves its tree descriptions there after
    // the counting pass, and without this they would be copied again after the writing pass.
    out.clear();
  }
  return packed;
}

}  // namespace encoders
