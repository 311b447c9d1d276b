/*
 * Runs decoders over a stream whose input and room are divided by a seeded generator, and aborts
 * at the first call that breaks a promise. Each call gets the unread rest of the current piece and
 * a fresh room; the counts it hands back move the position and say how much of the room joins the
 * output. A new piece is drawn only when the old one is used up, so the division depends on what
 * the decoder consumes as well as on the seed. One runner checks a single decoder against its
 * contract, the other holds two decoders to the same answers, and the finished runs can then be
 * compared.
 */
#include "fuzz/common/piecewise_decode.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

namespace fuzz_support {
namespace {

// The end of the next piece of input, once the current one is used up.
std::size_t NextPieceEnd(std::mt19937& engine, const Division& division, std::size_t position, std::size_t pieceEnd,
                         std::size_t size) {
  // With MaxInput 4, a piece ending at 10 and a draw of 7, the next ends at 10 + 1 + 3 = 14, or at
  // `size` if that comes first. MaxInput must not be 0. An empty stream keeps the end at 0, so its
  // first call is already the last piece.
  if (position == pieceEnd && pieceEnd < size) return std::min(size, pieceEnd + 1 + engine() % division.MaxInput);
  return pieceEnd;
}

std::size_t NextRoom(std::mt19937& engine, const Division& division) {
  // Both limits are included: 3 to 702 gives 3 + draw % 700. MaxRoom must not exceed kBlockSize,
  // the length of the buffers that the rooms are cut from.
  return division.MinRoom == division.MaxRoom ? division.MaxRoom
                                              : division.MinRoom + engine() % (division.MaxRoom - division.MinRoom + 1);
}

}  // namespace

Run DecodeInPieces(const PrepareFunction& prepare, const DecodeFunction& decode,
                   const std::vector<std::uint8_t>& stream, std::uint32_t seed, const Division& division,
                   const Contract& contract) {
  std::mt19937 engine(seed);
  auto workspace = std::make_unique<DecoderWorkspace>();
  // The fill must come before `prepare`, so that a decoder relying on a byte that `prepare` leaves
  // unset meets the chosen value.
  std::fill(std::begin(workspace->Bytes), std::end(workspace->Bytes), contract.WorkspaceFill);
  std::vector<std::uint8_t> room(kBlockSize);
  prepare(*workspace);
  Run run;
  std::size_t position = 0;
  std::size_t pieceEnd = 0;
  std::size_t idle = 0;
  while (!run.Finished) {
    pieceEnd = NextPieceEnd(engine, division, position, pieceEnd, stream.size());
    const std::size_t roomSize = NextRoom(engine, division);
    std::uint16_t inCount = static_cast<std::uint16_t>(pieceEnd - position);
    std::uint16_t outCount = static_cast<std::uint16_t>(roomSize);
    // Kept because `decode` overwrites inCount with what it consumed, and the checks need both
    // numbers. With RoomSlack 3 and a room of 10, a call that stops with input left must have
    // written at least 7 bytes.
    const std::uint16_t offered = inCount;
    run.Finished = decode(stream.data() + position, inCount, room.data(), outCount, *workspace,
                          pieceEnd == stream.size());
    // Never more than was given.
    if (inCount > offered || outCount > roomSize) std::abort();
    // A call that stops with input left stops for room.
    if (!run.Finished && inCount != offered && outCount + contract.RoomSlack < roomSize) std::abort();
    // Calls make progress.
    idle = inCount == 0 && outCount == 0 ? idle + 1 : 0;
    // With MaxIdleCalls 0 the first idle call aborts, with 4 the fifth in a row; an idle call that
    // finishes the stream is allowed.
    if (!run.Finished && idle > contract.MaxIdleCalls) std::abort();
    position += inCount;
    run.Output.insert(run.Output.end(), room.begin(), room.begin() + outCount);
    if (contract.OutputBound != 0 && run.Output.size() > contract.OutputBound) std::abort();
    // The output is not trimmed to the cap: with a cap of 100, 90 bytes followed by 30 leave 120.
    if (contract.OutputCap != 0 && run.Output.size() >= contract.OutputCap) {
      run.Capped = true;
      break;
    }
  }
  return run;
}

Run DecodeSideBySide(const PrepareFunction& prepareFast, const DecodeFunction& fast, const PrepareFunction& preparePlain,
                     const DecodeFunction& plain, const std::vector<std::uint8_t>& stream, std::uint32_t seed,
                     const Division& division, std::size_t outputCap) {
  std::mt19937 engine(seed);
  auto fastWorkspace = std::make_unique<DecoderWorkspace>();
  auto plainWorkspace = std::make_unique<DecoderWorkspace>();
  std::vector<std::uint8_t> fastRoom(kBlockSize);
  std::vector<std::uint8_t> plainRoom(kBlockSize);
  prepareFast(*fastWorkspace);
  preparePlain(*plainWorkspace);
  Run run;
  std::size_t position = 0;
  std::size_t pieceEnd = 0;
  std::size_t idle = 0;
  constexpr std::size_t kMaxIdleSideBySide = 64;
  while (!run.Finished) {
    pieceEnd = NextPieceEnd(engine, division, position, pieceEnd, stream.size());
    const std::size_t roomSize = NextRoom(engine, division);
    std::uint16_t fastIn = static_cast<std::uint16_t>(pieceEnd - position);
    std::uint16_t plainIn = fastIn;
    std::uint16_t fastOut = static_cast<std::uint16_t>(roomSize);
    std::uint16_t plainOut = fastOut;
    const bool last = pieceEnd == stream.size();
    run.Finished = fast(stream.data() + position, fastIn, fastRoom.data(), fastOut, *fastWorkspace, last);
    const bool plainFinished = plain(stream.data() + position, plainIn, plainRoom.data(), plainOut, *plainWorkspace, last);
    // The counts are compared before the bytes, so one length serves both rooms. What lies behind
    // the written bytes may differ. Once this passes, the fast path's counts stand for both
    // decoders.
    if (run.Finished != plainFinished || fastIn != plainIn || fastOut != plainOut ||
        !std::equal(fastRoom.begin(), fastRoom.begin() + fastOut, plainRoom.begin())) {
      std::abort();
    }
    idle = fastIn == 0 && fastOut == 0 ? idle + 1 : 0;
    if (!run.Finished && idle > kMaxIdleSideBySide) std::abort();  // calls make progress
    position += fastIn;
    run.Output.insert(run.Output.end(), fastRoom.begin(), fastRoom.begin() + fastOut);
    if (outputCap != 0 && run.Output.size() >= outputCap) {
      run.Capped = true;
      break;
    }
  }
  return run;
}

// Lengths must match only when neither run was capped, since capped runs may stop at different
// points: outputs of 120 and 105 bytes are compared over the first 105.
bool Agree(const Run& first, const Run& second) {
  if ((!first.Finished && !first.Capped) || (!second.Finished && !second.Capped)) return false;
  const std::size_t common = std::min(first.Output.size(), second.Output.size());
  if (!std::equal(first.Output.begin(), first.Output.begin() + static_cast<std::ptrdiff_t>(common),
                  second.Output.begin())) {
    return false;
  }
  return first.Capped || second.Capped || first.Output.size() == second.Output.size();
}

}  // namespace fuzz_support
