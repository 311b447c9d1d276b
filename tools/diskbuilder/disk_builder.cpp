#include "tools/diskbuilder/disk_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "extraction/checksums.h"
#include "platform/cp437.h"
#include "platform/dos/dos_names.h"
#include "extraction/member_decoding.h"
#include "extraction/member_headers.h"
#include "tools/archive_writer.h"
#include "tools/diskbuilder/floppy_image.h"
#include "tools/encoders/implode_encoder.h"
#include "tools/encoders/method101_encoder.h"
#include "tools/encoders/method10_encoder.h"
#include "tools/encoders/method11_encoder.h"

namespace fs = std::filesystem;

namespace diskbuilder {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kLargestMember = 0xFFFFFFFFu;   // sizes are 32-bit in both layouts
constexpr std::uint64_t kLargestArchive = 0xFFFFFFFFu;  // the installer's file offsets are 32-bit
// The programs a disk carries: the launcher, the installer and the machine's
// command interpreter, which the launcher runs beside itself.
const char* const kPrograms[] = {"starter", "deployr", "command"};
constexpr const char* kDescriptionName = "zephyr_q.inc";
constexpr const char* kAuxName = "auxf";
constexpr const char* kLaunchBatchName = "zephyr_q.bat";  // what the installer writes into the disk's root

// A file of the demo or the auxiliary folder.
struct SourceFile {
  std::string HostPath;
  std::string DosName;  // code page 437, upper case
  std::uint64_t Size = 0;
  std::time_t Modified = 0;
};

// Characters that DOS takes in a file name besides letters and digits;
// bytes above 127 are code page 437 characters, which DOS names may hold.
bool IsDosNameCharacter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || u >= 0x80) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// A code page 437 name in its host form (UTF-8), as the platform stores it.
std::string HostName(const std::string& dosName) { return cp437::Cp437ToUtf8(dosName); }

// The base names that DOS keeps for its devices, in any directory.
bool IsDeviceName(const std::string& base) {
  static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",  "COM4",
                                         "LPT1", "LPT2", "LPT3", "LPT4", "CLOCK$"};
  const std::string upper = dos_names::UpperAscii(base);
  return std::any_of(std::begin(kDevices), std::end(kDevices), [&](const char* device) { return upper == device; });
}

std::string PartProblem(const std::string& part, std::size_t limit, const char* what) {
  if (part.empty()) return std::string("has an empty ") + what;
  const char* article = std::strchr("aeiou", what[0]) != nullptr ? "an " : "a ";
  if (part.size() > limit) return std::string("has ") + article + what + " of more than " + std::to_string(limit) + " characters";
  for (char c : part) {
    if (!IsDosNameCharacter(c)) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7F) return "holds a character that DOS names cannot hold";
      return std::string("holds the character '") + c + "', which DOS names cannot hold";
    }
  }
  return "";
}

// Files are read and written in blocks of this size, never whole.
constexpr std::size_t kBlock = std::size_t{1} << 20;

// Reads the file in blocks, handing each to `take(bytes, count)`, which
// returns false to stop (with `error` set); false with the reason when the
// file cannot be read.
template <class Take>
bool ForEachBlock(const std::string& path, std::string& error, Take&& take) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> block(kBlock);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && !take(reinterpret_cast<const std::uint8_t*>(block.data()), got)) return false;
  }
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

// A file being written; errors show at Close.
struct OutputFile {
  std::string Path;
  std::ofstream Stream;
};

