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
#include <vector>

#include "extraction/decoders/implode.h"
#include "extraction/decoders/implode_internal.h"
#include "fuzz/common/piecewise_decode.h"

namespace {

using fuzz_support::Run;

// One run over the member's data; the second run divides input and room at
// random (rooms of 3 bytes and up). The decoder may leave up to 3 bytes of a
// room empty when it stops with input left.
Run Decode(const std::vector<std::uint8_t>& stream, bool literalTree, bool largeDictionary, bool bitWalk,
           std::uint32_t seed, bool divided) {
  fuzz_support::Contract contract;
  contract.RoomSlack = 3;
  contract.MaxIdleCalls = 4;
  contract.OutputBound = 400 * stream.size() + 4096;
  contract.WorkspaceFill = 0xA5;
  const auto prepare = [&](DecoderWorkspace& workspace) {
    implode::PrepareDecoder(workspace, literalTree, largeDictionary);
    if (bitWalk) implode::internal::UseBitWalkOnly(workspace);
  };
  const fuzz_support::Division division = divided ? fuzz_support::Division{96, 3, 702} : fuzz_support::kDriverBlocks;
  return fuzz_support::DecodeInPieces(prepare, implode::DecodeBlock, stream, seed, division, contract);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  const bool largeDictionary = data[0] & 1;
  const bool literalTree = data[0] & 2;
  const bool bitWalk = data[0] & 4;
  const std::vector<std::uint8_t> stream(data + 2, data + size);
  const Run whole = Decode(stream, literalTree, largeDictionary, false, 0, false);
  const Run divided = Decode(stream, literalTree, largeDictionary, bitWalk, data[1], true);
  if (!whole.Finished || !divided.Finished || whole.Output != divided.Output) std::abort();
  return 0;
}
