// Running decoders for the tests, the fuzz targets and the benchmarks (this
// library links no test framework): a decoder with any division of the
// input and the room among calls, every promise of the decoder interface
// checked on every call; two decoders side by side, call by call; and a
// member through the extraction core's block loop, as the installer's
// driver decodes it.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extraction/decoders/decoder_interface.h"
#include "extraction/member_decoding.h"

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
// Input pieces of 1 to maxInput bytes, rooms of minRoom to maxRoom.
Division Random(std::uint32_t seed, std::size_t maxInput, std::size_t minRoom, std::size_t maxRoom);

// What a decoder promises beyond the interface's common rules (never more
// consumed or written than given; Finished at the end).
struct Contract {
  std::size_t RoomSlack = kBlockSize;  // room a call may leave empty when it stops with input left (all)
  std::size_t MaxIdleCalls = 64;       // calls in a row that may consume and write nothing
  std::size_t OutputCap = 0;           // the run stops (Capped) at this many bytes (0: no cap)
  std::size_t OutputBound = 0;         // more output than this breaks a promise (0: no bound)
  std::uint8_t WorkspaceFill = 0xA5;   // what the workspace holds before the preparation
};

struct DecodeResult {
  std::vector<std::uint8_t> Output;
  bool Finished = false;         // the decoder reported Finished
  bool Capped = false;           // stopped at Contract::OutputCap
  std::size_t Calls = 0;
  std::size_t Consumed = 0;      // input bytes reported consumed
  const char* Broken = nullptr;  // the promise that a call broke (the run stopped there), or none
  bool Stuck = false;            // a promise broke: no progress, more than was given, or too much output
};

// Feeds `input` in pieces as the division says; lastInput is set on the
// call whose piece holds the last byte. Once the input is used up, calls
// with no input and lastInput true follow until the decoder finishes.
DecodeResult DecodeInPieces(const PrepareFunction& prepare, const DecodeFunction& decode,
                            const std::vector<std::uint8_t>& input, const Division& division,
                            const Contract& contract);
// The same with the common contract, stuck beyond `maxOutput` bytes.
DecodeResult Decode(const PrepareFunction& prepare, const DecodeFunction& decode,
                    const std::vector<std::uint8_t>& input, const Division& division,
                    std::size_t maxOutput = 1u << 28);
// Two decoders of one format given the same pieces and rooms: every call
// must agree in its result, its counts and its bytes (else Broken). The
// output is the first decoder's.
DecodeResult DecodeSideBySide(const PrepareFunction& prepare, const DecodeFunction& first,
                              const DecodeFunction& second, const std::vector<std::uint8_t>& input,
                              const Division& division, const Contract& contract);

// Both runs finished (or reached the cap) without breaking a promise, and
// agree as far as both go.
bool Agree(const DecodeResult& first, const DecodeResult& second);

// A member decoded by the extraction core's block loop from compressed
// bytes in memory: PrepareMethod (or `prepare`, for a decoder's variants),
// then DecodeMember with the expanded size and checksum given.
struct CoreRun {
  std::vector<std::uint8_t> Output;
  MemberOutcome Outcome;
};
CoreRun DecodeThroughCore(std::uint16_t method, const std::vector<std::uint8_t>& stream,
                          std::uint32_t expandedSize = 0xFFFFFFFFu,
                          MemberChecksum checksum = MemberChecksum::None, const PrepareFunction& prepare = nullptr);

// A decoder's fast and plain paths side by side (DecodeSideBySide) under
// the driver's blocks and random pieces, and for streams shorter than
// `fineBelow` bytes also one byte of room at a time and tiny random pieces:
// the first broken promise, or empty when they agree and finish every time.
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