bool OpenOutput(OutputFile& file, const std::string& path, std::string& error) {
  file.Path = path;
  file.Stream.open(path, std::ios::binary | std::ios::trunc);
  if (!file.Stream) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void Put(OutputFile& file, const std::uint8_t* bytes, std::size_t count) {
  file.Stream.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

void Put(OutputFile& file, const Bytes& bytes) { Put(file, bytes.data(), bytes.size()); }

bool CloseOutput(OutputFile& file, std::string& error) {
  file.Stream.close();
  if (!file.Stream) {
    error = "cannot write " + file.Path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const Bytes& bytes, std::string& error) {
  OutputFile file;
  if (!OpenOutput(file, path, error)) return false;
  Put(file, bytes);
  return CloseOutput(file, error);
}

// Appends `count` bytes of the file at `path` (from its start) to `out`.
bool AppendFile(OutputFile& out, const std::string& path, std::uint64_t count, std::string& error) {
  std::uint64_t left = count;
  const bool read = ForEachBlock(path, error, [&](const std::uint8_t* bytes, std::size_t got) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(got, left));
    Put(out, bytes, take);
    left -= take;
    return left > 0;
  });
  if (left > 0) {
    if (read) error = path + " ended before its " + std::to_string(count) + " bytes";
    return false;
  }
  return true;
}

// The ordinary files of a folder, checked for what the installer can take.
bool CollectFiles(const std::string& dir, const char* what, std::vector<SourceFile>& files, std::string& error) {
  std::error_code code;
  if (!fs::is_directory(dir, code)) {
    error = std::string("the ") + what + " folder " + dir + " is not a directory";
    return false;
  }
  fs::directory_iterator it(dir, code);
  if (code) {
    error = std::string("cannot read the ") + what + " folder " + dir + ": " + code.message();
    return false;
  }
  std::map<std::string, std::string> byDosName;
  for (; it != fs::directory_iterator(); it.increment(code)) {
    const std::string name = it->path().filename().string();
    const std::string path = it->path().string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      error = std::string("the ") + what + " folder holds the subdirectory " + name +
              ", which the installer cannot install (it writes one directory only)";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      error = path + " is not an ordinary file";
      return false;
    }
    // A host name holds characters above 127 in their UTF-8 form.
    std::string cp437Name;
    const std::string problem = cp437::Utf8ToCp437(name, cp437Name)
                                    ? DosFileNameProblem(cp437Name)
                                    : "holds a character that DOS names cannot hold";
    if (!problem.empty()) {
      error = std::string("the ") + what + " file " + name + " is not an 8.3 DOS name: it " + problem;
      return false;
    }
    const std::string dosName = dos_names::UpperAscii(cp437Name);
    if (byDosName.count(dosName)) {
      error = "the " + std::string(what) + " files " + byDosName[dosName] + " and " + name +
              " have the same DOS name " + HostName(dosName);
      return false;
    }
    byDosName[dosName] = name;
    if (static_cast<std::uint64_t>(info.st_size) > kLargestMember) {
      error = "the " + std::string(what) + " file " + name + " has " + std::to_string(info.st_size) +
              " bytes; an archive member holds at most 4294967295 (4 GB)";
      return false;
    }
    SourceFile file;
    file.HostPath = path;
    file.DosName = dosName;
    file.Size = static_cast<std::uint64_t>(info.st_size);
    file.Modified = info.st_mtime;
    files.push_back(file);
  }
  if (code) {
    error = std::string("cannot read the ") + what + " folder " + dir + ": " + code.message();
    return false;
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.DosName < b.DosName; });
  return true;
}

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

// ---------------------------------------------------------------------------
// The check beside the packing: a second thread decodes the packed bytes as
// the packer hands them over, as the installer would, and compares what
// comes out with the file, read a block at a time. The packed size is known
// only at the end, so the decoder is given the largest a member may have and
// the check asks at the end that it took exactly the packed bytes.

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

constexpr std::size_t kPipeBytes = 4 * kBlock;

void SendPacked(PackedPipe& pipe, const Bytes& bytes) {
  if (bytes.empty()) return;
  std::unique_lock lock(pipe.Lock);
  pipe.Changed.wait(lock, [&] { return pipe.Held < kPipeBytes || pipe.Abandoned; });
  if (pipe.Abandoned) return;
  pipe.Chunks.push_back(bytes);
  pipe.Held += bytes.size();
  pipe.Changed.notify_all();
}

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

void JoinCheck(MemberCheck& check) {
  if (!check.Thread.joinable()) return;
  EndPacked(check.Pipe);
  check.Thread.join();
}

// The thread never outlives the check, whichever way the packing ends.
MemberCheck::~MemberCheck() { JoinCheck(*this); }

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

// ---------------------------------------------------------------------------
// Packing as a stream: one method's encoder over a file read in blocks.

struct Packing {
  std::uint16_t Method = 2;
  method10_encoder::Encoder Method10;
  method101_encoder::Encoder Method101;
  method11_encoder::Encoder Method11;
  implode_encoder::Encoder Implode;
  Bytes Stored;  // method 2: the data as it stands
};

void StartPacking(Packing& p, std::uint16_t method) {
  p.Method = method;
  switch (method) {
    case 10:
      method10_encoder::StartEncoder(p.Method10);
      break;
    case 11:
      method11_encoder::StartEncoder(p.Method11);
      break;
    case 101:
      method101_encoder::StartEncoder(p.Method101);
      break;
    case 106:
    case 107:
    case 108:
    case 109:
      implode_encoder::StartEncoder(p.Implode, ImplodeLiteralTree(method), ImplodeLargeDictionary(method));
      break;
    default:
      p.Stored.clear();
      break;
  }
}

