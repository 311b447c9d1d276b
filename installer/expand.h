// The installer's extraction driver: the three blocks of memory that
// extraction needs, and ExpandMember, which has the core's block loop
// (extraction/member_decoding.h) decode one member from the archive into its
// file while the count of bytes still to come stands behind the "Expanding "
// message. The core reports each decoder call's bytes to its sink; here the
// sink writes them and shows the count, and the memory messages and exit
// code 2 are the installer's.
#pragma once

#include <cstdint>

#include "extraction/decoders/decoder_interface.h"
#include "extraction/member_decoding.h"
#include "platform/dos/dos.h"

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
// writes the decoded bytes (never more than expandedSize) to the member file
// and shows the bytes remaining of expandedSize behind the "Expanding "
// message: right-aligned in a field as wide as expandedSize needs (at least
// 7 characters), with as many backspaces behind each count but the last.
// The outcome's checksum is CRC-32 (ZIP layout) or CRC-16 zero-extended (ARC
// layout); a member that decoded past expandedSize ends with
// MemberEnd::PastExpandedSize. A failed read or a short write ends the
// program with the run time's error report.
MemberOutcome ExpandMember(const ExtractionBuffers& buffers, dos::File archive, dos::File member,
                           std::uint32_t compressedSize, std::uint16_t method, bool zipLayout,
                           std::uint32_t expandedSize);
