#include "tools/diskbuilder/disk_check.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "tools/diskbuilder/disk_options.h"

namespace diskbuilder {
namespace {

constexpr std::size_t kPipeBytes = 4 * kBlock;

void EndPacked(PackedPipe& pipe) {
  const std::lock_guard lock(pipe.Lock);
  pipe.Ended = true;
  pipe.Changed.notify_all();
}

// Up to `count` bytes as soon as there are any; 0 once the packer has ended.
std::size_t ReceivePacked(PackedPipe& pipe, std::uint8_t* block, std::size_t count) {
  std::unique_lock lock(pipe.Lock);
  pipe.Changed.wait(lock, [&] { return !pipe.Chunks.empty() || pipe.Ended; });
  std::size_t got = 0;
  while (got < count && !pipe.Chunks.empty()) {
    const Bytes& front = pipe.Chunks.front();
    const std::size_t take = std::min(count - got, front.size() - pipe.FrontTaken);
    std::memcpy(block + got, front.data() + pipe.FrontTaken, take);
    got += take;
    pipe.FrontTaken += take;
    pipe.Held -= take;
    if (pipe.FrontTaken == front.size()) {
      pipe.Chunks.pop_front();
      pipe.FrontTaken = 0;
    }
  }
  pipe.Changed.notify_all();
  return got;
}

void AbandonPacked(PackedPipe& pipe) {
  const std::lock_guard lock(pipe.Lock);
  pipe.Abandoned = true;
  pipe.Chunks.clear();
  pipe.Held = 0;
  pipe.Changed.notify_all();
}

void JoinCheck(MemberCheck& check) {
  if (!check.Thread.joinable()) return;
  EndPacked(check.Pipe);
  check.Thread.join();
}

void RunCheck(MemberCheck& check) {
  std::ifstream source(check.SourcePath, std::ios::binary);
  std::vector<char> expected(kBlockSize);
  bool same = static_cast<bool>(source);
  PrepareMethod(check.Method, check.Blocks->Workspace);
  check.Outcome = DecodeMember(
      {check.Method, static_cast<std::uint32_t>(kLargestMember), check.SourceSize, LayoutChecksum(check.ZipLayout)},
      check.Blocks->View(),
      [&](std::uint8_t* bytes, std::size_t count) { return ReceivePacked(check.Pipe, bytes, count); },
      [&](const std::uint8_t* bytes, std::size_t count) {
        if (!same || count > expected.size()) return same = false;  // a decoder call writes at most a block
        source.read(expected.data(), static_cast<std::streamsize>(count));
        same = static_cast<std::size_t>(source.gcount()) == count && std::memcmp(bytes, expected.data(), count) == 0;
        return same;
      });
  check.SourceMatches = same;
  AbandonPacked(check.Pipe);  // a check that stopped early lets the packer go on alone
}

}  // namespace

void SendPacked(PackedPipe& pipe, const Bytes& bytes) {
  if (bytes.empty()) return;
  std::unique_lock lock(pipe.Lock);
  pipe.Changed.wait(lock, [&] { return pipe.Held < kPipeBytes || pipe.Abandoned; });
  if (pipe.Abandoned) return;
  pipe.Chunks.push_back(bytes);
  pipe.Held += bytes.size();
  pipe.Changed.notify_all();
}

// The thread never outlives the check, whichever way the packing ends.
MemberCheck::~MemberCheck() { JoinCheck(*this); }

// Starts the check of a member with `method` of the file at `sourcePath`.
void StartCheck(MemberCheck& check, std::uint16_t method, bool zipLayout, const std::string& sourcePath,
                std::uint32_t sourceSize, HostBlocks& blocks) {
  check.Method = method;
  check.ZipLayout = zipLayout;
  check.SourcePath = sourcePath;
  check.SourceSize = sourceSize;
  check.Blocks = &blocks;
  check.Thread = std::thread(RunCheck, std::ref(check));
}

// After the packing: whether the packed bytes decode back to the file. The
// decoder must have read all the packed bytes and no more and given back
// exactly the file; it may end at its end code or, for the streams that
// have none, at the end of its data (which it saw as such only after the
// last packed byte, the size being unknown while it ran).
bool CheckPassed(MemberCheck& check, std::uint64_t packedSize, std::uint32_t crc) {
  JoinCheck(check);
  const MemberOutcome& o = check.Outcome;
  const bool ended = o.End == MemberEnd::Finished || o.End == MemberEnd::InputExhausted;
  return ended && check.SourceMatches && o.Read == packedSize && o.Written == check.SourceSize && o.Checksum == crc;
}

bool PackedDecodesBack(std::uint16_t method, bool zipLayout, const Bytes& packed, std::size_t piece,
                       const std::string& sourcePath, std::uint32_t sourceSize, std::uint32_t crc) {
  const auto blocks = std::make_unique<HostBlocks>();
  MemberCheck check;
  StartCheck(check, method, zipLayout, sourcePath, sourceSize, *blocks);
  for (std::size_t at = 0; at < packed.size(); at += piece) {
    const std::size_t take = std::min(piece, packed.size() - at);
    SendPacked(check.Pipe, Bytes(packed.begin() + static_cast<std::ptrdiff_t>(at),
                                 packed.begin() + static_cast<std::ptrdiff_t>(at + take)));
  }
  return CheckPassed(check, packed.size(), crc);
}

}  // namespace diskbuilder
