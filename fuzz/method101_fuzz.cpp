// libFuzzer target for the method 101 decoder.
//
// The first byte chooses the mode and seeds the division, the rest is the
// data. Mode 0..5: the data is a compressed stream, decoded once in the
// driver's 32768-byte blocks and once in random pieces of input and room;
// both runs must finish, agree byte for byte and never report more than they
// were given. Mode 6..7: the data is plain bytes, encoded by the method 101
// encoder and decoded in random pieces; the result must be the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "extraction/decoders/method101.h"
#include "tools/encoders/method101_encoder.h"

namespace {

constexpr std::size_t kMaxStream = 8192;  // compressed streams; plain data for the encoder up to 100000

// Every code writes at most one byte more than the number of codes read
// before it (each defines at most one entry) and at most a stack of 8192.
std::size_t OutputBound(std::size_t streamSize) {
  const std::size_t codes = streamSize * 8 / 9 + 1;
  return codes * std::min<std::size_t>(8192, codes + 2);
}

struct Run {
  std::vector<std::uint8_t> Output;
  bool Finished = false;
};

// Decodes `stream` as the driver would when maxInput and maxRoom are 32768,
// or in random pieces otherwise. Aborts on any broken promise of the decoder.
Run Decode(const std::vector<std::uint8_t>& stream, std::uint32_t seed, std::size_t maxInput, std::size_t maxRoom) {
  std::mt19937 engine(seed);
  auto workspace = std::make_unique<DecoderWorkspace>();
  std::vector<std::uint8_t> room(kBlockSize);
  method101::PrepareDecoder(*workspace);
  Run run;
  std::size_t position = 0;
  std::size_t pieceEnd = 0;
  int idle = 0;
  while (!run.Finished) {
    if (position == pieceEnd && pieceEnd < stream.size()) {
      pieceEnd = std::min(stream.size(), pieceEnd + 1 + engine() % maxInput);
    }
    const std::size_t roomSize = maxRoom == kBlockSize ? kBlockSize : 1 + engine() % maxRoom;
    std::uint16_t inCount = static_cast<std::uint16_t>(pieceEnd - position);
    std::uint16_t outCount = static_cast<std::uint16_t>(roomSize);
    const std::uint16_t offered = inCount;
    run.Finished = method101::DecodeBlock(stream.data() + position, inCount, room.data(), outCount, *workspace,
                                          pieceEnd == stream.size());
    if (inCount > offered || outCount > roomSize) std::abort();
    // A call that stops with room to spare stops for input: it has consumed everything.
    if (!run.Finished && outCount < roomSize && inCount != offered) std::abort();
    position += inCount;
    run.Output.insert(run.Output.end(), room.begin(), room.begin() + outCount);
    if (run.Output.size() > OutputBound(stream.size())) std::abort();
    idle = (inCount == 0 && outCount == 0) ? idle + 1 : 0;
    if (idle > 4) std::abort();  // no progress
  }
  return run;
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
  } else {
    const std::vector<std::uint8_t> stream = method101_encoder::Encode(body);
    const Run divided = Decode(stream, seed, 1 + seed % 17, 1 + seed % 300);
    if (!divided.Finished || divided.Output != body) std::abort();
  }
  return 0;
}
