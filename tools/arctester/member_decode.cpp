/*
 * Decodes one archive member from an input callback to an output callback and judges the result
 * against the header. DecodeMember picks a decoder by method number, reads the compressed data
 * block by block and calls the decoder until it finishes, while the checksum runs over the bytes
 * it passes on. The decoders share one calling form, in which the two counts go in as available
 * input and room and come back as bytes consumed and produced. Their state lives in the caller's
 * ExtractionBuffers, so one set of buffers serves one member at a time.
 */
#include "tools/arctester/member_decode.h"

#include <cstring>

#include "extraction/checksums.h"
#include "extraction/decoders/implode.h"
#include "extraction/decoders/method10.h"
#include "extraction/decoders/method101.h"
#include "extraction/decoders/method11.h"
#include "tools/arctester/archive_index.h"

namespace arctester {
namespace {

// The stored method: the input as it stands, Finished with the last input.
bool StoredCopy(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output, std::uint16_t& outCount,
                DecoderWorkspace&, bool lastInput) {
  // inCount is left as it is, which tells the caller that the whole input was consumed. The output
  // block must hold at least as much as the input.
  if (inCount > 0) std::memcpy(output, input, inCount);
  outCount = inCount;
  return lastInput;
}

using DecodeFunction = bool (*)(const std::uint8_t*, std::uint16_t&, std::uint8_t*, std::uint16_t&, DecoderWorkspace&,
                                bool);

// Prepares the method's decoder and returns its DecodeBlock.
DecodeFunction PrepareMethod(std::uint16_t method, DecoderWorkspace& workspace) {
  switch (method) {
    case 2:
      return StoredCopy;
    case 10:
      method10::PrepareDecoder(workspace);
      return method10::DecodeBlock;
    case 11:
      method11::PrepareDecoder(workspace);
      return method11::DecodeBlock;
    case 101:
      method101::PrepareDecoder(workspace);
      return method101::DecodeBlock;
    default: {
      // Method 108 gives k = 2: the literal tree without the 8192-byte dictionary. This branch
      // takes any other number as well, so DecodeMember must reject unaccepted methods first.
      const unsigned k = method - 106u;  // 106-109: bit 0 the 8192-byte dictionary, bit 1 the literal tree
      implode::PrepareDecoder(workspace, (k & 2u) != 0, (k & 1u) != 0);
      return implode::DecodeBlock;
    }
  }
}

}  // namespace

std::unique_ptr<ExtractionBuffers> AllocateExtractionBuffers() { return std::make_unique<ExtractionBuffers>(); }

DecodeOutcome DecodeMember(const MemberToDecode& member, const InputSource& input, const OutputSink& output,
                           ExtractionBuffers& buffers) {
  DecodeOutcome outcome;
  if (!IsAcceptedMethod(member.Method, member.ZipLayout)) {
    outcome.Status = DecodeStatus::Unsupported;
    return outcome;
  }
  // CRC-32 starts with all bits set and is inverted at the end, so an empty ZIP member gives 0;
  // the ARC CRC-16 starts at 0 and is used as it stands.
  std::uint32_t checksum = member.ZipLayout ? 0xFFFFFFFFu : 0u;
  const DecodeFunction decode = PrepareMethod(member.Method, buffers.Workspace);
  std::uint32_t read = 0;
  bool finished = false;
  // Calls in a row that neither consumed nor produced a byte: the contract
  // says a call with full room always makes progress, so a second such call
  // means the decoder cannot go on.
  int idleCalls = 0;
  while (!finished) {
    std::size_t got = 0;
    // Never asks beyond the member's compressed size, so the next member's header is not taken for
    // data. Once everything is read this is 0, and further rounds only drain the decoder.
    const std::uint32_t wanted = member.CompressedSize - read;
    if (wanted > 0) {
      got = input(buffers.Input, wanted < kBlockSize ? wanted : kBlockSize);
      if (got == 0) {
        outcome.Status = DecodeStatus::ShortInput;
        break;
      }
    }
    read += static_cast<std::uint32_t>(got);
    const bool lastInput = read == member.CompressedSize;
    std::size_t position = 0;
    // Runs at least once even without input, so that an empty member or remaining output still
    // reaches the decoder.
    do {
      std::uint16_t inCount = static_cast<std::uint16_t>(got);
      std::uint16_t outCount = static_cast<std::uint16_t>(kBlockSize);
      finished = decode(buffers.Input + position, inCount, buffers.Output, outCount, buffers.Workspace, lastInput);
      if (inCount > got || outCount > kBlockSize) {  // a decoder that breaks its contract
        outcome.Status = DecodeStatus::Stuck;
        finished = true;
        break;
      }
      position += inCount;
      got -= inCount;
      idleCalls = (inCount == 0 && outCount == 0) ? idleCalls + 1 : 0;
      std::size_t keep = outCount;
      // With 10000 bytes expected, 8192 produced and 4096 more decoded, only 1808 are passed on
      // and the status becomes Overrun.
      if (outcome.Produced + keep > member.ExpandedSize) {
        keep = static_cast<std::size_t>(member.ExpandedSize - outcome.Produced);
        outcome.Status = DecodeStatus::Overrun;
      }
      if (keep > 0) {
        checksum = member.ZipLayout ? Crc32Zip(checksum, buffers.Output, keep) : Crc16Arc(checksum, buffers.Output, keep);
        if (!output(buffers.Output, keep)) outcome.Status = DecodeStatus::WriteFailed;
      }
      outcome.Produced += keep;
      if (outcome.Status != DecodeStatus::Ok) {
        finished = true;
        break;
      }
      // An idle decoder whose block is used up may just need the next one, so it counts as stuck
      // only with input left over or none to come.
      if (!finished && idleCalls >= 2 && (got > 0 || lastInput)) {
        outcome.Status = DecodeStatus::Stuck;
        finished = true;
        break;
      }
    } while (got > 0 && !finished);
  }
  outcome.Crc = member.ZipLayout ? (checksum ^ 0xFFFFFFFFu) : checksum;
  if (outcome.Status == DecodeStatus::Ok) {
    // Checked only if nothing went wrong earlier; the CRC outranks the size, so SizeMismatch
    // implies a matching CRC.
    if (outcome.Crc != member.Crc) {
      outcome.Status = DecodeStatus::CrcMismatch;
    } else if (outcome.Produced != member.ExpandedSize) {
      outcome.Status = DecodeStatus::SizeMismatch;
    }
  }
  return outcome;
}

std::string DescribeStatus(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::Ok:
      return "OK";
    case DecodeStatus::Unsupported:
      return "not supported";
    case DecodeStatus::CrcMismatch:
      return "CRC mismatch";
    case DecodeStatus::SizeMismatch:
      return "size mismatch";
    case DecodeStatus::Overrun:
      return "decodes to more bytes than its expanded size";
    case DecodeStatus::Stuck:
      return "the decoder stops making progress";
    case DecodeStatus::ShortInput:
      return "its data ends before its compressed size";
    case DecodeStatus::WriteFailed:
      return "the decoded bytes could not be written";
  }
  return "";
}

}  // namespace arctester