void StartPackingPass(Packing& p) {
  if (p.Method == 11) method11_encoder::StartPass(p.Method11);
  if (p.Method >= 106 && p.Method <= 109) implode_encoder::StartPass(p.Implode);
}

void PackBytes(Packing& p, const std::uint8_t* bytes, std::size_t count) {
  switch (p.Method) {
    case 10:
      method10_encoder::EncodeBytes(p.Method10, bytes, count);
      break;
    case 11:
      method11_encoder::PassBytes(p.Method11, bytes, count);
      break;
    case 101:
      method101_encoder::EncodeBytes(p.Method101, bytes, count);
      break;
    case 106:
    case 107:
    case 108:
    case 109:
      implode_encoder::PassBytes(p.Implode, bytes, count);
      break;
    default:
      p.Stored.insert(p.Stored.end(), bytes, bytes + count);
      break;
  }
}

// True once the stream is complete; false when the data must pass again.
bool FinishPackingPass(Packing& p) {
  switch (p.Method) {
    case 10:
      method10_encoder::FinishEncoder(p.Method10);
      return true;
    case 11:
      return method11_encoder::FinishPass(p.Method11);
    case 101:
      method101_encoder::FinishEncoder(p.Method101);
      return true;
    case 106:
    case 107:
    case 108:
    case 109:
      return implode_encoder::FinishPass(p.Implode);
    default:
      return true;
  }
}

// The packed bytes not yet taken: the caller takes them and clears them.
Bytes& PackedBytes(Packing& p) {
  switch (p.Method) {
    case 10:
      return p.Method10.Output;
    case 11:
      return p.Method11.Output;
    case 101:
      return p.Method101.Output;
    case 106:
    case 107:
    case 108:
    case 109:
      return p.Implode.Output;
    default:
      return p.Stored;
  }
}

// Packs the file at `path` with `method` into the file `packedPath`;
// `packedSize` is its size. With a `check`, the packed bytes go to it too.
bool PackFile(const std::string& path, std::uint16_t method, const std::string& packedPath, std::uint64_t& packedSize,
              MemberCheck* check, std::string& error) {
  auto packing = std::make_unique<Packing>();
  StartPacking(*packing, method);
  OutputFile out;
  if (!OpenOutput(out, packedPath, error)) return false;
  packedSize = 0;
  const auto drain = [&] {
    Bytes& packed = PackedBytes(*packing);
    Put(out, packed);
    if (check != nullptr) SendPacked(check->Pipe, packed);
    packedSize += packed.size();
    packed.clear();
  };
  bool complete = false;
  while (!complete) {
    StartPackingPass(*packing);
    if (!ForEachBlock(path, error, [&](const std::uint8_t* bytes, std::size_t count) {
          PackBytes(*packing, bytes, count);
          drain();
          return true;
        })) {
      return false;
    }
    complete = FinishPackingPass(*packing);
    drain();
  }
  return CloseOutput(out, error);
}

// The given method, or every method of the layout (the ZIP layout has no
// stored method that the installer takes).
std::vector<std::uint16_t> Candidates(const DiskOptions& options) {
  if (options.Method != kBestMethod) return {options.Method};
  const std::span<const std::uint16_t> methods = LayoutMethods(options.ZipLayout);
  return {methods.begin(), methods.end()};
}

// A member packed into a file of its own in the disk's work directory.
struct MemberFile {
  PackedMember Header;     // Packed stays empty
  std::string PackedPath;
  std::uint32_t PackedSize = 0;
};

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

// The executable image in front of the archive: a plain one of the given
// size, or the image part of an executable file (its header's size). Sets
// `imageSize`; the image is written by WriteImage.
bool CheckImage(const DiskOptions& options, std::uint32_t& imageSize, std::ostream& out, std::string& error) {
  if (options.ImageFile.empty()) {
    imageSize = options.ImageSize;
    return true;
  }
  std::uint8_t header[kImageHeaderSize] = {};
  std::ifstream in(options.ImageFile, std::ios::binary);
  if (!in) {
    error = "cannot read " + options.ImageFile + ": " + std::strerror(errno);
    return false;
  }
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const bool whole = static_cast<std::size_t>(in.gcount()) == sizeof header;
  std::error_code code;
  const std::uintmax_t fileSize = fs::file_size(options.ImageFile, code);
  if (code) {
    error = "cannot read " + options.ImageFile + ": " + code.message();
    return false;
  }
  if (!whole || header[0] != 'M' || header[1] != 'Z') {
    error = options.ImageFile + " is not a DOS executable (no \"MZ\" header)";
    return false;
  }
  const std::uint32_t size = ExecutableImageSize(header);
  if (size < kImageHeaderSize || size > fileSize) {
    error = options.ImageFile + ": its header gives an image of " + std::to_string(size) + " bytes, but the file has " +
            std::to_string(fileSize);
    return false;
  }
  if (size < fileSize) {
    out << "note: " << options.ImageFile << " has " << fileSize - size
        << " bytes after its image; they are left out, since the archive begins where the image ends\n";
  }
  imageSize = size;
  return true;
}

