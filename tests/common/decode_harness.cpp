#include "tests/common/decode_harness.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace testing_support {
namespace {

// Bytes after the room of each call that must come back as they were: a
// decoder may write anything within its room past what it reports, but
// nothing beyond (its word stores stop short of the room's end).
constexpr std::size_t kRoomGuard = 16;
constexpr std::uint8_t kGuardFill = 0x5A;

// One decoder's side of a run: its workspace and its room.
struct DecoderSide {
  const DecodeFunction* Decode;
  std::unique_ptr<DecoderWorkspace> Workspace = std::make_unique<DecoderWorkspace>();
  std::vector<std::uint8_t> Room = std::vector<std::uint8_t>(kBlockSize + kRoomGuard);
};

void FillGuard(DecoderSide& side, std::size_t roomSize) {
  std::fill_n(side.Room.begin() + static_cast<std::ptrdiff_t>(roomSize), kRoomGuard, kGuardFill);
}

bool GuardIntact(const DecoderSide& side, std::size_t roomSize) {
  const auto guard = side.Room.begin() + static_cast<std::ptrdiff_t>(roomSize);
  return std::all_of(guard, guard + kRoomGuard, [](std::uint8_t b) { return b == kGuardFill; });
}

void Prepare(DecoderSide& side, const PrepareFunction& prepare, const Contract& contract) {
  // The fill comes before the preparation, so a decoder that relies on a field its preparation
  // leaves unset meets this pattern instead of convenient zeros.
  std::fill(std::begin(side.Workspace->Bytes), std::end(side.Workspace->Bytes), contract.WorkspaceFill);
  prepare(*side.Workspace);
}

// The run behind DecodeInPieces and DecodeSideBySide: `twin`, when given,
// gets every call that `main` gets and must answer alike.
DecodeResult Run(const PrepareFunction& prepare, const DecodeFunction& main, const DecodeFunction* twin,
                 const std::vector<std::uint8_t>& input, const Division& division, const Contract& contract) {
  DecodeResult result;
  DecoderSide first{&main};
  Prepare(first, prepare, contract);
  std::unique_ptr<DecoderSide> second;
  if (twin != nullptr) {
    second = std::make_unique<DecoderSide>(DecoderSide{twin});
    Prepare(*second, prepare, contract);
  }
  const auto broken = [&result](const char* promise) {
    result.Broken = promise;
    result.Stuck = true;
    return result;
  };

  std::size_t position = 0;  // first byte not yet handed out
  std::size_t pieceEnd = 0;  // end of the current piece
  std::size_t idleCalls = 0;
  while (!result.Finished) {
    if (position == pieceEnd && pieceEnd < input.size()) {
      const std::size_t piece = std::clamp<std::size_t>(division.NextInput(), 1, kBlockSize);
      pieceEnd = std::min(input.size(), pieceEnd + piece);
    }
    const bool last = pieceEnd == input.size();
    const std::size_t roomSize = std::clamp<std::size_t>(division.NextRoom(), 1, kBlockSize);
    const auto offered = static_cast<std::uint16_t>(pieceEnd - position);
    const std::uint8_t* start = input.data() + position;
    std::uint16_t inCount = offered;
    auto outCount = static_cast<std::uint16_t>(roomSize);
    FillGuard(first, roomSize);
    result.Finished = main(start, inCount, first.Room.data(), outCount, *first.Workspace, last);
    ++result.Calls;
    if (!GuardIntact(first, roomSize)) return broken("a call writes past its room");
    if (second) {
      std::uint16_t twinIn = offered;
      auto twinOut = static_cast<std::uint16_t>(roomSize);
      FillGuard(*second, roomSize);
      const bool twinFinished = (*twin)(start, twinIn, second->Room.data(), twinOut, *second->Workspace, last);
      if (!GuardIntact(*second, roomSize)) return broken("a call writes past its room");
      if (twinFinished != result.Finished || twinIn != inCount || twinOut != outCount ||
          (outCount <= roomSize && !std::equal(first.Room.begin(), first.Room.begin() + outCount, second->Room.begin()))) {
        return broken("the two decoders answer a call differently");
      }
    }
    if (inCount > offered || outCount > roomSize) return broken("a call reports more than it was given");
    if (!result.Finished && inCount != offered && outCount + contract.RoomSlack < roomSize) {
      return broken("a call stops with input left and room to spare");
    }
    idleCalls = inCount == 0 && outCount == 0 ? idleCalls + 1 : 0;
    if (!result.Finished && idleCalls > contract.MaxIdleCalls) return broken("calls stop making progress");
    position += inCount;
    result.Consumed += inCount;
    result.Output.insert(result.Output.end(), first.Room.begin(), first.Room.begin() + outCount);
    if (contract.OutputBound != 0 && result.Output.size() > contract.OutputBound) {
      return broken("more output than the stream can make");
    }
    if (contract.OutputCap != 0 && result.Output.size() >= contract.OutputCap) {
      result.Capped = true;
      break;
    }
  }
  return result;
}

}  // namespace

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
  // Both functions, and any copies of the Division, draw from this one engine. A second run with
  // the same Division therefore continues the sequence; to repeat the sizes, build a new one from
  // the same seed. maxInput must be at least 1 and minRoom no larger than maxRoom.
  auto engine = std::make_shared<std::mt19937>(seed);
  return {[engine, maxInput] { return std::uniform_int_distribution<std::size_t>(1, maxInput)(*engine); },
          [engine, minRoom, maxRoom] {
            return std::uniform_int_distribution<std::size_t>(minRoom, maxRoom)(*engine);
          }};
}

