// Streams made to cost a decoder most, for the tests and the benchmarks of
// bounded costs: each method's worst kinds of input that the format allows.
//
// Method 101 streams are written against a model of the decoder's
// dictionary (ShrinkModel), kept here on its own: the format's rules written
// out plainly (the partial clear as its three sweeps), so that a generator
// can aim at particular codes and a test can compare a decoder's dictionary
// with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/decode_harness.h"

namespace worst_streams {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- method 101

// The dictionary as the format defines it: by code, a prefix field (bit 15:
// free, the link to the next free code below it; bit 14: a free code whose
// free mark a clear took, still on the list), the free-list head, the code
// width and the previous code.
struct ShrinkModel {
  std::vector<std::uint16_t> Prefix;
  std::uint32_t Head = 256;
  unsigned Width = 9;
  std::uint32_t Previous = 256;  // free entry 256 before the first code
};

ShrinkModel StartShrinkModel();
// A code read (a literal or an entry): the entry at the head is defined with
// the previous code as its prefix; the code becomes the previous code.
void ModelCode(ShrinkModel& m, std::uint32_t code);
// The partial clear, as the format's three sweeps.
void ModelClear(ShrinkModel& m);
bool ModelFree(const ShrinkModel& m, std::uint32_t code);

// A stream and its model in step: codes at the model's width, commands.
struct ShrinkWriter {
  ShrinkModel Model = StartShrinkModel();
  testing_support::BitWriterLsb Bits;
  std::size_t Clears = 0;
  void Code(std::uint32_t code);  // widens first when the code needs it
  void Clear();
  void Widen();
};

// A table of entries each its own prefix (never a leaf), built in five
// codes an entry, for codes 257 up to `last`.
void BuildOwnPrefixes(ShrinkWriter& w, std::uint32_t last);

// The worst method 101 streams, each about `clears` partial clears long:
//  - FruitlessClears: a full table of entries their own prefixes, then a
//    single byte and a clear that frees nothing, again and again;
//  - OneEntryClears: the same table but its last entry, which each clear
//    frees and the next code defines again;
//  - OneEntryClearsMidTable: the same in the middle of the table, the codes
//    above free, so that every clear's head is inside a block;
//  - ClearsOfSingleBytes: every code a single byte, a clear after every
//    few, each freeing what the codes since defined (all leaves);
//  - LostLeastChildren: entries with a child far up the table, each given a
//    child low in the table by every round of codes, which the clear after
//    the round frees again, so that each such entry's least child moves far;
//  - DeepClears: the method 101 encoder's own streams where a run of one
//    byte is followed by other data (clears in a row at falling heads).
// The same into a writer (after what it holds), for tests that look at
// its model afterwards.
void WriteFruitlessClears(ShrinkWriter& w, std::size_t clears);
void WriteOneEntryClears(ShrinkWriter& w, std::size_t clears);
void WriteOneEntryClearsMidTable(ShrinkWriter& w, std::size_t clears);
void WriteClearsOfSingleBytes(ShrinkWriter& w, std::size_t clears);
void WriteLostLeastChildren(ShrinkWriter& w, std::size_t clears);

// Codes of every kind at random (single bytes, any entry that the decoder
// can expand, the head, a free code), a partial clear every fourth step or
// so and width changes: clears at every head, codes in use above it, free
// codes losing their mark.
void WriteRandomClears(ShrinkWriter& w, std::uint32_t seed, std::size_t steps);
// True when the decoder can expand `code` read next (a free one as the
// previous string and its first byte).
bool ModelDecodable(const ShrinkModel& m, std::uint32_t code);

Bytes FruitlessClears(std::size_t clears);
Bytes OneEntryClears(std::size_t clears);
Bytes OneEntryClearsMidTable(std::size_t clears);
Bytes ClearsOfSingleBytes(std::size_t clears);
Bytes LostLeastChildren(std::size_t clears);
Bytes DeepClears(std::size_t runBytes);

struct NamedStream {
  std::string Name;
  Bytes Stream;
};

// ---------------------------------------------------------------- the other decoders

// Method 10, made with the encoder's stage 1 from `pairs` pairs of run-
// length stage bytes: 0x90 0x01 (a silent run: a marker whose count
// repeats nothing; long strings of them write no byte at all, and the
// decoder ends such a member after 256 of them) or 0x90 0x00 (an escaped
// 0x90 each: one byte out for two of stage 1).
Bytes Method10MarkerPairs(std::size_t pairs, std::uint8_t count);

// Method 10 with as many silent runs as a member may hold: 'X' 0x90 0x01
// (the byte, then a run that repeats nothing), `bytes` times, in strings as
// long as the dictionary makes them; it decodes to `bytes` bytes 'X'.
Bytes Method10SilentRunsBesideBytes(std::size_t bytes);

// Method 11 with the deepest tree there is (315 leaves in a comb) and the
// literal at its bottom, again and again: 314 steps of the walk a byte.
Bytes Method11DeepLiterals(std::size_t literals);

// Methods 106-109 (the variant of `method`) with one-bit codes for the
// shortest match at distance 1, again and again: two or three bytes for
// every 9 or 10 bits.
Bytes ImplodeTinyMatches(std::uint16_t method, std::size_t matches);

// ---------------------------------------------------------------- encoders

// Data that costs the encoders most, `size` bytes each: runs of one byte
// (zeros, and 0x90, method 10's marker), two bytes alternating, the 256
// byte values counting up, bytes at random (nothing to match), a random
// half and the same again (one long match), two and four letters at random
// (every hash chain full of candidates), and a run followed by text (a
// dictionary that served the run must let go of it).
struct NamedData {
  std::string Name;
  Bytes Data;
  bool Run = false;  // a run of one or two bytes: packs to almost nothing
};
std::vector<NamedData> EncoderInputs(std::size_t size);
// One of them at a time (0 .. EncoderInputCount() - 1), for large sizes.
std::size_t EncoderInputCount();
NamedData EncoderInput(std::size_t index, std::size_t size);
// The streams above at a size for tests (small) or benchmarks.
std::vector<NamedStream> Method101Streams(bool large);

}  // namespace worst_streams
