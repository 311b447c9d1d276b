// Methods 106-109 decoder under random streams and divisions.
//
// Byte 0 selects the variant (bits 0-1: method 106 + the bits, so
// LargeDictionary and LiteralTree) and whether the second run uses the bit
// walk alone (bit 2); byte 1 seeds the division of the second run. The rest is the member's data. The stream is
// decoded twice, in the driver's 32768-byte blocks and divided at random
// (rooms of 3 bytes and up); the two outputs must agree, no run may stall or
// overrun its buffers, and the extraction core's block loop must give what
// the driver's blocks gave.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extraction/decoders/implode.h"
#include "extraction/member_headers.h"
#include "fuzz/common/fuzz_checks.h"
#include "tests/common/decode_harness.h"

namespace {

using testing_support::DecodeResult;

// One run over the member's data, in the given division. The decoder may
// leave up to 3 bytes of a room empty when it stops with input left.
DecodeResult Decode(const std::vector<std::uint8_t>& stream, std::uint16_t method, bool bitWalk,
                    const testing_support::Division& division) {
  testing_support::Contract contract;
  contract.RoomSlack = 3;
  contract.MaxIdleCalls = 4;
  contract.OutputBound = 400 * stream.size() + 4096;
  const auto prepare = [&](DecoderWorkspace& workspace) {
    implode::PrepareDecoder(workspace, ImplodeLiteralTree(method), ImplodeLargeDictionary(method));
  };
  const DecodeResult run = testing_support::DecodeInPieces(prepare, bitWalk ? implode::DecodeBlockPlain : implode::DecodeBlock,
                                                           stream, division, contract);
  fuzz_checks::RequireSound(run);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  const auto method = static_cast<std::uint16_t>(106 + (data[0] & 3));
  const bool bitWalk = data[0] & 4;
  const std::vector<std::uint8_t> stream(data + 2, data + size);
  const DecodeResult whole = Decode(stream, method, false, testing_support::WholeBlocks());
  const DecodeResult divided = Decode(stream, method, bitWalk, testing_support::Random(data[1], 96, 3, 702));
  fuzz_checks::Require(whole.Finished && divided.Finished && whole.Output == divided.Output,
                       "the two divisions disagree");
  fuzz_checks::RequireCoreAgrees(testing_support::DecodeThroughCore(method, stream), whole, 0);
  return 0;
}