DecodeResult DecodeInPieces(const PrepareFunction& prepare, const DecodeFunction& decode,
                            const std::vector<std::uint8_t>& input, const Division& division,
                            const Contract& contract) {
  return Run(prepare, decode, nullptr, input, division, contract);
}

DecodeResult Decode(const PrepareFunction& prepare, const DecodeFunction& decode,
                    const std::vector<std::uint8_t>& input, const Division& division, std::size_t maxOutput) {
  Contract contract;
  contract.OutputBound = maxOutput;
  return Run(prepare, decode, nullptr, input, division, contract);
}

DecodeResult DecodeSideBySide(const PrepareFunction& prepare, const DecodeFunction& first,
                              const DecodeFunction& second, const std::vector<std::uint8_t>& input,
                              const Division& division, const Contract& contract) {
  return Run(prepare, first, &second, input, division, contract);
}

bool Agree(const DecodeResult& first, const DecodeResult& second) {
  if (first.Broken != nullptr || second.Broken != nullptr) return false;
  if ((!first.Finished && !first.Capped) || (!second.Finished && !second.Capped)) return false;
  const std::size_t common = std::min(first.Output.size(), second.Output.size());
  if (!std::equal(first.Output.begin(), first.Output.begin() + static_cast<std::ptrdiff_t>(common),
                  second.Output.begin())) {
    return false;
  }
  // A capped run may have stopped early, so lengths must match only when neither was capped: 100
  // bytes capped and 150 finished agree if the first 100 are equal.
  return first.Capped || second.Capped || first.Output.size() == second.Output.size();
}

CoreRun DecodeThroughCore(std::uint16_t method, const std::vector<std::uint8_t>& stream, std::uint32_t expandedSize,
                          MemberChecksum checksum, const PrepareFunction& prepare) {
  const auto blocks = std::make_unique<HostBlocks>();
  // The default nullptr makes an empty function, which tests false and selects the method's own
  // preparation.
  if (prepare) {
    prepare(blocks->Workspace);
  } else {
    PrepareMethod(method, blocks->Workspace);
  }
  CoreRun run;
  // The callback fills Output while DecodeMember runs, so after a failure it still holds whatever
  // was delivered before the stop.
  run.Outcome = DecodeMember({method, static_cast<std::uint32_t>(stream.size()), expandedSize, checksum},
                             blocks->View(), MemorySource(stream.data(), stream.size()),
                             [&run](const std::uint8_t* bytes, std::size_t count) {
                               run.Output.insert(run.Output.end(), bytes, bytes + count);
                               return true;
                             });
  return run;
}

std::string FastAndPlainDifference(const PrepareFunction& prepare, const DecodeFunction& fast,
                                   const DecodeFunction& plain, const std::vector<std::uint8_t>& input,
                                   std::size_t fineBelow) {
  std::vector<Division> divisions = {WholeBlocks(), Random(6, 3000, 1, 20000)};
  // One byte of room means at least one call per output byte, so these divisions are kept to short
  // inputs.
  if (input.size() < fineBelow) {
    divisions.push_back(OneByteRoom());
    divisions.push_back(Random(5, 7, 1, 40));
  }
  Contract contract;
  // The cap of 67108864 bytes ends runs whose output would go on growing; reaching it counts as
  // agreement.
  contract.OutputCap = 1u << 26;
  for (const Division& division : divisions) {
    const DecodeResult run = DecodeSideBySide(prepare, fast, plain, input, division, contract);
    if (run.Broken != nullptr) return run.Broken;
    if (!run.Finished && !run.Capped) return "the run did not finish";
  }
  return "";
}

void BitWriterLsb::Put(std::uint32_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    // Used is 0 both at the start and after a full byte, so a new byte opens only when a bit needs
    // it. On an empty writer, Put(5, 3) gives 0x05 with Used 3, and Put(3, 2) then makes it 0x1D
    // with Used 5. bits must not exceed 32.
    if (Used == 0) Bytes.push_back(0);
    if ((value >> i) & 1u) Bytes.back() = static_cast<std::uint8_t>(Bytes.back() | (1u << Used));
    Used = (Used + 1) % 8;
  }
}

void BitWriterMsbCode::PutCode(std::uint32_t code, unsigned length) {
  // Sends the code from its top bit down: PutCode(6, 3) writes 1, 1, 0, which an empty stream
  // stores as 0x03. A length of 0 writes nothing.
  for (unsigned i = length; i-- > 0;) Stream.Put((code >> i) & 1u, 1);
}

}  // namespace testing_support
