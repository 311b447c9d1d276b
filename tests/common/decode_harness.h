// Runs a decoder the way the extraction driver does, or with any other
// division of the input and the room among calls, and collects its output.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extraction/decoders/decoder_interface.h"

namespace testing_support {

using DecodeFunction = std::function<bool(const std::uint8_t*, std::uint16_t&, std::uint8_t*, std::uint16_t&,
                                          DecoderWorkspace&, bool)>;
using PrepareFunction = std::function<void(DecoderWorkspace&)>;

// How a run divides input and room: each function returns the size of the
// next piece (at least 1; values are clipped to what is left and to 32768).
struct Division {
  std::function<std::size_t()> NextInput;
  std::function<std::size_t()> NextRoom;
};

Division WholeBlocks();                   // the driver's 32768-byte blocks and room
Division OneByteInput(std::size_t room);  // one input byte per call
Division OneByteRoom();                   // room of one byte per call
Division Random(std::uint32_t seed, std::size_t maxInput, std::size_t minRoom, std::size_t maxRoom);

struct DecodeResult {
  std::vector<std::uint8_t> Output;
  bool Finished = false;      // the decoder reported Finished
  std::size_t Calls = 0;
  std::size_t Consumed = 0;   // input bytes reported consumed
  bool Stuck = false;         // a call made no progress although it could have
};

// Feeds `input` in pieces as the division says; lastInput is set on the
// call whose piece holds the last byte. Once the input is used up, calls with
// no input and lastInput true follow until the decoder finishes. Stops (and
// reports Stuck) after `maxOutput` bytes or when calls stop making progress.
DecodeResult Decode(const PrepareFunction& prepare, const DecodeFunction& decode,
                    const std::vector<std::uint8_t>& input, const Division& division,
                    std::size_t maxOutput = 1u << 28);

// Runs a decoder's fast path and its plain path side by side on the same
// pieces of input and room, as Decode does. They must agree call by call:
// the result, both counts and the bytes written. `Difference` names the
// first call where they do not (empty when they always agree); `Fast` is
// the fast path's run up to there.
struct SideBySide {
  DecodeResult Fast;
  std::string Difference;
};
SideBySide DecodeSideBySide(const PrepareFunction& prepareFast, const DecodeFunction& fast,
                            const PrepareFunction& preparePlain, const DecodeFunction& plain,
                            const std::vector<std::uint8_t>& input, const Division& division,
                            std::size_t maxOutput = 1u << 28);

// DecodeSideBySide under the driver's blocks and random pieces, and for
// streams shorter than `fineBelow` bytes also one byte of room at a time and
// tiny random pieces: the first difference, or empty when the paths agree
// and finish every time.
std::string FastAndPlainDifference(const PrepareFunction& prepare, const DecodeFunction& fast,
                                   const DecodeFunction& plain, const std::vector<std::uint8_t>& input,
                                   std::size_t fineBelow);

// Bit writers for crafting streams by hand.
struct BitWriterLsb {  // first bit of a field is its least significant bit
  std::vector<std::uint8_t> Bytes;
  unsigned Used = 0;   // bits used in the last byte (0 = start a new byte)
  void Put(std::uint32_t value, unsigned bits);
};
struct BitWriterMsbCode {  // prefix codes sent most significant bit first, into an LSB-first stream
  BitWriterLsb Stream;
  void PutCode(std::uint32_t code, unsigned length);  // code's top bit first
  void Put(std::uint32_t value, unsigned bits) { Stream.Put(value, bits); }
};

}  // namespace testing_support
