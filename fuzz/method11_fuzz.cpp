// Method 11 decoder under random streams and random divisions of input and
// room. The first byte picks the mode and the division; the rest is either
// the stream itself, or data that is encoded first (and must come back
// unchanged), or data encoded and then damaged at a few places. The fast
// decoder and the plain one run side by side and must agree call by call.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "extraction/decoders/method11.h"
#include "extraction/decoders/method11_internal.h"
#include "tools/encoders/method11_encoder.h"

namespace {

constexpr std::size_t kMaxOutput = 1u << 22;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::uint8_t> DecodeBoth(const std::vector<std::uint8_t>& stream, std::uint32_t seed, bool smallPieces) {
  static auto fast = std::make_unique<DecoderWorkspace>();
  static auto plain = std::make_unique<DecoderWorkspace>();
  static std::vector<std::uint8_t> out1(kBlockSize), out2(kBlockSize);
  std::mt19937 engine(seed);
  method11::PrepareDecoder(*fast);
  method11::PrepareDecoder(*plain);
  std::vector<std::uint8_t> all;
  std::size_t position = 0;
  for (std::size_t calls = 0;; ++calls) {
    Check(calls < 4 * (stream.size() + kMaxOutput / 256) + 16);  // every call makes progress
    const std::size_t maxPiece = smallPieces ? 4 : kBlockSize;
    const std::size_t piece = std::min<std::size_t>(stream.size() - position, 1 + engine() % maxPiece);
    const bool last = position + piece == stream.size();
    const std::uint16_t room = static_cast<std::uint16_t>(256 + engine() % (kBlockSize - 255));
    std::uint16_t in1 = static_cast<std::uint16_t>(piece), in2 = in1, o1 = room, o2 = room;
    const bool f1 = method11::DecodeBlock(stream.data() + position, in1, out1.data(), o1, *fast, last);
    const bool f2 = method11::DecodeBlockPlain(stream.data() + position, in2, out2.data(), o2, *plain, last);
    Check(f1 == f2 && in1 == in2 && o1 == o2 && in1 <= piece && o1 <= room);
    Check(std::equal(out1.begin(), out1.begin() + o1, out2.begin()));
    // Stopping for input means taking all of it.
    Check(f1 || in1 == piece || o1 + 255 >= room);
    all.insert(all.end(), out1.begin(), out1.begin() + o1);
    position += in1;
    if (f1 || all.size() > kMaxOutput) break;
  }
  return all;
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
      Check(DecodeBoth(stream, seed, smallPieces) == rest);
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
