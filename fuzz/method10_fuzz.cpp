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
// when the room is full, and make progress on every call. Streams that expand
// beyond kOutputCap are compared up to the cap (a short stream of long runs
// can expand to many megabytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "extraction/decoders/method10.h"
#include "tools/encoders/method10_encoder.h"

namespace {

constexpr std::size_t kMaxStream = 16384;
constexpr std::size_t kMaxPlain = 200000;
constexpr std::size_t kOutputCap = 8u << 20;

struct Run {
  std::vector<std::uint8_t> Output;
  bool Finished = false;
  bool Capped = false;
};

// Aborts on any broken promise of the decoder interface.
Run Decode(const std::vector<std::uint8_t>& stream, std::uint32_t seed, std::size_t maxInput, std::size_t maxRoom) {
  std::mt19937 engine(seed);
  auto workspace = std::make_unique<DecoderWorkspace>();
  std::fill(std::begin(workspace->Bytes), std::end(workspace->Bytes), static_cast<std::uint8_t>(seed * 37));
  std::vector<std::uint8_t> room(kBlockSize);
  method10::PrepareDecoder(*workspace);
  Run run;
  std::size_t position = 0;
  std::size_t pieceEnd = 0;
  while (!run.Finished) {
    if (position == pieceEnd && pieceEnd < stream.size()) {
      pieceEnd = std::min(stream.size(), pieceEnd + 1 + engine() % maxInput);
    }
    const std::size_t roomSize = maxRoom == kBlockSize ? kBlockSize : 1 + engine() % maxRoom;
    std::uint16_t inCount = static_cast<std::uint16_t>(pieceEnd - position);
    std::uint16_t outCount = static_cast<std::uint16_t>(roomSize);
    const std::uint16_t offered = inCount;
    run.Finished = method10::DecodeBlock(stream.data() + position, inCount, room.data(), outCount, *workspace,
                                         pieceEnd == stream.size());
    if (inCount > offered || outCount > roomSize) std::abort();
    // Stopping with input left is allowed only with the room full.
    if (!run.Finished && inCount != offered && outCount != roomSize) std::abort();
    // Every call with room makes progress.
    if (!run.Finished && inCount == 0 && outCount == 0 && offered > 0) std::abort();
    if (!run.Finished && offered == 0 && pieceEnd == stream.size() && outCount == 0) std::abort();
    position += inCount;
    run.Output.insert(run.Output.end(), room.begin(), room.begin() + outCount);
    if (run.Output.size() >= kOutputCap) {
      run.Capped = true;
      break;
    }
  }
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
  const Run whole = Decode(stream, seed, kBlockSize, kBlockSize);
  const std::size_t fineness = (seed / 8) % 4;
  const Run divided = Decode(stream, seed, 1 + fineness * fineness * 5, 1 + fineness * 700);
  if (!whole.Capped && !whole.Finished) std::abort();
  if (!divided.Capped && !divided.Finished) std::abort();
  const std::size_t common = std::min(whole.Output.size(), divided.Output.size());
  if (!std::equal(whole.Output.begin(), whole.Output.begin() + static_cast<std::ptrdiff_t>(common),
                  divided.Output.begin())) {
    std::abort();
  }
  if (!whole.Capped && !divided.Capped && whole.Output.size() != divided.Output.size()) std::abort();
  if (mode == 7 && whole.Output != body) std::abort();
  return 0;
}
