// libFuzzer target for the method 101 decoder.
//
// The first byte chooses the mode and seeds the division, the rest is the
// data. Mode 0..5: the data is a compressed stream, decoded once in the
// driver's 32768-byte blocks and once in random pieces of input and room;
// both runs must finish, agree byte for byte and never report more than they
// were given, and the extraction core's block loop must give what the
// driver's blocks gave. Mode 6..7: the data is plain bytes, encoded by the method 101
// encoder and decoded in random pieces; the result must be the data. In
// every mode the fast path and the plain path also run side by side in
// random pieces and must agree call by call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extraction/decoders/method101.h"
#include "fuzz/common/fuzz_checks.h"
#include "tests/common/decode_harness.h"
#include "tools/encoders/method101_encoder.h"

namespace {

constexpr std::size_t kMaxStream = 8192;  // compressed streams; plain data for the encoder up to 100000

// Every code writes at most one byte more than the number of codes read
// before it (each defines at most one entry) and at most a stack of 8192.
std::size_t OutputBound(std::size_t streamSize) {
  const std::size_t codes = streamSize * 8 / 9 + 1;
  return codes * std::min<std::size_t>(8192, codes + 2);
}

using testing_support::DecodeResult;

// Aborts on any broken promise of the decoder: it fills its room whenever it
// stops with input left.
DecodeResult Decode(const std::vector<std::uint8_t>& stream, const testing_support::Division& division) {
  testing_support::Contract contract;
  contract.RoomSlack = 0;
  contract.MaxIdleCalls = 4;
  contract.OutputBound = OutputBound(stream.size());
  const DecodeResult run =
      testing_support::DecodeInPieces(method101::PrepareDecoder, method101::DecodeBlock, stream, division, contract);
  fuzz_checks::RequireSound(run);
  return run;
}

// The fast and the plain path in the same pieces and rooms.
void RequirePathsAgree(const std::vector<std::uint8_t>& stream, const testing_support::Division& division) {
  testing_support::Contract contract;
  contract.RoomSlack = 0;
  contract.MaxIdleCalls = 4;
  contract.OutputBound = OutputBound(stream.size());
  fuzz_checks::RequireSound(testing_support::DecodeSideBySide(method101::PrepareDecoder, method101::DecodeBlock,
                                                              method101::DecodeBlockPlain, stream, division, contract));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 100000) return 0;
  const std::uint8_t mode = data[0] % 8;
  const std::uint32_t seed = data[0];
  const std::vector<std::uint8_t> body(data + 1, data + size);
  if (mode < 6) {
    if (body.size() > kMaxStream) return 0;
    const DecodeResult whole = Decode(body, testing_support::WholeBlocks());
    // Tiny room for outputs of ordinary size; long outputs (long chains
    // repeated) get more room per call so that a run stays quick.
    const std::size_t maxRoom = whole.Output.size() > (std::size_t{1} << 18) ? 4096 : 1 + mode * 50;
    const DecodeResult divided = Decode(body, testing_support::Random(seed, 1 + mode * 3, 1, maxRoom));
    fuzz_checks::Require(whole.Finished && divided.Finished && whole.Output == divided.Output,
                         "the two divisions disagree");
    fuzz_checks::RequireCoreAgrees(testing_support::DecodeThroughCore(101, body), whole, 0);
    RequirePathsAgree(body, testing_support::Random(seed + 1, 1 + mode * 3, 1, maxRoom));
  } else {
    const std::vector<std::uint8_t> stream = method101_encoder::Encode(body);
    const DecodeResult divided = Decode(stream, testing_support::Random(seed, 1 + seed % 17, 1, 1 + seed % 300));
    fuzz_checks::Require(divided.Finished && divided.Output == body, "the encoder's stream does not decode to its data");
    RequirePathsAgree(stream, testing_support::Random(seed + 1, 1 + seed % 17, 1, 1 + seed % 300));
  }
  return 0;
}
