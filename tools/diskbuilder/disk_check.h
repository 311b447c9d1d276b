// The check beside the packing: a second thread decodes the packed bytes as
// the packer hands them over, as the installer would, and compares what
// comes out with the file, read a block at a time. The packed size is known
// only at the end, so the decoder is given the largest a member may have and
// the check asks at the end that it took exactly the packed bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "extraction/member_decoding.h"
#include "tools/diskbuilder/disk_files.h"

namespace diskbuilder {

// Packed bytes on their way from the packer to the check; at most
// kPipeBytes wait at a time.
struct PackedPipe {
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<Bytes> Chunks;
  std::size_t FrontTaken = 0;  // bytes of the first chunk already read
  std::size_t Held = 0;        // bytes in Chunks
  bool Ended = false;          // the packer has handed over all it will
  bool Abandoned = false;      // the check reads no more
};

// Hands packed bytes to the check; waits while kPipeBytes wait already.
void SendPacked(PackedPipe& pipe, const Bytes& bytes);

// A member's check: what it decodes and compares, its thread, and what came
// out.
struct MemberCheck {
  std::uint16_t Method = 0;
  bool ZipLayout = false;
  std::string SourcePath;
  std::uint32_t SourceSize = 0;
  HostBlocks* Blocks = nullptr;
  PackedPipe Pipe;
  MemberOutcome Outcome;
  bool SourceMatches = false;  // the source could be read and every byte decoded equals it
  std::thread Thread;
  ~MemberCheck();
};

// Starts the check of a member with `method` of the file at `sourcePath`.
void StartCheck(MemberCheck& check, std::uint16_t method, bool zipLayout, const std::string& sourcePath,
                std::uint32_t sourceSize, HostBlocks& blocks);

// After the packing: whether the packed bytes decode back to the file. The
// decoder must have read all the packed bytes and no more and given back
// exactly the file; it may end at its end code or, for the streams that
// have none, at the end of its data (which it saw as such only after the
// last packed byte, the size being unknown while it ran).
bool CheckPassed(MemberCheck& check, std::uint64_t packedSize, std::uint32_t crc);

}  // namespace diskbuilder
