#include "extraction/expand.h"

#include <cstdio>
#include <cstring>

#include "extraction/checksums.h"
#include "extraction/decoders/implode.h"
#include "extraction/decoders/method10.h"
#include "extraction/decoders/method101.h"
#include "extraction/decoders/method11.h"
#include "installer/screens.h"
#include "platform/console.h"
#include "platform/runtime.h"

static_assert(kBlockSize == 32768 && kBlockSize <= 0xFFFF, "a block's byte count travels in 16 bits");
static_assert(kDecoderWorkspaceSize + 2 * kBlockSize == 105750, "the three blocks of extraction");

namespace {

// Stops the program with exit code 2 after the memory message.
[[noreturn]] void NotEnoughMemory(const char* message) {
  ShowStatus(message, 0);
  runtime::EndProgram(2);
}

// The count of bytes still to come, right-aligned in 7 characters (longer
// numbers in full), and 7 backspaces behind it unless it is the last one.
void WriteRemaining(std::int32_t remaining, bool backUp) {
  char field[24];
  std::snprintf(field, sizeof field, "%7ld", static_cast<long>(remaining));
  console::Write(field);
  if (backUp) console::Write("\b\b\b\b\b\b\b");
}

void WriteMemberBytes(dos::File member, const std::uint8_t* bytes, std::uint16_t count) {
  std::uint32_t written = 0;
  runtime::CheckIo(dos::WriteFile(member, bytes, count, written));
  if (written < count) runtime::RunError(runtime::kDiskWriteError);
}

// Methods 106-109 carry the decoder's two flags in k = method - 106.
bool LargeDictionary(std::uint16_t method) { return ((method - 106) & 1) != 0; }
bool LiteralTree(std::uint16_t method) { return ((method - 106) & 2) != 0; }

}  // namespace

void AllocateExtractionBuffers(ExtractionBuffers& buffers) {
  std::uint32_t size = method10::WorkspaceSize();
  if (method11::WorkspaceSize() > size) size = method11::WorkspaceSize();
  // Every decoder's state fits the workspace's 40214 bytes (each decoder
  // asserts it). The type itself is rounded up to its alignment; those
  // padding bytes at its end are never touched, so the block is the 40214.
  if (size < kDecoderWorkspaceSize) size = kDecoderWorkspaceSize;

  if (runtime::MaxAvail() < size) NotEnoughMemory("Not enough memory for variables");
  buffers.Workspace = static_cast<DecoderWorkspace*>(runtime::GetMem(size));
  buffers.WorkspaceBytes = size;
  if (runtime::MaxAvail() < kBlockSize) NotEnoughMemory("Not enough memory for input buffer");
  buffers.InputBuffer = static_cast<std::uint8_t*>(runtime::GetMem(kBlockSize));
  if (runtime::MaxAvail() < kBlockSize) NotEnoughMemory("Not enough memory for output buffer");
  buffers.OutputBuffer = static_cast<std::uint8_t*>(runtime::GetMem(kBlockSize));
}

void ReleaseExtractionBuffers(ExtractionBuffers& buffers) {
  runtime::FreeMem(buffers.Workspace, buffers.WorkspaceBytes);
  buffers.Workspace = nullptr;
  buffers.WorkspaceBytes = 0;
  runtime::FreeMem(buffers.InputBuffer, kBlockSize);
  buffers.InputBuffer = nullptr;
  runtime::FreeMem(buffers.OutputBuffer, kBlockSize);
  buffers.OutputBuffer = nullptr;
}

bool StoredCopy(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                std::uint16_t& outCount, DecoderWorkspace& /*workspace*/, bool lastInput) {
  // The driver always offers a full block of room for at most a block of
  // input; with less room the copy takes what fits and finishes later.
  const std::uint16_t offered = inCount;
  const std::uint16_t count = offered <= outCount ? offered : outCount;
  if (count > 0) std::memcpy(output, input, count);
  outCount = count;
  inCount = count;
  return lastInput && count == offered;
}

