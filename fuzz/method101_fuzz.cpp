// libFuzzer target for the method 101 decoder.
//
// The first byte chooses the mode and seeds the division, the rest is the
// data. Mode 0..5: the data is a compressed stream, decoded once in the
// driver's 32768-byte blocks and once in random pieces of input and room;
// both runs must finish, agree byte for byte and never report more than they
// were given. Mode 6..7: the data is plain bytes, encoded by the method 101
// encoder and decoded in random pieces; the result must be the data. In
// every mode the fast path and the plain path also run side by side on the
// stream and must agree call by call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extraction/decoders/method101.h"
#include "extraction/decoders/method101_internal.h"
#include "fuzz/common/piecewise_decode.h"
#include "tools/encoders/method101_encoder.h"

namespace {

constexpr std::size_t kMaxStream = 8192;  // compressed streams; plain data for the encoder up to 100000

// Every code writes at most one byte more than the number of codes read
// before it (each defines at most one entry) and at most a stack of 8192.
std::size_t OutputBound(std::size_t streamSize) {
  const std::size_t codes = streamSize * 8 / 9 + 1;
  return codes * std::min<std::size_t>(8192, codes + 2);
}

using fuzz_support::Run;

// Decodes `stream` as the driver would when maxInput and maxRoom are 32768,
// or in random pieces otherwise. Aborts on any broken promise of the decoder:
// it fills its room whenever it stops with input left.
Run Decode(const std::vector<std::uint8_t>& stream, std::uint32_t seed, std::size_t maxInput, std::size_t maxRoom) {
  fuzz_support::Contract contract;
  contract.MaxIdleCalls = 4;
  contract.OutputBound = OutputBound(stream.size());
  const fuzz_support::Division division =
      maxRoom == kBlockSize ? fuzz_support::Division{maxInput, kBlockSize, kBlockSize}
                            : fuzz_support::Division{maxInput, 1, maxRoom};
  return fuzz_support::DecodeInPieces(method101::PrepareDecoder, method101::DecodeBlock, stream, seed, division,
                                      contract);
}

// The fast and the plain path in step (DecodeSideBySide aborts when they part).
void SideBySide(const std::vector<std::uint8_t>& stream, std::uint32_t seed, std::size_t maxInput, std::size_t maxRoom) {
  fuzz_support::DecodeSideBySide(method101::PrepareDecoder, method101::DecodeBlock, method101::PrepareDecoder,
                                 method101::DecodeBlockPlain, stream, seed, fuzz_support::Division{maxInput, 1, maxRoom},
                                 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 100000) return 0;
  const std::uint8_t mode = data[0] % 8;
  const std::uint32_t seed = data[0];
  const std::vector<std::uint8_t> body(data + 1, data + size);
  if (mode < 6) {
    if (body.size() > kMaxStream) return 0;
    const Run whole = Decode(body, seed, kBlockSize, kBlockSize);
    // Tiny room for outputs of ordinary size; long outputs (long chains
    // repeated) get more room per call so that a run stays quick.
    const std::size_t maxRoom = whole.Output.size() > (std::size_t{1} << 18) ? 4096 : 1 + mode * 50;
    const Run divided = Decode(body, seed, 1 + mode * 3, maxRoom);
    if (!whole.Finished || !divided.Finished || whole.Output != divided.Output) std::abort();
    SideBySide(body, seed, 1 + mode * 3, maxRoom);
  } else {
    const std::vector<std::uint8_t> stream = method101_encoder::Encode(body);
    const Run divided = Decode(stream, seed, 1 + seed % 17, 1 + seed % 300);
    if (!divided.Finished || divided.Output != body) std::abort();
    SideBySide(stream, seed, 1 + seed % 17, 1 + seed % 300);
  }
  return 0;
}
