// The extraction driver: the three blocks of memory that extraction needs,
// the block loop that feeds a member's compressed bytes to its decoder and
// writes what comes out, the stored method's copy, and the dispatch from a
// method number to its decoder.
#pragma once

#include <cstdint>

#include "extraction/decoders/decoder_interface.h"
#include "platform/dos.h"

// The decoder workspace and the input and output blocks, allocated once per
// archive (in that order) and released in the same order after the last
// member. A null pointer is a block not (or no longer) allocated.
struct ExtractionBuffers {
  DecoderWorkspace* Workspace = nullptr;
  std::uint32_t WorkspaceBytes = 0;      // the workspace block's size on the heap
  std::uint8_t* InputBuffer = nullptr;   // kBlockSize bytes read from the archive
  std::uint8_t* OutputBuffer = nullptr;  // kBlockSize bytes a decoder writes into
};

// Checks the largest free block before each allocation; when it is short,
// shows "Not enough memory for variables" / "... for input buffer" /
// "... for output buffer" on row 20 and ends the program with exit code 2.
// Blocks already allocated stay in `buffers`, so the caller can release them.
void AllocateExtractionBuffers(ExtractionBuffers& buffers);
// Releases whatever is allocated: workspace, input, output. Safe to repeat.
void ReleaseExtractionBuffers(ExtractionBuffers& buffers);

// Decodes one member: reads its compressedSize bytes from the archive (at its
// first compressed byte) in blocks, hands them to the decoder of the method,
// writes the decoded bytes to the member file and shows the bytes remaining
// of expandedSize behind the "Expanding " message. Returns the checksum:
// CRC-32 (ZIP layout) or CRC-16 zero-extended (ARC layout). A failed read or
// a short write ends the program with the run time's error report.
std::uint32_t ExpandMember(const ExtractionBuffers& buffers, dos::File archive, dos::File member,
                           std::uint32_t compressedSize, std::uint16_t method, bool zipLayout,
                           std::uint32_t expandedSize);

// The stored method (2): copies the input to the output, consumes all of it,
// and is finished with the last input. Keeps no state.
bool StoredCopy(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// Whether the dispatch has a decoder for the method number.
bool MethodHasDecoder(std::uint16_t method);
// The method's preparation (none for the stored method).
void PrepareMethod(std::uint16_t method, DecoderWorkspace& workspace);
// The method's DecodeBlock. A method without a decoder is finished at once
// with nothing written.
bool DecodeMethod(std::uint16_t method, const std::uint8_t* input, std::uint16_t& inCount,
                  std::uint8_t* output, std::uint16_t& outCount, DecoderWorkspace& workspace,
                  bool lastInput);
