#include "installer/expand.h"

#include <cstdio>
#include <string>

#include "extraction/methods.h"
#include "installer/screens.h"
#include "platform/console/console.h"
#include "platform/dos/runtime.h"
#include "support/exit_codes.h"

static_assert(kDecoderWorkspaceSize + 2 * kBlockSize == 105750, "the three blocks of extraction");

namespace {

constexpr int kNarrowestCount = 7;

// Stops the program with exit code 2 after the memory message.
[[noreturn]] void NotEnoughMemory(const char* message) {
  ShowStatus(message, kRow20);
  runtime::EndProgram(kExitNotEnoughMemory);
}

// The width of the count of remaining bytes: the digits of the expanded
// size, at least 7, so that every later (smaller) count fits the same field.
int CountWidth(std::uint32_t expandedSize) {
  const int digits = static_cast<int>(std::to_string(expandedSize).size());
  return digits > kNarrowestCount ? digits : kNarrowestCount;
}

// The count of bytes still to come, right-aligned in its field, and as many
// backspaces behind it unless it is the last one.
void WriteRemaining(std::uint32_t remaining, int width, bool backUp) {
  char field[16];
  std::snprintf(field, sizeof field, "%*lu", width, static_cast<unsigned long>(remaining));
  console::Write(field);
  if (backUp) console::Write(std::string(static_cast<std::size_t>(width), '\b'));
}

void WriteMemberBytes(dos::File member, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t written = 0;
  runtime::CheckIo(dos::WriteFile(member, bytes, static_cast<std::uint32_t>(count), written));
  if (written < count) runtime::RunError(runtime::kDiskWriteError);
}

}  // namespace

void AllocateExtractionBuffers(ExtractionBuffers& buffers) {
  // The workspace's 40214 bytes, which every method's state fits (the
  // method table asserts it).
  const std::uint32_t size = kWorkspaceAllocation;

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

MemberOutcome ExpandMember(const ExtractionBuffers& buffers, dos::File archive, dos::File member,
                           std::uint32_t compressedSize, std::uint16_t method, bool zipLayout,
                           std::uint32_t expandedSize) {
  console::Write("bytes remaining: ");
  PrepareMethod(method, *buffers.Workspace);
  const int width = CountWidth(expandedSize);
  std::uint32_t remaining = expandedSize;
  const MemberOutcome outcome = DecodeMember(
      {method, compressedSize, expandedSize, LayoutChecksum(zipLayout)},
      {buffers.Workspace, buffers.InputBuffer, buffers.OutputBuffer},
      [archive](std::uint8_t* block, std::size_t count) {
        std::uint32_t got = 0;
        runtime::CheckIo(dos::ReadFile(archive, block, static_cast<std::uint32_t>(count), got));
        return static_cast<std::size_t>(got);
      },
      [&](const std::uint8_t* bytes, std::size_t count) {
        remaining -= static_cast<std::uint32_t>(count);
        WriteRemaining(remaining, width, true);
        WriteMemberBytes(member, bytes, count);
        return true;
      });
  WriteRemaining(remaining, width, false);
  return outcome;
}