bool WriteImage(const DiskOptions& options, std::uint32_t imageSize, OutputFile& archive, std::string& error) {
  if (!options.ImageFile.empty()) return AppendFile(archive, options.ImageFile, imageSize, error);
  Put(archive, ExecutableImageHeader(imageSize));
  const Bytes zeros(kBlock, 0);
  for (std::uint64_t left = imageSize - kImageHeaderSize; left > 0;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    Put(archive, zeros.data(), take);
    left -= take;
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to, mode_t mode, std::string& error) {
  OutputFile out;
  if (!OpenOutput(out, to, error) ||
      !ForEachBlock(from, error, [&](const std::uint8_t* bytes, std::size_t count) {
        Put(out, bytes, count);
        return true;
      }) ||
      !CloseOutput(out, error)) {
    return false;
  }
  if (::chmod(to.c_str(), mode) != 0) {
    error = "cannot set the mode of " + to + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SetModified(const std::string& path, std::time_t when, std::string& error) {
  timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    error = "cannot set the time of " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Why a space requirement cannot go into the description file, or empty.
std::string SpaceProblem(std::int64_t megabytes) {
  if (megabytes < 0) return "the space requirement must be a whole number of megabytes from 1 to 2147";
  if (megabytes > kLargestSpaceMegabytes) {
    return "a space requirement of " + std::to_string(megabytes) +
           " MB can never be met: a DOS drive's free space reads at most 2,147,483,647 bytes, so the installer "
           "would refuse every drive above 2147 MB";
  }
  return "";
}

// A folder as the file system resolves it: links followed as far as it
// exists, no "." or ".." and no trailing separator.
fs::path Resolved(const std::string& path) {
  std::error_code code;
  fs::path absolute = fs::absolute(path, code).lexically_normal();
  fs::path resolved = fs::weakly_canonical(absolute, code);
  if (code) resolved = absolute;
  if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path()) {
    resolved = resolved.parent_path();
  }
  return resolved;
}

// Whether `inner` is `outer` or lies below it.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  for (auto i = inner.begin(); o != outer.end(); ++i, ++o) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Why the disk folder (or the floppy image), `named` so in the message, may
// not be written where it would be, or empty: it is, holds or lies inside a
// folder that the builder reads.
std::string OverlapProblem(const DiskOptions& options, const fs::path& disk, const std::string& named) {
  const struct {
    const std::string& Folder;
    const char* What;
  } sources[] = {{options.DemoDir, "the demo folder"},
                 {options.AuxDir, "the auxiliary folder"},
                 {options.ProgramsDir, "the programs folder"}};
  for (const auto& source : sources) {
    if (source.Folder.empty()) continue;
    const fs::path folder = Resolved(source.Folder);
    std::string relation;
    if (folder == disk) {
      relation = " is ";
    } else if (IsWithin(disk, folder)) {
      relation = " lies inside ";
    } else if (IsWithin(folder, disk)) {
      relation = " contains ";
    } else {
      continue;
    }
    return named + relation + source.What + " " + source.Folder +
           "; the builder never writes where it reads, so nothing was written or removed";
  }
  return "";
}

// Why a folder does not hold a disk that this builder wrote ("it has X"),
// or empty when it does or is empty. The installer's launch batch counts as
// the disk's own.
std::string NotABuiltDisk(const fs::path& folder) {
  std::error_code code;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, code); !code && it != fs::directory_iterator(); it.increment(code)) {
    names.push_back(it->path().filename().string());
  }
  if (code) return "it cannot be read";
  if (names.empty()) return "";
  const bool described = fs::is_regular_file(fs::symlink_status(folder / kDescriptionName, code));
  // The archive's name comes from the description file's first line, NAME.PAK.
  std::ifstream description(folder / kDescriptionName);
  std::string archiveLine;
  std::getline(description, archiveLine);
  if (!archiveLine.empty() && archiveLine.back() == '\r') archiveLine.pop_back();
  const std::size_t dot = archiveLine.rfind('.');
  const std::string archive = dot == std::string::npos ? "" : archiveLine.substr(0, dot) + ".exe";
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::file_status status = fs::symlink_status(folder / name, code);
    const bool known = name == kDescriptionName || name == archive || name == kLaunchBatchName ||
                       std::any_of(std::begin(kPrograms), std::end(kPrograms), [&](const char* p) { return name == p; });
    if (known && fs::is_regular_file(status)) continue;
    if (name == kAuxName && fs::is_directory(status)) {
      for (fs::directory_iterator it(folder / name, code); !code && it != fs::directory_iterator(); it.increment(code)) {
        if (!fs::is_regular_file(it->symlink_status(code))) return "it has " + name + "/" + it->path().filename().string();
      }
      continue;
    }
    return "it has " + name;
  }
  return described ? "" : std::string("it has no ") + kDescriptionName;
}

