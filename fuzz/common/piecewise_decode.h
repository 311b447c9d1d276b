// The fuzz targets' way of running a decoder: the input and the room divided
// at random among calls (or in the driver's 32768-byte blocks), every promise
// of the decoder interface checked on every call. A broken promise aborts,
// which is what the fuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "extraction/decoders/decoder_interface.h"

namespace fuzz_support {

using PrepareFunction = std::function<void(DecoderWorkspace&)>;
using DecodeFunction = std::function<bool(const std::uint8_t*, std::uint16_t&, std::uint8_t*, std::uint16_t&,
                                          DecoderWorkspace&, bool)>;

// Input comes in pieces of 1 to MaxInput bytes, each handed out until it is
// consumed; every call gets MinRoom to MaxRoom bytes of room.
struct Division {
  std::size_t MaxInput;
  std::size_t MinRoom;
  std::size_t MaxRoom;
};
inline constexpr Division kDriverBlocks{kBlockSize, kBlockSize, kBlockSize};

// What a decoder promises beyond the interface's common rules.
struct Contract {
  std::size_t RoomSlack = 0;         // room a call may leave empty when it stops with input left
  std::size_t MaxIdleCalls = 0;      // calls in a row that may consume and write nothing
  std::size_t OutputCap = 0;         // stop comparing beyond this many bytes (0: no cap)
  std::size_t OutputBound = 0;       // more output than this is a fault (0: no bound)
  std::uint8_t WorkspaceFill = 0;    // what the workspace holds before PrepareDecoder
};

struct Run {
  std::vector<std::uint8_t> Output;
  bool Finished = false;
  bool Capped = false;  // stopped at Contract::OutputCap
};

Run DecodeInPieces(const PrepareFunction& prepare, const DecodeFunction& decode,
                   const std::vector<std::uint8_t>& stream, std::uint32_t seed, const Division& division,
                   const Contract& contract);

// A decoder's fast path and its plain path on the same random pieces of
// input and room (as DecodeInPieces divides them): they must agree call by
// call, in the result, both counts and the bytes written, or the run aborts.
// Returns the fast path's run.
Run DecodeSideBySide(const PrepareFunction& prepareFast, const DecodeFunction& fast, const PrepareFunction& preparePlain,
                     const DecodeFunction& plain, const std::vector<std::uint8_t>& stream, std::uint32_t seed,
                     const Division& division, std::size_t outputCap);

// Both runs finished (or reached the cap) and agree as far as both go.
bool Agree(const Run& first, const Run& second);

}  // namespace fuzz_support
