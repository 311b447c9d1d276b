// libFuzzer target for the method 10 decoder.
//
// The first byte seeds the division of input and room, chooses how fine it
// is, and chooses the mode. Modes 0..5: the rest is a compressed stream.
// Mode 6: the rest is plain data, packed by the encoder (so that the stream
// reaches a full dictionary and its recycling), then damaged at a few places
// that the data's last bytes choose. Mode 7: the rest is plain data, packed
// by the encoder, and must decode to itself.
// Every stream is decoded once in the driver's 32768-byte blocks and once in
// random pieces of input and room. Both runs must finish, agree byte for
// byte, never report more than they were given, stop with input left only
// when the room is full, and make progress on every call; the extraction
// core's block loop must give what the driver's blocks gave, and the fast
// paths (every copy of the fast loop) and the plain path, side
// by side in random pieces, must agree call by call. Streams that expand beyond kOutputCap are compared up to the cap (a
// short stream of long runs can expand to many megabytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extraction/decoders/method10.h"
#include "fuzz/common/fuzz_checks.h"
#include "tests/common/decode_harness.h"
#include "tools/encoders/method10_encoder.h"

namespace {

constexpr std::size_t kMaxStream = 16384;
constexpr std::size_t kMaxPlain = 200000;
constexpr std::size_t kOutputCap = 8u << 20;

using testing_support::DecodeResult;

// Aborts on any broken promise of the decoder interface; method 10 fills
// its room whenever it stops with input left, and every call makes progress.
DecodeResult Decode(const std::vector<std::uint8_t>& stream, std::uint32_t seed,
                    const testing_support::Division& division) {
  testing_support::Contract contract;
  contract.RoomSlack = 0;
  contract.MaxIdleCalls = 0;
  contract.OutputCap = kOutputCap;
  contract.WorkspaceFill = static_cast<std::uint8_t>(seed * 37);
  const DecodeResult run =
      testing_support::DecodeInPieces(method10::PrepareDecoder, method10::DecodeBlock, stream, division, contract);
  fuzz_checks::RequireSound(run);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxPlain + 1) return 0;
  const std::uint32_t seed = data[0];
  const unsigned mode = seed % 8;
  const std::vector<std::uint8_t> body(data + 1, data + size);
  std::vector<std::uint8_t> stream;
  if (mode < 6) {
    if (body.size() > kMaxStream) return 0;
    stream = body;
  } else {
    stream = method10_encoder::Encode(body);
    if (mode == 6 && !stream.empty()) {
      for (std::size_t k = 0; k < 3 && k < body.size(); ++k) {
        const std::uint8_t pick = body[body.size() - 1 - k];
        stream[(pick * 2654435761u + k * 40503u) % stream.size()] ^= static_cast<std::uint8_t>(1u << (pick % 8));
      }
    }
  }
  const DecodeResult whole = Decode(stream, seed, testing_support::WholeBlocks());
  const std::size_t fineness = (seed / 8) % 4;
  const DecodeResult divided =
      Decode(stream, seed, testing_support::Random(seed, 1 + fineness * fineness * 5, 1, 1 + fineness * 700));
  fuzz_checks::Require(testing_support::Agree(whole, divided), "the two divisions disagree");
  fuzz_checks::RequireCoreAgrees(testing_support::DecodeThroughCore(10, stream, fuzz_checks::CoreCap(kOutputCap)),
                                 whole, kOutputCap);
  fuzz_checks::Require(mode != 7 || whole.Output == body, "the encoder's stream does not decode to its data");
  testing_support::Contract contract;
  contract.RoomSlack = 0;
  contract.MaxIdleCalls = 0;
  contract.OutputCap = kOutputCap;
  fuzz_checks::RequireSound(testing_support::DecodeSideBySide(
      method10::PrepareDecoder, method10::DecodeBlock, method10::DecodeBlockPlain, stream,
      testing_support::Random(seed + 1, 1 + fineness * fineness * 5, 1, 1 + fineness * 700), contract));
  std::uint32_t variantSeed = seed + 2;
  for (const FastVariant& variant : method10::FastVariants()) {
    fuzz_checks::RequireSound(testing_support::DecodeSideBySide(
        method10::PrepareDecoder, variant.Decode, method10::DecodeBlockPlain, stream,
        testing_support::Random(variantSeed++, 1 + fineness * fineness * 5, 1, 1 + fineness * 700), contract));
  }
  return 0;
}
