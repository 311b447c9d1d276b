#include "tools/diskbuilder/disk_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <memory>
#include <span>

#include "extraction/checksums.h"
#include "platform/cp437.h"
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

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The base names that DOS keeps for its devices, in any directory.
bool IsDeviceName(const std::string& base) {
  static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",  "COM4",
                                         "LPT1", "LPT2", "LPT3", "LPT4", "CLOCK$"};
  const std::string upper = Upper(base);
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

bool ReadWholeFile(const std::string& path, Bytes& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const Bytes& bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    error = "cannot write " + path + ": " + std::strerror(errno);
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
    const std::string dosName = Upper(cp437Name);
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

std::uint32_t Checksum(const Bytes& data, bool zipLayout) {
  return zipLayout ? Crc32Zip(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu : Crc16Arc(0, data.data(), data.size());
}

// Decodes a packed member as the installer would and compares it with the data.
bool DecodesBack(std::uint16_t method, bool zipLayout, const Bytes& packed, const Bytes& data, HostBlocks& blocks) {
  std::size_t compared = 0;
  PrepareMethod(method, blocks.Workspace);
  const MemberOutcome outcome = DecodeMember(
      {method, static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(data.size()),
       LayoutChecksum(zipLayout)},
      blocks.View(), MemorySource(packed.data(), packed.size()),
      [&](const std::uint8_t* bytes, std::size_t count) {
        if (count > 0 && std::memcmp(bytes, data.data() + compared, count) != 0) return false;
        compared += count;
        return true;
      });
  return outcome.End == MemberEnd::Finished && compared == data.size() && outcome.Checksum == Checksum(data, zipLayout);
}

// The given method, or every method of the layout (the ZIP layout has no
// stored method that the installer takes).
std::vector<std::uint16_t> Candidates(const DiskOptions& options) {
  if (options.Method != kBestMethod) return {options.Method};
  const std::span<const std::uint16_t> methods = LayoutMethods(options.ZipLayout);
  return {methods.begin(), methods.end()};
}

// Packs one member: the given method, or the smallest candidate (the first
// of equal sizes, so stored wins a tie in the ARC layout).
bool PackMember(const SourceFile& file, const Bytes& data, const DiskOptions& options,
                HostBlocks& blocks, PackedMember& member, std::ostream& out, std::string& error) {
  member.Name = file.DosName;
  member.ExpandedSize = static_cast<std::uint32_t>(data.size());
  member.Crc = Checksum(data, options.ZipLayout);
  PackDosDateTime(file.Modified, member.Date, member.Time);
  bool have = false;
  for (std::uint16_t method : Candidates(options)) {
    Bytes packed = PackWith(method, data);
    if (have && packed.size() >= member.Packed.size()) continue;
    if (options.Verify && !DecodesBack(method, options.ZipLayout, packed, data, blocks)) {
      if (options.Method != kBestMethod) {
        error = "the method " + std::to_string(method) + " stream of " + file.DosName +
                " does not decode back to the file; the disk is not written";
        return false;
      }
      out << "warning: the method " << method << " stream of " << file.DosName
          << " does not decode back to the file; another method is used\n";
      continue;
    }
    if (packed.size() > kLargestMember) continue;
    member.Method = method;
    member.Packed = std::move(packed);
    have = true;
  }
  if (!have) {
    error = "no method packs " + file.DosName + " into a member that the installer can expand";
    return false;
  }
  return true;
}

// The executable image in front of the archive: a plain one of the given
// size, or the image part of an executable file (its header's size).
bool ImageBytes(const DiskOptions& options, Bytes& image, std::ostream& out, std::string& error) {
  if (options.ImageFile.empty()) {
    image = BehindExecutableImage({}, options.ImageSize);
    return true;
  }
  Bytes file;
  if (!ReadWholeFile(options.ImageFile, file, error)) return false;
  if (file.size() < 28 || file[0] != 'M' || file[1] != 'Z') {
    error = options.ImageFile + " is not a DOS executable (no \"MZ\" header)";
    return false;
  }
  const std::uint32_t size = ExecutableImageSize(file.data());
  if (size < 28 || size > file.size()) {
    error = options.ImageFile + ": its header gives an image of " + std::to_string(size) + " bytes, but the file has " +
            std::to_string(file.size());
    return false;
  }
  if (size < file.size()) {
    out << "note: " << options.ImageFile << " has " << file.size() - size
        << " bytes after its image; they are left out, since the archive begins where the image ends\n";
  }
  image.assign(file.begin(), file.begin() + size);
  return true;
}

bool CopyFile(const std::string& from, const std::string& to, mode_t mode, std::string& error) {
  Bytes bytes;
  if (!ReadWholeFile(from, bytes, error) || !WriteWholeFile(to, bytes, error)) return false;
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

// Writes the disk's contents into `dir`.
bool WriteDisk(const DiskOptions& options, const std::string& demoName, const std::vector<SourceFile>& demoFiles,
               const std::vector<SourceFile>& auxFiles, std::int64_t space, const std::string& dir,
               std::ostream& out, std::string& error) {
  const auto blocks = std::make_unique<HostBlocks>();
  std::vector<PackedMember> members;
  std::uint64_t expandedTotal = 0;
  std::uint64_t packedTotal = 0;
  for (const SourceFile& file : demoFiles) {
    Bytes data;
    if (!ReadWholeFile(file.HostPath, data, error)) return false;
    if (data.size() > kLargestMember) {
      error = file.HostPath + " grew beyond 4 GB while it was read";
      return false;
    }
    PackedMember member;
    if (!PackMember(file, data, options, *blocks, member, out, error)) return false;
    out << "  " << std::left << std::setw(13) << HostName(member.Name) << std::right << std::setw(4) << member.Method
        << std::setw(12) << data.size() << " -> " << std::setw(10) << member.Packed.size() << "\n";
    expandedTotal += data.size();
    packedTotal += member.Packed.size();
    members.push_back(std::move(member));
  }
  if (NeedsMarker(demoName, demoFiles, auxFiles)) {
    const std::string text = MarkerText(demoName);
    SourceFile file;
    file.DosName = demoName + ".DFL";
    file.Modified = std::time(nullptr);
    PackedMember member;
    if (!PackMember(file, Bytes(text.begin(), text.end()), options, *blocks, member, out, error)) return false;
    out << "  " << std::left << std::setw(13) << member.Name << std::right << std::setw(4) << member.Method
        << std::setw(12) << text.size() << " -> " << std::setw(10) << member.Packed.size() << "  (added removal marker)\n";
    expandedTotal += text.size();
    packedTotal += member.Packed.size();
    members.push_back(std::move(member));
  }

  Bytes archive = options.ZipLayout ? WriteZipArchive(members) : WriteArcArchive(members);
  const bool image = options.ImageSize > 0 || !options.ImageFile.empty();
  std::size_t imageSize = 0;
  if (image) {
    Bytes front;
    if (!ImageBytes(options, front, out, error)) return false;
    imageSize = front.size();
    front.insert(front.end(), archive.begin(), archive.end());
    archive = std::move(front);
  }
  if (archive.size() > kLargestArchive) {
    error = "the archive would have " + std::to_string(archive.size()) +
            " bytes; the installer reads archives of at most 4294967295 bytes";
    return false;
  }
  const std::string archiveName = demoName + ".exe";
  if (!WriteWholeFile(dir + "/" + archiveName, archive, error)) return false;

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
  switch (method) {
    case 10:
      return method10_encoder::Encode(data);
    case 11:
      return method11_encoder::Encode(data);
    case 101:
      return method101_encoder::Encode(data);
    case 106:
    case 107:
    case 108:
    case 109:
      return implode_encoder::Encode(data, ImplodeLiteralTree(method), ImplodeLargeDictionary(method));
    default:
      return data;
  }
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
  const std::string demoName = Upper(options.DemoName);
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
