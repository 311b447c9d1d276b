#include "tools/diskbuilder/disk_packing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "extraction/checksums.h"
#include "tools/diskbuilder/disk_check.h"
#include "tools/diskbuilder/disk_files.h"
#include "tools/encoders/encoders.h"

namespace diskbuilder {
namespace {

// The member checksum and size of a file, read in blocks.
bool FileChecksum(const std::string& path, bool zipLayout, std::uint32_t& crc, std::uint64_t& size, std::string& error) {
  std::uint32_t running = zipLayout ? 0xFFFFFFFFu : 0u;
  size = 0;
  if (!ForEachBlock(path, error, [&](const std::uint8_t* bytes, std::size_t count) {
        running = zipLayout ? Crc32Zip(running, bytes, count) : Crc16Arc(running, bytes, count);
        size += count;
        return true;
      })) {
    return false;
  }
  crc = zipLayout ? running ^ 0xFFFFFFFFu : running;
  return true;
}

// Packing as a stream: one method's encoder (its row of the encoders' table)
// over a file read in blocks.
// Packs the file at `path` with `method` into the file `packedPath`;
// `packedSize` is its size. With a `check`, the packed bytes go to it too.
bool PackFile(const std::string& path, std::uint16_t method, const std::string& packedPath, std::uint64_t& packedSize,
              MemberCheck* check, std::string& error) {
  auto packing = std::make_unique<encoders::Packing>();
  encoders::StartPacking(*packing, method);
  OutputFile out;
  if (!OpenOutput(out, packedPath, error)) return false;
  packedSize = 0;
  const auto drain = [&] {
    Bytes& packed = encoders::PackedBytes(*packing);
    Put(out, packed);
    if (check != nullptr) SendPacked(check->Pipe, packed);
    packedSize += packed.size();
    packed.clear();
  };
  bool complete = false;
  while (!complete) {
    encoders::StartPackingPass(*packing);
    if (!ForEachBlock(path, error, [&](const std::uint8_t* bytes, std::size_t count) {
          encoders::PackBytes(*packing, bytes, count);
          drain();
          return true;
        })) {
      return false;
    }
    complete = encoders::FinishPackingPass(*packing);
    drain();
  }
  return CloseOutput(out, error);
}

// The given method, or every method of the layout (the ZIP layout has no
// stored method that the installer takes).
std::vector<std::uint16_t> Candidates(const DiskOptions& options) {
  if (options.Method != kBestMethod) return {options.Method};
  return encoders::LayoutEncoders(options.ZipLayout);
}

}  // namespace

// Packs one member into `member.PackedPath`: the given method, or the
// smallest candidate (the first of equal sizes, so stored wins a tie in the
// ARC layout). Each candidate is packed into a file of its own beside it.
bool PackMember(const SourceFile& file, const std::string& sourcePath, const DiskOptions& options,
                const std::string& workPath, HostBlocks& blocks, MemberFile& member,
                std::ostream& out, std::string& error) {
  member.Header.Name = file.DosName;
  std::uint64_t size = 0;
  if (!FileChecksum(sourcePath, options.ZipLayout, member.Header.Crc, size, error)) return false;
  if (size > kLargestMember) {
    error = sourcePath + " grew beyond 4 GB while it was read";
    return false;
  }
  member.Header.ExpandedSize = static_cast<std::uint32_t>(size);
  PackDosDateTime(file.Modified, member.Header.Date, member.Header.Time);
  member.PackedPath = workPath;
  bool have = false;
  for (std::uint16_t method : Candidates(options)) {
    const std::string candidatePath = workPath + "." + std::to_string(method);
    std::uint64_t packedSize = 0;
    MemberCheck check;
    if (options.Verify) StartCheck(check, method, options.ZipLayout, sourcePath, member.Header.ExpandedSize, blocks);
    if (!PackFile(sourcePath, method, candidatePath, packedSize, options.Verify ? &check : nullptr, error)) return false;
    const auto discard = [&] { std::remove(candidatePath.c_str()); };
    if ((have && packedSize >= member.PackedSize) || packedSize > kLargestMember) {
      discard();
      continue;
    }
    if (options.Verify && !CheckPassed(check, packedSize, member.Header.Crc)) {
      discard();
      if (options.Method != kBestMethod) {
        error = "the method " + std::to_string(method) + " stream of " + file.DosName +
                " does not decode back to the file; the disk is not written";
        return false;
      }
      out << "warning: the method " << method << " stream of " << file.DosName
          << " does not decode back to the file; another method is used\n";
      continue;
    }
    if (std::rename(candidatePath.c_str(), workPath.c_str()) != 0) {
      error = "cannot rename " + candidatePath + ": " + std::strerror(errno);
      discard();
      return false;
    }
    member.Header.Method = method;
    member.PackedSize = static_cast<std::uint32_t>(packedSize);
    have = true;
  }
  if (!have) {
    error = "no method packs " + file.DosName + " into a member that the installer can expand";
    return false;
  }
  return true;
}

Bytes PackWith(std::uint16_t method, const Bytes& data) { return encoders::PackWith(method, data); }

void PackDosDateTime(std::time_t when, std::uint16_t& date, std::uint16_t& time) {
  std::tm local{};
  ::localtime_r(&when, &local);
  const int year = local.tm_year + 1900;
  if (year < 1980) {
    date = PackDosDate(1980, 1, 1);
    time = PackDosTime(0, 0, 0);
    return;
  }
  if (year > 2107) {
    date = PackDosDate(2107, 12, 31);
    time = PackDosTime(23, 59, 58);
    return;
  }
  date = PackDosDate(year, local.tm_mon + 1, local.tm_mday);
  time = PackDosTime(local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace diskbuilder
