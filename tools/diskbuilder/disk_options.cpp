#include "tools/diskbuilder/disk_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/cp437.h"
#include "platform/dos/dos_names.h"
#include "tools/diskbuilder/floppy_image.h"
#include "tools/encoders/encoders.h"

namespace fs = std::filesystem;

namespace diskbuilder {
namespace {

// Characters that DOS takes in a file name besides letters and digits;
// bytes above 127 are code page 437 characters, which DOS names may hold.
bool IsDosNameCharacter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || u >= 0x80) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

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
    const bool known = name == kDescriptionName || name == archive || name == kLaunchBatchName || name == kInstallBatchName ||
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

}  // namespace

// A code page 437 name in its host form (UTF-8), as the platform stores it.
std::string HostName(const std::string& dosName) { return cp437::Cp437ToUtf8(dosName); }

bool HasFile(const std::vector<SourceFile>& files, const std::string& dosName) {
  return std::any_of(files.begin(), files.end(), [&](const SourceFile& f) { return f.DosName == dosName; });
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

// Everything that can be refused before a byte is packed or written; sets
// `disk` to the disk folder's absolute path.
bool CheckOptions(const DiskOptions& options, fs::path& disk, std::string& error) {
  const std::string nameProblem = DemoNameProblem(options.DemoName);
  if (!nameProblem.empty()) {
    error = "the demo name " + options.DemoName + " " + nameProblem;
    return false;
  }
  if (options.Method != kBestMethod && encoders::FindEncoder(options.Method, options.ZipLayout) == nullptr) {
    error = "method " + std::to_string(options.Method) + " is not one of the " +
            (options.ZipLayout ? "ZIP" : "ARC") + " layout's methods " + encoders::MethodList(options.ZipLayout, " and ");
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
      error = "cannot find the program " + path + " (give the folder of starter, deployr, command and " +
              disk_programs::kOverlayFile + " with --programs)";
      return false;
    }
  }
  if (options.Target.empty() && options.FloppyImage.empty()) {
    error = "no disk directory given";
    return false;
  }
  if (!options.FloppyImage.empty()) {
    if (options.FloppyKilobytes != 0 && FloppyKilobytes(std::to_string(options.FloppyKilobytes)) == 0) {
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

}  // namespace diskbuilder