// Whether the disk folder may be written: missing, or with --force an
// empty folder or a disk that this builder wrote.
bool CheckExistingDisk(const DiskOptions& options, const fs::path& disk, std::string& error) {
  std::error_code code;
  const fs::file_status status = fs::symlink_status(disk, code);
  if (!fs::exists(status)) return true;
  if (!options.Force) {
    error = options.Target + " exists (--force replaces it, when it holds a disk that mkdemodisk wrote)";
    return false;
  }
  if (!fs::is_directory(status)) {
    error = options.Target + " exists and is not a folder; --force replaces only an empty folder or a disk that "
            "mkdemodisk wrote";
    return false;
  }
  const std::string reason = NotABuiltDisk(disk);
  if (!reason.empty()) {
    error = options.Target + " does not hold a disk that mkdemodisk wrote (" + reason +
            "); --force replaces only an empty folder or such a disk, so nothing was written or removed";
    return false;
  }
  return true;
}

// Everything that can be refused before a byte is packed or written; sets
// `disk` to the disk folder's absolute path.
bool CheckOptions(const DiskOptions& options, fs::path& disk, std::string& error) {
  const std::string nameProblem = DemoNameProblem(options.DemoName);
  if (!nameProblem.empty()) {
    error = "the demo name " + options.DemoName + " " + nameProblem;
    return false;
  }
  if (options.Method != kBestMethod && !MethodAccepted(options.Method, options.ZipLayout)) {
    error = "method " + std::to_string(options.Method) + " is not one of the " +
            (options.ZipLayout ? "ZIP layout's methods 101 and 106-109" : "ARC layout's methods 2, 10 and 11");
    return false;
  }
  const bool image = options.ImageSize > 0 || !options.ImageFile.empty();
  if (image && options.ZipLayout) {
    error = "the installer reads an archive behind an executable image only in the ARC layout (a file that begins "
            "with \"MZ\" is never read as a ZIP archive)";
    return false;
  }
  if (options.ImageSize > 0 && options.ImageSize < 28) {
    error = "an executable image holds at least its 28-byte header";
    return false;
  }
  const std::string spaceProblem = SpaceProblem(options.SpaceMegabytes);
  if (!spaceProblem.empty()) {
    error = spaceProblem;
    return false;
  }
  for (const char* program : kPrograms) {
    const std::string path = options.ProgramsDir + "/" + program;
    if (::access(path.c_str(), R_OK) != 0) {
      error = "cannot find the program " + path + " (give the folder of starter, deployr and command with --programs)";
      return false;
    }
  }
  if (options.Target.empty() && options.FloppyImage.empty()) {
    error = "no disk directory given";
    return false;
  }
  if (!options.FloppyImage.empty()) {
    if (FloppyKilobytes(std::to_string(options.FloppyKilobytes)) == 0) {
      error = "a floppy image has 360, 720, 1200, 1440 or 2880 KB, not " + std::to_string(options.FloppyKilobytes);
      return false;
    }
    error = OverlapProblem(options, Resolved(options.FloppyImage), "the floppy image " + options.FloppyImage);
    if (error.empty()) error = ExistingImageProblem(options.FloppyImage, options.Force);
    if (!error.empty()) return false;
  }
  // The disk is made beside its folder, or beside the image when it is the only one.
  disk = fs::absolute(fs::path(options.Target.empty() ? options.FloppyImage : options.Target)).lexically_normal();
  if (!disk.has_filename()) disk = disk.parent_path();  // "disk/" names disk
  const std::string leaf = disk.filename().string();
  if (leaf.empty() || leaf == "." || leaf == ".." || disk == disk.root_path()) {
    error = disk.string() + " cannot be the disk directory: give the name of a new directory";
    return false;
  }
  if (options.Target.empty()) return true;
  error = OverlapProblem(options, Resolved(options.Target), "the disk folder " + options.Target);
  if (!error.empty()) return false;
  return CheckExistingDisk(options, disk, error);
}

