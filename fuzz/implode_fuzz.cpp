// Methods 106-109 decoder under random streams and divisions.
//
// Byte 0 selects the variant (bits 0-1: LargeDictionary, LiteralTree) and
// whether the second run uses the bit walk alone (bit 2); byte 1 seeds the
// division of the second run. The rest is the member's data. The stream is
// decoded twice, in the driver's 32768-byte blocks and divided at random
// (rooms of 3 bytes and up); the two outputs must agree, and no run may
// stall or overrun its buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "extraction/decoders/implode.h"
#include "extraction/decoders/implode_internal.h"

namespace {

struct Run {
  std::vector<std::uint8_t> Output;
  bool Finished = false;
};

Run Decode(const std::uint8_t* data, std::size_t size, bool literalTree, bool largeDictionary, bool bitWalk,
           std::uint32_t seed, bool divided) {
  auto workspace = std::make_unique<DecoderWorkspace>();
  std::memset(workspace->Bytes, 0xA5, sizeof workspace->Bytes);
  implode::PrepareDecoder(*workspace, literalTree, largeDictionary);
  if (bitWalk) implode::internal::UseBitWalkOnly(*workspace);
  std::mt19937 random(seed);
  std::vector<std::uint8_t> room(kBlockSize);
  Run run;
  std::size_t position = 0;
  std::size_t idle = 0;
  while (!run.Finished) {
    std::size_t piece = size - position;
    std::size_t roomSize = kBlockSize;
    if (divided) {
      piece = std::min<std::size_t>(piece, 1 + random() % 96);
      roomSize = 3 + random() % 700;
    }
    piece = std::min<std::size_t>(piece, kBlockSize);
    std::uint16_t inCount = static_cast<std::uint16_t>(piece);
    std::uint16_t outCount = static_cast<std::uint16_t>(roomSize);
    const bool last = position + piece == size;
    run.Finished = implode::DecodeBlock(data + position, inCount, room.data(), outCount, *workspace, last);
    if (inCount > piece || outCount > roomSize) std::abort();
    if (!run.Finished && !last && inCount < piece && outCount == 0) std::abort();  // stopped with input and room
    position += inCount;
    run.Output.insert(run.Output.end(), room.begin(), room.begin() + outCount);
    idle = (inCount == 0 && outCount == 0) ? idle + 1 : 0;
    if (idle > 4) std::abort();  // no progress although input or room was given
    if (run.Output.size() > 400 * size + 4096) std::abort();
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  const bool largeDictionary = data[0] & 1;
  const bool literalTree = data[0] & 2;
  const bool bitWalk = data[0] & 4;
  const Run whole = Decode(data + 2, size - 2, literalTree, largeDictionary, false, 0, false);
  const Run divided = Decode(data + 2, size - 2, literalTree, largeDictionary, bitWalk, data[1], true);
  if (whole.Output != divided.Output) std::abort();
  return 0;
}
