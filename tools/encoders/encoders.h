// The table of packing methods: one row per method that the disk builder
// packs with, keyed by the method numbers of the installer's member headers
// (ARC layout 2, 10, 11; ZIP layout 101, 106-109), with the steps of its
// encoder. The builder, its tests and the benchmarks pack through these rows
// only; adding a method is its encoder and one row here.
//
// Packing is a stream: Start once, then passes over the data until the
// row's Finish says the stream is complete (methods 11 and 106-109 read the
// data twice: a pass that counts, then one that writes). In each pass the
// data goes to Pass in pieces of any size; the packed bytes gather in the
// row's output, which the caller takes and clears whenever it likes. The
// pieces do not change the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/encoders/implode_encoder.h"
#include "tools/encoders/method101_encoder.h"
#include "tools/encoders/method10_encoder.h"
#include "tools/encoders/method11_encoder.h"

namespace encoders {

using Bytes = std::vector<std::uint8_t>;

// The state of a packing by any method: each encoder's own, and the stored
// method's data as it stands. One is in use at a time.
struct PackingState {
  method10_encoder::Encoder Method10;
  method11_encoder::Encoder Method11;
  method101_encoder::Encoder Method101;
  implode_encoder::Encoder Implode;
  Bytes Stored;
};

struct Encoder {
  std::uint16_t Method = 0;
  bool ZipLayout = false;  // the member header layout that carries it
  // Starts a stream for `method` (the row's own number; methods 106-109 take
  // their two flags from it).
  void (*Start)(PackingState& state, std::uint16_t method) = nullptr;
  // Starts a pass over the data.
  void (*StartPass)(PackingState& state) = nullptr;
  // Hands the pass a piece of the data.
  void (*Pass)(PackingState& state, const std::uint8_t* bytes, std::size_t count) = nullptr;
  // Ends the pass: true once the stream is complete, false when the data
  // must pass again.
  bool (*Finish)(PackingState& state) = nullptr;
  // The packed bytes not yet taken.
  Bytes& (*Output)(PackingState& state) = nullptr;
};

// Every row, in ascending order of the method number.
std::span<const Encoder> Encoders();
// The row of `method` in the given layout, or nullptr.
const Encoder* FindEncoder(std::uint16_t method, bool zipLayout);
// The row of `method` in either layout, or nullptr.
const Encoder* FindEncoder(std::uint16_t method);
// The methods of a layout, ascending.
std::vector<std::uint16_t> LayoutEncoders(bool zipLayout);
// The methods of a layout as a text, "2, 10 or 11", "101 or 106-109" (three
// or more numbers in a row as a range), the last two joined by `last`
// (" or ", " and ", or ", " for a plain list).
std::string MethodList(bool zipLayout, const std::string& last);

// A packing in progress: its row and its state (large: allocate it).
struct Packing {
  const Encoder* Row = nullptr;
  PackingState State;
};

// Starts `packing` with the row of `method`. A method without a row packs
// as the stored method does, its data as it stands (so that tests can make
// members of methods that the installer refuses, such as ZIP's stored 100).
void StartPacking(Packing& packing, std::uint16_t method);
void StartPackingPass(Packing& packing);
void PackBytes(Packing& packing, const std::uint8_t* bytes, std::size_t count);
// True once the stream is complete; false when the data must pass again.
bool FinishPackingPass(Packing& packing);
// The packed bytes not yet taken: the caller takes them and clears them.
Bytes& PackedBytes(Packing& packing);

// The whole of `data` packed with `method` (as StartPacking takes it).
Bytes PackWith(std::uint16_t method, const Bytes& data);

}  // namespace encoders