// Removes a directory tree, quietly.
void RemoveTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Renames the new floppy image into its place; false with the reason (the new image is gone then).
bool PlaceFloppy(const std::string& floppy, const std::string& imagePath, std::string& error) {
  if (::rename(floppy.c_str(), imagePath.c_str()) == 0) return true;
  error = "cannot rename the new image to " + imagePath + ": " + std::strerror(errno);
  ::unlink(floppy.c_str());
  return false;
}

bool HasFile(const std::vector<SourceFile>& files, const std::string& dosName) {
  return std::any_of(files.begin(), files.end(), [&](const SourceFile& f) { return f.DosName == dosName; });
}

bool NeedsMarker(const std::string& demoName, const std::vector<SourceFile>& demoFiles,
                 const std::vector<SourceFile>& auxFiles) {
  const std::string marker = demoName + ".DFL";
  return !HasFile(demoFiles, marker) && !HasFile(auxFiles, marker);
}

std::string MarkerText(const std::string& demoName) { return "Removal marker of the " + demoName + " demo\r\n"; }

// The space line: the one given, else the bytes the installation takes
// (the demo's files, the marker when it is added, the auxiliary files) in
// megabytes of 1,000,000, rounded up.
std::int64_t SpaceLine(const DiskOptions& options, const std::string& demoName,
                       const std::vector<SourceFile>& demoFiles, const std::vector<SourceFile>& auxFiles) {
  if (options.SpaceMegabytes > 0) return options.SpaceMegabytes;
  std::uint64_t bytes = NeedsMarker(demoName, demoFiles, auxFiles) ? MarkerText(demoName).size() : 0;
  for (const std::vector<SourceFile>* files : {&demoFiles, &auxFiles}) {
    for (const SourceFile& file : *files) bytes += file.Size;
  }
  return std::max<std::int64_t>(1, static_cast<std::int64_t>((bytes + 999999) / 1000000));
}

// Packs a member, shows its line, and counts it.
bool AddMember(const SourceFile& file, const std::string& sourcePath, const DiskOptions& options, const std::string& dir,
               HostBlocks& blocks, std::vector<MemberFile>& members, std::ostream& out,
               std::string& error, const char* note) {
  MemberFile member;
  const std::string packedPath = dir + "/.member-" + std::to_string(members.size());
  if (!PackMember(file, sourcePath, options, packedPath, blocks, member, out, error)) return false;
  out << "  " << std::left << std::setw(13) << HostName(member.Header.Name) << std::right << std::setw(4) << member.Header.Method
      << std::setw(12) << member.Header.ExpandedSize << " -> " << std::setw(10) << member.PackedSize << note << "\n";
  members.push_back(std::move(member));
  return true;
}

// The archive from the members' packed files, which go once they are in.
bool WriteArchive(const DiskOptions& options, const std::vector<MemberFile>& members, std::uint32_t imageSize,
                  const std::string& path, std::string& error) {
  const bool image = options.ImageSize > 0 || !options.ImageFile.empty();
  // Its size first: the installer's file offsets are 32-bit.
  std::uint64_t total = image ? imageSize : 0;
  for (const MemberFile& m : members) {
    total += m.PackedSize + (options.ZipLayout ? ZipLocalHeader(m.Header, m.PackedSize).size()
                                               : ArcMemberHeader(m.Header, m.PackedSize).size());
  }
  std::vector<PackedMember> headers;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> offsets(members.size(), 0);
  for (const MemberFile& m : members) {
    headers.push_back(m.Header);
    sizes.push_back(m.PackedSize);
  }
  total += options.ZipLayout ? ZipDirectory(headers, sizes, offsets, 0).size() : ArcEndMarker().size();
  if (total > kLargestArchive) {
    error = "the archive would have " + std::to_string(total) +
            " bytes; the installer reads archives of at most 4294967295 bytes";
    return false;
  }
  OutputFile archive;
  if (!OpenOutput(archive, path, error)) return false;
  if (image && !WriteImage(options, imageSize, archive, error)) return false;
  std::uint64_t at = image ? imageSize : 0;
  for (std::size_t k = 0; k < members.size(); ++k) {
    const MemberFile& m = members[k];
    offsets[k] = static_cast<std::uint32_t>(at);
    const Bytes header = options.ZipLayout ? ZipLocalHeader(m.Header, m.PackedSize) : ArcMemberHeader(m.Header, m.PackedSize);
    Put(archive, header);
    if (m.PackedSize > 0 && !AppendFile(archive, m.PackedPath, m.PackedSize, error)) return false;
    std::remove(m.PackedPath.c_str());
    at += header.size() + m.PackedSize;
  }
  Put(archive, options.ZipLayout ? ZipDirectory(headers, sizes, offsets, static_cast<std::uint32_t>(at)) : ArcEndMarker());
  return CloseOutput(archive, error);
}

