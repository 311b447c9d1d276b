// Method 11 decoder under random streams and random divisions of input and
// room. The first byte picks the mode and the division; the rest is either
// the stream itself, or data that is encoded first (and must come back
// unchanged), or data encoded and then damaged at a few places. The fast
// decoder and the plain one run side by side and must agree call by call,
// and the extraction core's block loop must give what the driver's blocks
// give.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extraction/decoders/method11.h"
#include "fuzz/common/fuzz_checks.h"
#include "tests/common/decode_harness.h"
#include "tools/encoders/method11_encoder.h"

namespace {

constexpr std::size_t kMaxOutput = 1u << 22;

using testing_support::DecodeResult;

// The fast and the plain decoder in the same pieces and rooms (256 bytes and
// up; either may leave up to 255 bytes of a room empty when it stops with
// input left); then the whole stream through the core.
std::vector<std::uint8_t> DecodeBoth(const std::vector<std::uint8_t>& stream, std::uint32_t seed, bool smallPieces) {
  testing_support::Contract contract;
  contract.RoomSlack = 255;
  contract.MaxIdleCalls = 0;
  contract.OutputCap = kMaxOutput;
  const DecodeResult run = testing_support::DecodeSideBySide(
      method11::PrepareDecoder, method11::DecodeBlock, method11::DecodeBlockPlain, stream,
      testing_support::Random(seed, smallPieces ? 4 : kBlockSize, 256, kBlockSize), contract);
  fuzz_checks::RequireSound(run);
  fuzz_checks::Require(run.Finished || run.Capped, "the decoders do not finish");
  fuzz_checks::RequireCoreAgrees(
      testing_support::DecodeThroughCore(11, stream, fuzz_checks::CoreCap(kMaxOutput)),
      testing_support::DecodeInPieces(method11::PrepareDecoder, method11::DecodeBlock, stream,
                                      testing_support::WholeBlocks(), contract),
      kMaxOutput);
  return run.Output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  std::vector<std::uint8_t> rest(data + 1, data + size);
  const std::uint32_t seed = control * 2654435761u;
  const bool smallPieces = (control & 4) != 0;
  switch (control & 3) {
    case 0:
    case 1:
      DecodeBoth(rest, seed, smallPieces);
      break;
    case 2: {
      const std::vector<std::uint8_t> stream = method11_encoder::Encode(rest);
      fuzz_checks::Require(DecodeBoth(stream, seed, smallPieces) == rest, "the encoder's stream does not decode to its data");
      break;
    }
    default: {
      if (rest.size() < 4) break;
      // The last 3 bytes say where to damage the encoded stream.
      std::vector<std::uint8_t> stream = method11_encoder::Encode(std::vector<std::uint8_t>(rest.begin(), rest.end() - 3));
      for (std::size_t k = rest.size() - 3; k < rest.size(); ++k) {
        stream[(rest[k] * 7919u + k) % stream.size()] ^= static_cast<std::uint8_t>(1u << (rest[k] % 8));
      }
      DecodeBoth(stream, seed, smallPieces);
      break;
    }
  }
  return 0;
}
