// Decoding one member: the block loop that feeds the member's compressed
// bytes through the decoder of its method (its row in methods.h) in the
// driver's 32768-byte blocks into a sink, keeping the checksum and the byte
// counts.
//
// Nothing here reads a file, touches the console or ends the program: the
// bytes come from a source and go to a sink that the caller hands in. The
// installer's ExpandMember, the archive tester, the disk builder's check,
// the tests, the benchmarks and the fuzz targets all decode through it.
//
// A member never grows past its expanded size: what a decoder would produce
// beyond it is not handed to the sink, and the member ends there as damaged
// (MemberEnd::PastExpandedSize). A member whose output matches its header
// is not affected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "extraction/decoders/decoder_interface.h"
#include "extraction/methods.h"

// Which checksum the loop keeps: CRC-16/ARC for the ARC layout, CRC-32 for
// the ZIP layout, or none (for timing a decoder alone).
enum class MemberChecksum : std::uint8_t { None, Crc16Arc, Crc32Zip };
MemberChecksum LayoutChecksum(bool zipLayout);

struct MemberCoding {
  std::uint16_t Method = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t ExpandedSize = 0;  // the sink never gets more
  MemberChecksum Checksum = MemberChecksum::None;
};

// How the member's decoding ended.
enum class MemberEnd : std::uint8_t {
  Finished,          // the decoder reported Finished within the expanded size
  InputExhausted,    // the data ended before the compressed size; the decoder had it as its last input
  NoProgress,        // a call neither consumed nor wrote anything, or claimed more than it was given
  PastExpandedSize,  // the decoder went on past the expanded size; the sink got the bytes up to it
  OutputRefused,     // the sink could not take the bytes
};

struct MemberOutcome {
  MemberEnd End = MemberEnd::Finished;
  std::uint32_t Checksum = 0;  // finished: CRC-16 zero-extended, or CRC-32 after its final XOR; 0 for None
  std::uint32_t Read = 0;      // compressed bytes read
  std::uint32_t Written = 0;   // bytes handed to the sink
};

// The decoder workspace and the input and output blocks the loop works in.
struct DecodingBlocks {
  DecoderWorkspace* Workspace = nullptr;
  std::uint8_t* Input = nullptr;   // kBlockSize bytes
  std::uint8_t* Output = nullptr;  // kBlockSize bytes
};
// The three blocks in one piece of host memory, for the tools, the tests
// and the benchmarks (the installer takes its blocks from the DOS heap).
struct HostBlocks {
  DecoderWorkspace Workspace;
  std::uint8_t Input[kBlockSize];
  std::uint8_t Output[kBlockSize];
  DecodingBlocks View() { return {&Workspace, Input, Output}; }
};

// Reads up to `count` of the member's next compressed bytes into `block`;
// the number read, 0 at the end of the data.
using MemberSource = std::function<std::size_t(std::uint8_t* block, std::size_t count)>;
// Takes the bytes of one decoder call (also none); false when they could
// not be stored, which ends the member. The bytes lie in the output block,
// or for the stored method in the input block itself, and are the sink's
// to read only during the call.
using MemberSink = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;

// A source over compressed bytes in memory, which must outlive it.
MemberSource MemorySource(const std::uint8_t* bytes, std::size_t size);

// The block loop. The workspace must hold the method's prepared state
// (PrepareMethod, or a decoder's own preparation). Each block of up to
// kBlockSize bytes, never more than the member's own, is handed to the
// decoder with kBlockSize bytes of room until it is used up; LastInput is
// set with the block that holds the last byte, or when the source delivers
// nothing before the compressed size is reached; then calls with no input
// follow until the decoder reports Finished. A stored member's bytes are
// not copied out of the input block: they go to the sink, and through the
// checksum, where they were read, as StoredCopy would have handed them on.
MemberOutcome DecodeMember(const MemberCoding& member, const DecodingBlocks& blocks, const MemberSource& source,
                           const MemberSink& sink);
// The same loop through a given row (member.Method is then not looked up):
// for the tests and benchmarks that run a decoder's plain path or one copy
// of its fast loop as the driver would.
MemberOutcome DecodeMemberWith(const MethodRow& row, const MemberCoding& member, const DecodingBlocks& blocks,
                               const MemberSource& source, const MemberSink& sink);