// Writes the disk's contents into `dir`.
bool WriteDisk(const DiskOptions& options, const std::string& demoName, const std::vector<SourceFile>& demoFiles,
               const std::vector<SourceFile>& auxFiles, std::int64_t space, const std::string& dir,
               std::ostream& out, std::string& error) {
  const auto blocks = std::make_unique<HostBlocks>();
  std::vector<MemberFile> members;
  for (const SourceFile& file : demoFiles) {
    if (!AddMember(file, file.HostPath, options, dir, *blocks, members, out, error, "")) return false;
  }
  if (NeedsMarker(demoName, demoFiles, auxFiles)) {
    const std::string text = MarkerText(demoName);
    SourceFile file;
    file.DosName = demoName + ".DFL";
    file.Modified = std::time(nullptr);
    const std::string markerPath = dir + "/.marker";
    if (!WriteWholeFile(markerPath, Bytes(text.begin(), text.end()), error) ||
        !AddMember(file, markerPath, options, dir, *blocks, members, out, error, "  (added removal marker)")) {
      return false;
    }
    std::remove(markerPath.c_str());
  }
  std::uint64_t expandedTotal = 0;
  std::uint64_t packedTotal = 0;
  for (const MemberFile& m : members) {
    expandedTotal += m.Header.ExpandedSize;
    packedTotal += m.PackedSize;
  }

  const bool image = options.ImageSize > 0 || !options.ImageFile.empty();
  std::uint32_t imageSize = 0;
  if (image && !CheckImage(options, imageSize, out, error)) return false;
  const std::string archiveName = demoName + ".exe";
  if (!WriteArchive(options, members, imageSize, dir + "/" + archiveName, error)) return false;

  if (!options.AuxDir.empty()) {
    const std::string auxDir = dir + "/auxf";
    if (::mkdir(auxDir.c_str(), 0755) != 0) {
      error = "cannot make " + auxDir + ": " + std::strerror(errno);
      return false;
    }
    for (const SourceFile& file : auxFiles) {
      // Copied writable: the installer's copier skips read-only files.
      const std::string to = auxDir + "/" + HostName(file.DosName);
      if (!CopyFile(file.HostPath, to, 0644, error) || !SetModified(to, file.Modified, error)) return false;
    }
  }
  for (const char* program : kPrograms) {
    if (!CopyFile(options.ProgramsDir + "/" + program, dir + "/" + program, 0755, error)) return false;
  }

  const std::string description = demoName + ".PAK\r\n" + std::to_string(space) + "\r\n";
  if (!WriteWholeFile(dir + "/zephyr_q.inc", Bytes(description.begin(), description.end()), error)) return false;

  out << archiveName << ": " << (options.ZipLayout ? "ZIP" : "ARC") << " layout";
  if (image) out << " behind an executable image of " << imageSize << " bytes";
  out << ", " << members.size() << " members, " << expandedTotal << " bytes packed into " << packedTotal
      << "; space requirement " << space << " MB\n";
  return true;
}

}  // namespace

std::string DemoNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.size() > 8) return "has more than 8 characters (the installer's directory names hold 8)";
  // The name also names host files (the archive); it keeps to ASCII.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return "holds a character outside ASCII, which the demo name cannot hold";
  }
  const std::string problem = PartProblem(name, 8, "name");
  if (!problem.empty()) return problem;
  if (IsDeviceName(name)) return "is the name of a DOS device";
  return "";
}

std::string DosFileNameProblem(const std::string& name) {
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  std::string problem = PartProblem(base, 8, "name part");
  if (!problem.empty()) return problem;
  if (dot != std::string::npos) {
    const std::string extension = name.substr(dot + 1);
    if (extension.find('.') != std::string::npos) return "has more than one \".\"";
    problem = PartProblem(extension, 3, "extension");
    if (!problem.empty()) return problem;
  }
  if (IsDeviceName(base)) return "is the name of a DOS device";
  return "";
}