bool MethodHasDecoder(std::uint16_t method) {
  switch (method) {
    case 2:
    case 10:
    case 11:
    case 101:
    case 106:
    case 107:
    case 108:
    case 109:
      return true;
    default:
      return false;
  }
}

void PrepareMethod(std::uint16_t method, DecoderWorkspace& workspace) {
  switch (method) {
    case 10:
      method10::PrepareDecoder(workspace);
      break;
    case 11:
      method11::PrepareDecoder(workspace);
      break;
    case 101:
      method101::PrepareDecoder(workspace);
      break;
    case 106:
    case 107:
    case 108:
    case 109:
      implode::PrepareDecoder(workspace, LiteralTree(method), LargeDictionary(method));
      break;
    default:  // the stored method keeps no state
      break;
  }
}

bool DecodeMethod(std::uint16_t method, const std::uint8_t* input, std::uint16_t& inCount,
                  std::uint8_t* output, std::uint16_t& outCount, DecoderWorkspace& workspace,
                  bool lastInput) {
  switch (method) {
    case 2:
      return StoredCopy(input, inCount, output, outCount, workspace, lastInput);
    case 10:
      return method10::DecodeBlock(input, inCount, output, outCount, workspace, lastInput);
    case 11:
      return method11::DecodeBlock(input, inCount, output, outCount, workspace, lastInput);
    case 101:
      return method101::DecodeBlock(input, inCount, output, outCount, workspace, lastInput);
    case 106:
    case 107:
    case 108:
    case 109:
      return implode::DecodeBlock(input, inCount, output, outCount, workspace, lastInput);
    default:
      inCount = 0;
      outCount = 0;
      return true;
  }
}

std::uint32_t ExpandMember(const ExtractionBuffers& buffers, dos::File archive, dos::File member,
                           std::uint32_t compressedSize, std::uint16_t method, bool zipLayout,
                           std::uint32_t expandedSize) {
  std::uint32_t checksum = zipLayout ? 0xFFFFFFFFu : 0;
  std::uint32_t read = 0;
  std::uint32_t produced = 0;
  std::int32_t remaining = static_cast<std::int32_t>(expandedSize);
  console::Write("bytes remaining: ");
  PrepareMethod(method, *buffers.Workspace);

  bool finished = false;
  do {
    std::uint32_t got = 0;
    runtime::CheckIo(dos::ReadFile(archive, buffers.InputBuffer, kBlockSize, got));
    // Bytes of the next member never reach the decoder.
    if (got > compressedSize - read) got = compressedSize - read;
    read += got;
    // A read that delivers nothing before the compressed size is reached is
    // the end of a truncated archive: what was read is the last input, so
    // the decoder finishes and the checksum reports the damage.
    const bool lastInput = read == compressedSize || got == 0;
    const std::uint8_t* position = buffers.InputBuffer;
    auto unconsumed = static_cast<std::uint16_t>(got);
    do {
      std::uint16_t inCount = unconsumed;
      std::uint16_t outCount = kBlockSize;
      finished = DecodeMethod(method, position, inCount, buffers.OutputBuffer, outCount, *buffers.Workspace,
                              lastInput);
      // A call that neither consumed nor wrote anything with a full block of
      // room can never go on; the member ends rather than the loop spin.
      if (inCount == 0 && outCount == 0) finished = true;
      position += inCount;
      unconsumed = static_cast<std::uint16_t>(unconsumed - inCount);
      produced += outCount;
      remaining = static_cast<std::int32_t>(expandedSize - produced);
      WriteRemaining(remaining, true);
      WriteMemberBytes(member, buffers.OutputBuffer, outCount);
      checksum = zipLayout ? Crc32Zip(checksum, buffers.OutputBuffer, outCount)
                           : Crc16Arc(checksum, buffers.OutputBuffer, outCount);
    } while (unconsumed > 0 && !finished);
  } while (!finished);

  WriteRemaining(remaining, false);
  if (zipLayout) checksum ^= 0xFFFFFFFFu;
  return checksum;
}
