#include "tests/common/decode_harness.h"

#include <algorithm>
#include <memory>

namespace testing_support {

Division WholeBlocks() {
  return {[] { return kBlockSize; }, [] { return kBlockSize; }};
}

Division OneByteInput(std::size_t room) {
  return {[] { return std::size_t{1}; }, [room] { return room; }};
}

Division OneByteRoom() {
  return {[] { return kBlockSize; }, [] { return std::size_t{1}; }};
}

Division Random(std::uint32_t seed, std::size_t maxInput, std::size_t minRoom, std::size_t maxRoom) {
  auto engine = std::make_shared<std::mt19937>(seed);
  return {[engine, maxInput] { return std::uniform_int_distribution<std::size_t>(1, maxInput)(*engine); },
          [engine, minRoom, maxRoom] {
            return std::uniform_int_distribution<std::size_t>(minRoom, maxRoom)(*engine);
          }};
}

DecodeResult Decode(const PrepareFunction& prepare, const DecodeFunction& decode,
                    const std::vector<std::uint8_t>& input, const Division& division, std::size_t maxOutput) {
  DecodeResult result;
  auto workspace = std::make_unique<DecoderWorkspace>();
  std::fill(std::begin(workspace->Bytes), std::end(workspace->Bytes), std::uint8_t{0xA5});
  std::vector<std::uint8_t> room(kBlockSize);
  prepare(*workspace);

  std::size_t position = 0;      // first byte not yet handed out
  std::size_t pieceEnd = 0;      // end of the current piece
  std::size_t idleCalls = 0;
  while (!result.Finished) {
    if (position == pieceEnd && pieceEnd < input.size()) {
      std::size_t piece = std::clamp<std::size_t>(division.NextInput(), 1, kBlockSize);
      pieceEnd = std::min(input.size(), pieceEnd + piece);
    }
    const bool last = pieceEnd == input.size();
    std::size_t roomSize = std::clamp<std::size_t>(division.NextRoom(), 1, kBlockSize);
    std::uint16_t inCount = static_cast<std::uint16_t>(pieceEnd - position);
    std::uint16_t outCount = static_cast<std::uint16_t>(roomSize);
    const std::uint16_t offered = inCount;
    const std::uint8_t* start = input.data() + position;
    result.Finished = decode(start, inCount, room.data(), outCount, *workspace, last);
    ++result.Calls;
    if (inCount > offered || outCount > roomSize) {
      result.Stuck = true;  // reported more than it was given
      return result;
    }
    position += inCount;
    result.Consumed += inCount;
    result.Output.insert(result.Output.end(), room.begin(), room.begin() + outCount);
    if (result.Output.size() > maxOutput) {
      result.Stuck = true;
      return result;
    }
    if (!result.Finished && inCount == 0 && outCount == 0) {
      // No progress: allowed while the room was too small for the next step,
      // never for long.
      if (++idleCalls > 64) {
        result.Stuck = true;
        return result;
      }
    } else {
      idleCalls = 0;
    }
  }
  return result;
}

SideBySide DecodeSideBySide(const PrepareFunction& prepareFast, const DecodeFunction& fast,
                            const PrepareFunction& preparePlain, const DecodeFunction& plain,
                            const std::vector<std::uint8_t>& input, const Division& division, std::size_t maxOutput) {
  SideBySide both;
  DecodeResult& result = both.Fast;
  auto fastWorkspace = std::make_unique<DecoderWorkspace>();
  auto plainWorkspace = std::make_unique<DecoderWorkspace>();
  prepareFast(*fastWorkspace);
  preparePlain(*plainWorkspace);
  std::vector<std::uint8_t> fastRoom(kBlockSize);
  std::vector<std::uint8_t> plainRoom(kBlockSize);
  std::size_t position = 0;
  std::size_t pieceEnd = 0;
  std::size_t idleCalls = 0;
  while (!result.Finished) {
    if (position == pieceEnd && pieceEnd < input.size()) {
      pieceEnd = std::min(input.size(), pieceEnd + std::clamp<std::size_t>(division.NextInput(), 1, kBlockSize));
    }
    const bool last = pieceEnd == input.size();
    const std::size_t roomSize = std::clamp<std::size_t>(division.NextRoom(), 1, kBlockSize);
    std::uint16_t fastIn = static_cast<std::uint16_t>(pieceEnd - position);
    std::uint16_t plainIn = fastIn;
    std::uint16_t fastOut = static_cast<std::uint16_t>(roomSize);
    std::uint16_t plainOut = fastOut;
    const std::uint8_t* start = input.data() + position;
    result.Finished = fast(start, fastIn, fastRoom.data(), fastOut, *fastWorkspace, last);
    const bool plainFinished = plain(start, plainIn, plainRoom.data(), plainOut, *plainWorkspace, last);
    ++result.Calls;
    if (result.Finished != plainFinished || fastIn != plainIn || fastOut != plainOut ||
        !std::equal(fastRoom.begin(), fastRoom.begin() + fastOut, plainRoom.begin())) {
      both.Difference = "call " + std::to_string(result.Calls) + " at input byte " + std::to_string(position) +
                        " with room " + std::to_string(roomSize) + ": finished " +
                        std::to_string(result.Finished) + "/" + std::to_string(plainFinished) + ", in " +
                        std::to_string(fastIn) + "/" + std::to_string(plainIn) + ", out " + std::to_string(fastOut) +
                        "/" + std::to_string(plainOut);
      return both;
    }
    position += fastIn;
    result.Consumed += fastIn;
    result.Output.insert(result.Output.end(), fastRoom.begin(), fastRoom.begin() + fastOut);
    idleCalls = !result.Finished && fastIn == 0 && fastOut == 0 ? idleCalls + 1 : 0;
    if (result.Output.size() > maxOutput || idleCalls > 64) {
      result.Stuck = true;
      return both;
    }
  }
  return both;
}

std::string FastAndPlainDifference(const PrepareFunction& prepare, const DecodeFunction& fast,
                                   const DecodeFunction& plain, const std::vector<std::uint8_t>& input,
                                   std::size_t fineBelow) {
  std::vector<Division> divisions = {WholeBlocks(), Random(6, 3000, 1, 20000)};
  if (input.size() < fineBelow) {
    divisions.push_back(OneByteRoom());
    divisions.push_back(Random(5, 7, 1, 40));
  }
  for (const Division& division : divisions) {
    const SideBySide run = DecodeSideBySide(prepare, fast, prepare, plain, input, division, 1u << 26);
    if (!run.Difference.empty()) return run.Difference;
    if (!run.Fast.Finished) return "the run did not finish";
  }
  return "";
}

void BitWriterLsb::Put(std::uint32_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    if (Used == 0) Bytes.push_back(0);
    if ((value >> i) & 1u) Bytes.back() = static_cast<std::uint8_t>(Bytes.back() | (1u << Used));
    Used = (Used + 1) % 8;
  }
}

void BitWriterMsbCode::PutCode(std::uint32_t code, unsigned length) {
  for (unsigned i = length; i-- > 0;) Stream.Put((code >> i) & 1u, 1);
}

}  // namespace testing_support
