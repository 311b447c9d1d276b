// Decoding one member the way the installer's extraction driver does: the
// compressed bytes in blocks of 32768, never more than the member's own, each
// block handed to the method's decoder with 32768 bytes of room until it is
// used up, LastInput on the block that holds the last byte, then calls with
// no input until the decoder reports Finished. The checksum is CRC-16/ARC in
// the ARC layout and CRC-32 in the ZIP layout, over every byte produced.
//
// Unlike the installer, the tester also guards against a damaged stream: it
// stops a member that produces more bytes than its header's expanded size,
// whose decoder stops making progress, or whose data ends early.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "extraction/decoders/decoder_interface.h"

namespace arctester {

// The three blocks of the extraction: the decoder workspace, the input
// buffer and the output buffer.
struct ExtractionBuffers {
  DecoderWorkspace Workspace;
  std::uint8_t Input[kBlockSize];
  std::uint8_t Output[kBlockSize];
};
std::unique_ptr<ExtractionBuffers> AllocateExtractionBuffers();

enum class DecodeStatus {
  Ok,           // size and checksum as the header says
  Unsupported,  // a method that the installer refuses in this layout
  CrcMismatch,
  SizeMismatch,  // the checksum agrees, the size does not
  Overrun,       // more bytes than the expanded size: stopped there
  Stuck,         // the decoder made no progress with input or room to use
  ShortInput,    // the member's data ended before its compressed size
  WriteFailed,   // the sink refused the bytes
};

struct MemberToDecode {
  std::uint16_t Method = 0;
  bool ZipLayout = false;
  std::uint32_t CompressedSize = 0;
  std::uint32_t ExpandedSize = 0;
  std::uint32_t Crc = 0;
};

struct DecodeOutcome {
  DecodeStatus Status = DecodeStatus::Ok;
  std::uint64_t Produced = 0;  // bytes decoded (and given to the sink)
  std::uint32_t Crc = 0;       // the finished checksum of those bytes
};

// Reads up to `count` compressed bytes into `bytes`; the number read (0 at
// the end of the data).
using InputSource = std::function<std::size_t(std::uint8_t* bytes, std::size_t count)>;
// Takes decoded bytes; false when they could not be stored.
using OutputSink = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;

DecodeOutcome DecodeMember(const MemberToDecode& member, const InputSource& input, const OutputSink& output,
                           ExtractionBuffers& buffers);

// A short text for a status, e.g. "CRC mismatch".
std::string DescribeStatus(DecodeStatus status);

}  // namespace arctester