Bytes PackWith(std::uint16_t method, const Bytes& data) {
  auto packing = std::make_unique<Packing>();
  StartPacking(*packing, method);
  Bytes packed;
  bool complete = false;
  while (!complete) {
    StartPackingPass(*packing);
    PackBytes(*packing, data.data(), data.size());
    complete = FinishPackingPass(*packing);
    Bytes& out = PackedBytes(*packing);
    packed.insert(packed.end(), out.begin(), out.end());
    out.clear();
  }
  return packed;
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

bool BuildDemoDisk(const DiskOptions& options, std::ostream& out, std::string& error) {
  fs::path target;
  if (!CheckOptions(options, target, error)) return false;
  const std::string demoName = dos_names::UpperAscii(options.DemoName);
  std::vector<SourceFile> demoFiles;
  if (!CollectFiles(options.DemoDir, "demo", demoFiles, error)) return false;
  if (demoFiles.empty()) {
    error = "the demo folder " + options.DemoDir + " holds no files";
    return false;
  }
  std::vector<SourceFile> auxFiles;
  if (!options.AuxDir.empty() && !CollectFiles(options.AuxDir, "auxiliary", auxFiles, error)) return false;
  if (!HasFile(demoFiles, demoName + ".EXE") && !HasFile(demoFiles, demoName + ".COM") &&
      !HasFile(demoFiles, demoName + ".BAT")) {
    out << "warning: the demo files hold no " << demoName << ".EXE, .COM or .BAT, which the launch batch runs\n";
  }
  const std::int64_t space = SpaceLine(options, demoName, demoFiles, auxFiles);
  const std::string spaceProblem = SpaceProblem(space);
  if (!spaceProblem.empty()) {
    error = "the files take " + std::to_string(space) + " MB: " + spaceProblem;
    return false;
  }

  // The disk is made beside the target (or the floppy image) and renamed
  // into place at the end.
  const fs::path parent = target.parent_path();
  std::string work = (parent / ("." + target.filename().string() + ".mkdemodisk-XXXXXX")).string();
  if (::mkdtemp(work.data()) == nullptr) {
    error = "cannot make a directory in " + parent.string() + ": " + std::strerror(errno);
    return false;
  }
  ::chmod(work.c_str(), 0755);
  std::string floppy;  // the new image, beside its place
  if (!WriteDisk(options, demoName, demoFiles, auxFiles, space, work, out, error) ||
      (!options.FloppyImage.empty() &&
       !WriteFloppyImage(work, options.FloppyKilobytes, options.FloppyImage, floppy, error))) {
    RemoveTree(work);
    return false;
  }
  if (options.Target.empty()) {
    RemoveTree(work);
    if (!PlaceFloppy(floppy, options.FloppyImage, error)) return false;
    out << "wrote " << options.FloppyImage << "\n";
    return true;
  }
  std::error_code code;
  std::string old;
  if (fs::exists(fs::symlink_status(target, code))) {  // --force: the old disk goes only once the new one is whole
    old = (parent / ("." + target.filename().string() + ".mkdemodisk-old-XXXXXX")).string();
    if (::mkdtemp(old.data()) == nullptr || ::rename(target.c_str(), (old + "/disk").c_str()) != 0) {
      error = "cannot move the existing " + target.string() + " aside: " + std::strerror(errno);
      RemoveTree(work);
      if (!floppy.empty()) ::unlink(floppy.c_str());
      if (!old.empty()) ::rmdir(old.c_str());
      return false;
    }
  }
  if (::rename(work.c_str(), target.c_str()) != 0) {
    error = "cannot rename the new disk to " + target.string() + ": " + std::strerror(errno);
    RemoveTree(work);
    if (!floppy.empty()) ::unlink(floppy.c_str());
    if (!old.empty()) {
      ::rename((old + "/disk").c_str(), target.c_str());
      ::rmdir(old.c_str());
    }
    return false;
  }
  if (!floppy.empty() && !PlaceFloppy(floppy, options.FloppyImage, error)) {
    RemoveTree(target.string());  // the disk and its image come together, or not at all
    if (!old.empty()) {
      ::rename((old + "/disk").c_str(), target.c_str());
      ::rmdir(old.c_str());
    }
    return false;
  }
  if (!old.empty()) RemoveTree(old);
  out << "wrote " << target.string() << "\n";
  if (!floppy.empty()) out << "wrote " << options.FloppyImage << "\n";
  return true;
}

}  // namespace diskbuilder
