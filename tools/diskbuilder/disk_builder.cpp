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

#include "extraction/checksums.h"
#include "tools/archive_writer.h"
#include "tools/arctester/archive_index.h"
#include "tools/arctester/member_decode.h"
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
const char* const kPrograms[] = {"starter", "deployr"};

// A file of the demo or the auxiliary folder.
struct SourceFile {
  std::string HostPath;
  std::string DosName;  // upper case
  std::uint64_t Size = 0;
  std::time_t Modified = 0;
};

// Characters that DOS takes in a file name besides letters and digits.
bool IsDosNameCharacter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return u < 0x80 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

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
    const std::string problem = DosFileNameProblem(name);
    if (!problem.empty()) {
      error = std::string("the ") + what + " file " + name + " is not an 8.3 DOS name: it " + problem;
      return false;
    }
    const std::string dosName = Upper(name);
    if (byDosName.count(dosName)) {
      error = "the " + std::string(what) + " files " + byDosName[dosName] + " and " + name +
              " have the same DOS name " + dosName;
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
bool DecodesBack(std::uint16_t method, bool zipLayout, const Bytes& packed, const Bytes& data,
                 arctester::ExtractionBuffers& buffers) {
  arctester::MemberToDecode member;
  member.Method = method;
  member.ZipLayout = zipLayout;
  member.CompressedSize = static_cast<std::uint32_t>(packed.size());
  member.ExpandedSize = static_cast<std::uint32_t>(data.size());
  member.Crc = Checksum(data, zipLayout);
  std::size_t read = 0;
  std::size_t compared = 0;
  bool same = true;
  const arctester::DecodeOutcome outcome = arctester::DecodeMember(
      member,
      [&](std::uint8_t* bytes, std::size_t count) {
        const std::size_t n = std::min(count, packed.size() - read);
        std::memcpy(bytes, packed.data() + read, n);
        read += n;
        return n;
      },
      [&](const std::uint8_t* bytes, std::size_t count) {
        same = same && compared + count <= data.size() && std::memcmp(bytes, data.data() + compared, count) == 0;
        compared += count;
        return true;
      },
      buffers);
  return outcome.Status == arctester::DecodeStatus::Ok && same && compared == data.size();
}

std::vector<std::uint16_t> Candidates(const DiskOptions& options) {
  if (options.Method != kBestMethod) return {options.Method};
  if (options.ZipLayout) return {101, 106, 107, 108, 109};  // the ZIP layout has no stored method the installer takes
  return {2, 10, 11};
}

// Packs one member: the given method, or the smallest candidate (the first
// of equal sizes, so stored wins a tie in the ARC layout).
bool PackMember(const SourceFile& file, const Bytes& data, const DiskOptions& options,
                arctester::ExtractionBuffers& buffers, PackedMember& member, std::ostream& out, std::string& error) {
  member.Name = file.DosName;
  member.ExpandedSize = static_cast<std::uint32_t>(data.size());
  member.Crc = Checksum(data, options.ZipLayout);
  PackDosDateTime(file.Modified, member.Date, member.Time);
  bool have = false;
  for (std::uint16_t method : Candidates(options)) {
    Bytes packed = PackWith(method, data);
    if (have && packed.size() >= member.Packed.size()) continue;
    if (options.Verify && !DecodesBack(method, options.ZipLayout, packed, data, buffers)) {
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
  const std::uint32_t size = arctester::ExecutableImageSize(static_cast<std::uint16_t>(file[2] | (file[3] << 8)),
                                                            static_cast<std::uint16_t>(file[4] | (file[5] << 8)));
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

// Everything that can be refused before a byte is packed.
bool CheckOptions(const DiskOptions& options, std::string& error) {
  const std::string nameProblem = DemoNameProblem(options.DemoName);
  if (!nameProblem.empty()) {
    error = "the demo name " + options.DemoName + " " + nameProblem;
    return false;
  }
  if (options.Method != kBestMethod && !MethodFitsLayout(options.Method, options.ZipLayout)) {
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
  if (options.SpaceMegabytes < 0 || options.SpaceMegabytes > 0x7FFFFFFF) {
    error = "the space requirement must be a whole number of megabytes from 1 to 2147483647";
    return false;
  }
  for (const char* program : kPrograms) {
    const std::string path = options.ProgramsDir + "/" + program;
    if (::access(path.c_str(), R_OK) != 0) {
      error = "cannot find the program " + path + " (give the folder of starter and deployr with --programs)";
      return false;
    }
  }
  if (options.Target.empty() && options.FloppyImage.empty()) {
    error = "no disk directory given";
    return false;
  }
  if (!options.FloppyImage.empty() && FloppyKilobytes(std::to_string(options.FloppyKilobytes)) == 0) {
    error = "a floppy image has 360, 720, 1200, 1440 or 2880 KB, not " + std::to_string(options.FloppyKilobytes);
    return false;
  }
  for (const std::string& target : {options.Target, options.FloppyImage}) {
    std::error_code code;
    if (!target.empty() && fs::exists(fs::symlink_status(target, code)) && !options.Force) {
      error = target + " exists (--force replaces it)";
      return false;
    }
  }
  return true;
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

// Writes the disk's contents into `dir`.
bool WriteDisk(const DiskOptions& options, const std::string& demoName, const std::vector<SourceFile>& demoFiles,
               const std::vector<SourceFile>& auxFiles, const std::string& dir, std::ostream& out,
               std::string& error) {
  const auto buffers = arctester::AllocateExtractionBuffers();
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
    if (!PackMember(file, data, options, *buffers, member, out, error)) return false;
    out << "  " << std::left << std::setw(13) << member.Name << std::right << std::setw(4) << member.Method
        << std::setw(12) << data.size() << " -> " << std::setw(10) << member.Packed.size() << "\n";
    expandedTotal += data.size();
    packedTotal += member.Packed.size();
    members.push_back(std::move(member));
  }
  const std::string marker = demoName + ".DFL";
  if (!HasFile(demoFiles, marker) && !HasFile(auxFiles, marker)) {
    const std::string text = "Removal marker of the " + demoName + " demo\r\n";
    SourceFile file;
    file.DosName = marker;
    file.Modified = std::time(nullptr);
    PackedMember member;
    if (!PackMember(file, Bytes(text.begin(), text.end()), options, *buffers, member, out, error)) return false;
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

  std::uint64_t auxTotal = 0;
  if (!options.AuxDir.empty()) {
    const std::string auxDir = dir + "/auxf";
    if (::mkdir(auxDir.c_str(), 0755) != 0) {
      error = "cannot make " + auxDir + ": " + std::strerror(errno);
      return false;
    }
    for (const SourceFile& file : auxFiles) {
      // Copied writable: the installer's copier skips read-only files.
      const std::string to = auxDir + "/" + file.DosName;
      if (!CopyFile(file.HostPath, to, 0644, error) || !SetModified(to, file.Modified, error)) return false;
      auxTotal += file.Size;
    }
  }
  for (const char* program : kPrograms) {
    if (!CopyFile(options.ProgramsDir + "/" + program, dir + "/" + program, 0755, error)) return false;
  }

  std::int64_t space = options.SpaceMegabytes;
  if (space == 0) space = std::max<std::int64_t>(1, static_cast<std::int64_t>((expandedTotal + auxTotal + 999999) / 1000000));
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

bool MethodFitsLayout(std::uint16_t method, bool zipLayout) { return arctester::IsAcceptedMethod(method, zipLayout); }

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
    case 109: {
      const unsigned k = method - 106u;  // bit 0: the 8192-byte dictionary, bit 1: the literal tree
      return implode_encoder::Encode(data, (k & 2u) != 0, (k & 1u) != 0);
    }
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
  if (!CheckOptions(options, error)) return false;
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

  // The disk is made beside the target (or the floppy image) and renamed
  // into place at the end.
  const bool directory = !options.Target.empty();
  fs::path target = fs::absolute(fs::path(directory ? options.Target : options.FloppyImage)).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();  // "disk/" names disk
  const std::string leaf = target.filename().string();
  if (leaf.empty() || leaf == "." || leaf == ".." || target == target.root_path()) {
    error = target.string() + " cannot be the disk directory: give the name of a new directory";
    return false;
  }
  const fs::path parent = target.parent_path();
  std::string work = (parent / ("." + target.filename().string() + ".mkdemodisk-XXXXXX")).string();
  if (::mkdtemp(work.data()) == nullptr) {
    error = "cannot make a directory in " + parent.string() + ": " + std::strerror(errno);
    return false;
  }
  ::chmod(work.c_str(), 0755);
  std::string floppy;  // the new image, beside its place
  if (!WriteDisk(options, demoName, demoFiles, auxFiles, work, out, error) ||
      (!options.FloppyImage.empty() &&
       !WriteFloppyImage(work, options.FloppyKilobytes, options.FloppyImage, floppy, error))) {
    RemoveTree(work);
    return false;
  }
  if (!directory) {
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
