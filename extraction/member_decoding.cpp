#include "extraction/member_decoding.h"

#include <algorithm>
#include <cstring>

#include "extraction/checksums.h"

// DecodeMember casts both counts to 16 bits, so a block of 65536 bytes would be offered as 0.
static_assert(kBlockSize == 32768 && kBlockSize <= 0xFFFF, "a block's byte count travels in 16 bits");

namespace {

// An empty CRC-32 member ends at 0, since the start value and the final XOR cancel out.
constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;
constexpr std::uint32_t kCrc32FinalXor = 0xFFFFFFFFu;

std::uint32_t StartChecksum(MemberChecksum kind) { return kind == MemberChecksum::Crc32Zip ? kCrc32Start : 0; }

std::uint32_t UpdateChecksum(MemberChecksum kind, std::uint32_t checksum, const std::uint8_t* bytes,
                             std::size_t count) {
  switch (kind) {
    case MemberChecksum::Crc16Arc:
      return Crc16Arc(checksum, bytes, count);
    case MemberChecksum::Crc32Zip:
      return Crc32Zip(checksum, bytes, count);
    case MemberChecksum::None:
      break;
  }
  return checksum;
}

std::uint32_t FinishChecksum(MemberChecksum kind, std::uint32_t checksum) {
  return kind == MemberChecksum::Crc32Zip ? checksum ^ kCrc32FinalXor : checksum;
}

}  // namespace

MemberChecksum LayoutChecksum(bool zipLayout) {
  return zipLayout ? MemberChecksum::Crc32Zip : MemberChecksum::Crc16Arc;
}

MemberSource MemorySource(const std::uint8_t* bytes, std::size_t size) {
  // The read position lives in the closure, so a source serves a single pass over the bytes.
  return [bytes, size, at = std::size_t{0}](std::uint8_t* block, std::size_t count) mutable {
    const std::size_t got = std::min(count, size - at);
    if (got > 0) std::memcpy(block, bytes + at, got);
    at += got;
    return got;
  };
}

namespace {

// The block loop; a null row is a method without a decoder, finished at once.
MemberOutcome Loop(const MethodRow* row, const MemberCoding& member, const DecodingBlocks& blocks,
                   const MemberSource& source, const MemberSink& sink) {
  MemberOutcome outcome;
  std::uint32_t checksum = StartChecksum(member.Checksum);
  bool exhausted = false;  // the source ran dry before the compressed size
  bool finished = false;
  while (!finished) {
    const std::size_t wanted = std::min<std::size_t>(kBlockSize, member.CompressedSize - outcome.Read);
    std::size_t got = wanted > 0 ? std::min(source(blocks.Input, wanted), wanted) : 0;
    outcome.Read += static_cast<std::uint32_t>(got);
    if (wanted > 0 && got == 0) exhausted = true;
    const bool lastInput = outcome.Read == member.CompressedSize || exhausted;
    const std::uint8_t* position = blocks.Input;
    do {
      auto inCount = static_cast<std::uint16_t>(got);
      auto outCount = static_cast<std::uint16_t>(kBlockSize);
      const std::uint8_t* produced = blocks.Output;
      if (row == nullptr) {
        // A method without a decoder is finished at once.
        inCount = 0;
        outCount = 0;
        finished = true;
      } else if (row->Stored) {
        // StoredCopy's result without its copy: the sink and the checksum
        // take the stored bytes where they lie in the input block.
        outCount = inCount;
        produced = position;
        finished = lastInput;
      } else {
        finished = row->Decode(position, inCount, blocks.Output, outCount, *blocks.Workspace, lastInput);
      }
      if (inCount > got || outCount > kBlockSize) {
        // A decoder that reports more than it was given cannot be followed.
        outcome.End = MemberEnd::NoProgress;
        break;
      }
      if (!finished && inCount == 0 && outCount == 0) {
        // A call with a full block of room always makes progress; one that
        // made none never will, and the member ends rather than the loop spin.
        outcome.End = MemberEnd::NoProgress;
        finished = true;
      }
      position += inCount;
      got -= inCount;
      std::size_t keep = outCount;
      if (keep > member.ExpandedSize - outcome.Written) {
        keep = member.ExpandedSize - outcome.Written;
        outcome.End = MemberEnd::PastExpandedSize;
        finished = true;
      }
      if (!sink(produced, keep)) {
        outcome.End = MemberEnd::OutputRefused;
        finished = true;
      }
      checksum = UpdateChecksum(member.Checksum, checksum, produced, keep);
      outcome.Written += static_cast<std::uint32_t>(keep);
    } while (got > 0 && !finished);
    if (outcome.End != MemberEnd::Finished) break;
  }
  if (exhausted && outcome.End == MemberEnd::Finished) outcome.End = MemberEnd::InputExhausted;
  outcome.Checksum = FinishChecksum(member.Checksum, checksum);
  return outcome;
}

}  // namespace

MemberOutcome DecodeMember(const MemberCoding& member, const DecodingBlocks& blocks, const MemberSource& source,
                           const MemberSink& sink) {
  return Loop(FindMethod(member.Method), member, blocks, source, sink);
}

MemberOutcome DecodeMemberWith(const MethodRow& row, const MemberCoding& member, const DecodingBlocks& blocks,
                               const MemberSource& source, const MemberSink& sink) {
  return Loop(&row, member, blocks, source, sink);
}
