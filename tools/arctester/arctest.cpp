#include "tools/arctester/arctest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <memory>
#include <sstream>

#include "tools/arctester/archive_index.h"
#include "tools/arctester/member_decode.h"

namespace arctester {
namespace {

const char kUsage[] =
    "Usage: arctest list ARCHIVE...\n"
    "       arctest test [--quiet] ARCHIVE...\n"
    "       arctest extract [--overwrite] [--keep-bad] ARCHIVE DIR\n"
    "\n"
    "Reads a demo archive as the installer does: ARC or ZIP member headers,\n"
    "possibly behind an \"MZ\" executable image (such a file is always read in\n"
    "the ARC layout), methods 2, 10 and 11 (ARC) and 101, 106-109 (ZIP).\n"
    "\n"
    "  list     name, method, packed and expanded size, date, time and CRC of\n"
    "           every member, and how the archive ends\n"
    "  test     decodes every member and compares its size and CRC with the\n"
    "           header: OK, FAILED or not supported, then a summary\n"
    "  extract  writes the members into the host directory DIR (made when it\n"
    "           is missing), with the headers' dates and times; names that would\n"
    "           reach outside DIR (absolute, drives, \"..\", separators) are refused\n"
    "\n"
    "  --quiet      test: print only the members that are not OK, and the summary\n"
    "  --overwrite  extract: replace files that exist in DIR (else they are kept\n"
    "               and the member is skipped)\n"
    "  --keep-bad   extract: keep a member that fails its size or CRC check,\n"
    "               under its name (else it is removed and nothing is left of it)\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Exit codes: 0 every member OK and the archive ends cleanly (members that\n"
    "extract skips because their file exists do not count against it); 1 a\n"
    "member failed, is not supported or has a refused name, or the archive is\n"
    "damaged or truncated; 2 a bad command line, or a file or directory that\n"
    "cannot be read or written.\n";

struct Options {
  std::string Command;
  std::vector<std::string> Operands;
  bool Quiet = false;
  bool Overwrite = false;
  bool KeepBad = false;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

std::string Hex(std::uint32_t value, int digits) {
  std::ostringstream text;
  text << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
  return text.str();
}

std::string CrcText(std::uint32_t crc, bool zipLayout) { return Hex(crc, zipLayout ? 8 : 4); }

// A name for the screen: control characters as "?".
std::string Printable(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

std::string LayoutText(const ArchiveIndex& index) {
  std::string text = index.ZipLayout ? "ZIP layout" : "ARC layout";
  if (index.BehindImage) text += ", behind an executable image of " + std::to_string(index.ArchiveStart) + " bytes";
  return text;
}

// Opens and walks an archive; false (reported) when it cannot be read at all.
bool OpenArchive(const std::string& path, FilePointer& file, ArchiveIndex& index, std::ostream& err) {
  file.reset(std::fopen(path.c_str(), "rb"));
  if (!file) {
    err << "arctest: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) == 0 && !S_ISREG(info.st_mode)) {
    err << "arctest: " << path << " is not a file\n";
    return false;
  }
  std::string error;
  if (!ReadArchiveIndex(file.get(), index, error)) {
    err << "arctest: " << path << ": " << error << "\n";
    return false;
  }
  return true;
}

// Why a member cannot be decoded before its bytes are looked at, or empty.
std::string NotSupportedReason(const MemberEntry& member, bool zipLayout) {
  if (!IsAcceptedMethod(member.Header.Method, zipLayout)) {
    std::string reason = "method " + std::to_string(member.Header.Method);
    if (zipLayout) reason += " (ZIP method " + std::to_string(member.ZipMethod) + ")";
    return reason + ", which the installer cannot expand";
  }
  return "";
}

// A note on a member that the installer would treat in a surprising way.
std::string MemberNote(const MemberEntry& member, bool zipLayout) {
  std::string note;
  if (zipLayout && member.ZipMethod != 1 && member.ZipMethod != 6 && IsAcceptedMethod(member.Header.Method, true)) {
    note += "; ZIP method " + std::to_string(member.ZipMethod) + " is numbered " +
            std::to_string(member.Header.Method) + " by the installer's rule and decoded as such";
  }
  if (zipLayout && (member.ZipFlags & 8u) != 0) note += "; its sizes follow the data (flag bit 3), which the installer does not read";
  if (zipLayout && (member.ZipFlags & 1u) != 0) note += "; encrypted (flag bit 0)";
  if (member.Header.Name.size() > kInstallerNameWidth) note += "; the installer cuts its name to 80 characters";
  if (member.NameUnterminated) note += "; its name field has no ending zero byte";
  if (member.Truncated) note += "; its data runs past the end of the file";
  return note;
}

int ListArchive(const std::string& path, std::ostream& out, std::ostream& err) {
  FilePointer file;
  ArchiveIndex index;
  if (!OpenArchive(path, file, index, err)) return kExitUsage;
  out << path << ": " << LayoutText(index) << "\n";
  out << std::left << std::setw(14) << "Name" << std::right << std::setw(7) << "Method" << std::setw(12) << "Packed"
      << std::setw(12) << "Expanded" << "  " << std::left << std::setw(11) << "Date" << std::setw(10) << "Time"
      << "CRC\n";
  std::uint64_t packed = 0;
  std::uint64_t expanded = 0;
  for (const MemberEntry& member : index.Members) {
    const MemberHeader& header = member.Header;
    out << std::left << std::setw(14) << Printable(header.Name) << std::right << std::setw(7) << header.Method
        << std::setw(12) << header.CompressedSize << std::setw(12) << member.ExpandedSize << "  " << std::left
        << std::setw(11) << FormatDosDate(header.Date) << std::setw(10) << FormatDosTime(header.Time)
        << CrcText(header.Crc, index.ZipLayout);
    const std::string reason = NotSupportedReason(member, index.ZipLayout);
    if (!reason.empty()) out << "  (not supported)";
    out << "\n";
    packed += header.CompressedSize;
    expanded += member.ExpandedSize;
  }
  out << index.Members.size() << " members, " << packed << " bytes packed, " << expanded << " bytes expanded; "
      << DescribeEnd(index) << "\n";
  return EndsCleanly(index) ? kExitOk : kExitFailed;
}

// Reads a member's compressed bytes from the archive, in order.
InputSource ArchiveInput(std::FILE* file, const MemberEntry& member) {
  auto position = std::make_shared<std::uint64_t>(member.DataOffset);
  return [file, position](std::uint8_t* bytes, std::size_t count) -> std::size_t {
    if (::fseeko(file, static_cast<off_t>(*position), SEEK_SET) != 0) return 0;
    const std::size_t got = std::fread(bytes, 1, count, file);
    *position += got;
    return got;
  };
}

MemberToDecode ToDecode(const MemberEntry& member, bool zipLayout) {
  MemberToDecode decode;
  decode.Method = member.Header.Method;
  decode.ZipLayout = zipLayout;
  decode.CompressedSize = member.Header.CompressedSize;
  decode.ExpandedSize = member.ExpandedSize;
  decode.Crc = member.Header.Crc;
  return decode;
}

std::string FailureText(const DecodeOutcome& outcome, const MemberEntry& member, bool zipLayout) {
  std::string text = DescribeStatus(outcome.Status);
  if (outcome.Status == DecodeStatus::CrcMismatch || outcome.Status == DecodeStatus::SizeMismatch) {
    text += " (header: " + std::to_string(member.ExpandedSize) + " bytes, CRC " + CrcText(member.Header.Crc, zipLayout) +
            "; decoded: " + std::to_string(outcome.Produced) + " bytes, CRC " + CrcText(outcome.Crc, zipLayout) + ")";
  } else if (outcome.Status == DecodeStatus::Overrun) {
    text += " of " + std::to_string(member.ExpandedSize) + " bytes; stopped there";
  } else if (outcome.Status != DecodeStatus::Ok) {
    text += " (after " + std::to_string(outcome.Produced) + " of " + std::to_string(member.ExpandedSize) + " bytes)";
  }
  return text;
}

struct Tally {
  std::size_t Ok = 0;
  std::size_t Failed = 0;
  std::size_t Unsupported = 0;
  std::size_t Skipped = 0;
};

void PrintSummary(const Tally& tally, std::size_t members, const ArchiveIndex& index, std::ostream& out) {
  out << "Summary: " << tally.Ok << " OK, " << tally.Failed << " failed, " << tally.Unsupported << " not supported";
  if (tally.Skipped > 0) out << ", " << tally.Skipped << " skipped";
  out << ", of " << members << " members; " << DescribeEnd(index) << "\n";
}

int TestArchive(const std::string& path, bool quiet, std::ostream& out, std::ostream& err) {
  FilePointer file;
  ArchiveIndex index;
  if (!OpenArchive(path, file, index, err)) return kExitUsage;
  out << path << ": " << LayoutText(index) << "\n";
  const auto buffers = AllocateExtractionBuffers();
  Tally tally;
  for (const MemberEntry& member : index.Members) {
    const std::string name = Printable(member.Header.Name);
    const std::string note = MemberNote(member, index.ZipLayout);
    const std::string reason = NotSupportedReason(member, index.ZipLayout);
    if (!reason.empty()) {
      ++tally.Unsupported;
      out << std::left << std::setw(14) << name << " not supported: " << reason << note << "\n";
      continue;
    }
    const DecodeOutcome outcome = DecodeMember(
        ToDecode(member, index.ZipLayout), ArchiveInput(file.get(), member),
        [](const std::uint8_t*, std::size_t) { return true; }, *buffers);
    if (outcome.Status == DecodeStatus::Ok) {
      ++tally.Ok;
      if (!quiet) out << std::left << std::setw(14) << name << " OK" << note << "\n";
    } else {
      ++tally.Failed;
      out << std::left << std::setw(14) << name << " FAILED: " << FailureText(outcome, member, index.ZipLayout) << note
          << "\n";
    }
  }
  PrintSummary(tally, index.Members.size(), index, out);
  return (tally.Failed == 0 && tally.Unsupported == 0 && EndsCleanly(index)) ? kExitOk : kExitFailed;
}

// Sets a file's modification time from a DOS date and time, read as local
// time as the installer's file system does; false for a date that names no day.
bool StampTime(int fd, std::uint16_t date, std::uint16_t time) {
  std::tm local{};
  local.tm_year = ((date >> 9) & 0x7F) + 80;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = (time >> 11) & 0x1F;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0 || local.tm_hour > 23 || local.tm_min > 59 ||
      local.tm_sec > 59) {
    return false;
  }
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return false;
  timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::futimens(fd, times) == 0;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool MakeDirectory(const std::string& dir, std::ostream& err) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    err << "arctest: " << dir << " is not a directory\n";
    return false;
  }
  if (::mkdir(dir.c_str(), 0777) != 0) {
    err << "arctest: cannot make the directory " << dir << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

enum class ExtractResult { Ok, Failed, Skipped, CannotWrite };

// Decodes one member into a fresh temporary file in `dir` and, when it is
// right (or --keep-bad), gives it its name; nothing of it is left otherwise.
ExtractResult ExtractMember(std::FILE* archive, const ArchiveIndex& index, const MemberEntry& member,
                            const std::string& dir, const Options& options, ExtractionBuffers& buffers,
                            std::ostream& out) {
  const std::string name = Printable(member.Header.Name);
  const std::string target = dir + "/" + member.Header.Name;
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      out << std::left << std::setw(14) << name << " not extracted: a directory of that name exists\n";
      return ExtractResult::Failed;
    }
    if (!options.Overwrite) {
      out << std::left << std::setw(14) << name << " skipped: the file exists (--overwrite replaces it)\n";
      return ExtractResult::Skipped;
    }
  }
  std::string temporary = dir + "/.arctest-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    out << std::left << std::setw(14) << name << " not extracted: cannot create a file in " << dir << ": "
        << std::strerror(errno) << "\n";
    return ExtractResult::CannotWrite;
  }
  const DecodeOutcome outcome =
      DecodeMember(ToDecode(member, index.ZipLayout), ArchiveInput(archive, member),
                   [fd](const std::uint8_t* bytes, std::size_t count) { return WriteAll(fd, bytes, count); }, buffers);
  const bool good = outcome.Status == DecodeStatus::Ok;
  const bool keep = good || (options.KeepBad && outcome.Status != DecodeStatus::WriteFailed);
  bool stamped = false;
  if (keep) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stamped = StampTime(fd, member.Header.Date, member.Header.Time);
  }
  const bool closed = ::close(fd) == 0;
  if (!keep || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    if (good) {
      out << std::left << std::setw(14) << name << " not extracted: cannot write " << target << ": "
          << std::strerror(error) << "\n";
      return ExtractResult::CannotWrite;
    }
    out << std::left << std::setw(14) << name << " FAILED: " << FailureText(outcome, member, index.ZipLayout)
        << "; removed\n";
    return ExtractResult::Failed;
  }
  if (!good) {
    out << std::left << std::setw(14) << name << " FAILED: " << FailureText(outcome, member, index.ZipLayout)
        << "; kept as " << target << " (--keep-bad)\n";
    return ExtractResult::Failed;
  }
  out << std::left << std::setw(14) << name << " OK" << (stamped ? "" : " (the header's date names no day: time not set)")
      << "\n";
  return ExtractResult::Ok;
}

int ExtractArchive(const std::string& path, const std::string& dir, const Options& options, std::ostream& out,
                   std::ostream& err) {
  FilePointer file;
  ArchiveIndex index;
  if (!OpenArchive(path, file, index, err)) return kExitUsage;
  if (!MakeDirectory(dir, err)) return kExitUsage;
  out << path << ": " << LayoutText(index) << "\n";
  const auto buffers = AllocateExtractionBuffers();
  Tally tally;
  bool cannotWrite = false;
  for (const MemberEntry& member : index.Members) {
    const std::string name = Printable(member.Header.Name);
    const std::string unsafe = UnsafeNameReason(member.Header.Name);
    if (!unsafe.empty()) {
      ++tally.Failed;
      out << std::left << std::setw(14) << name << " refused: its name " << unsafe << "\n";
      continue;
    }
    const std::string reason = NotSupportedReason(member, index.ZipLayout);
    if (!reason.empty()) {
      ++tally.Unsupported;
      out << std::left << std::setw(14) << name << " not supported: " << reason << "\n";
      continue;
    }
    switch (ExtractMember(file.get(), index, member, dir, options, *buffers, out)) {
      case ExtractResult::Ok:
        ++tally.Ok;
        break;
      case ExtractResult::Failed:
        ++tally.Failed;
        break;
      case ExtractResult::Skipped:
        ++tally.Skipped;
        break;
      case ExtractResult::CannotWrite:
        ++tally.Failed;
        cannotWrite = true;
        break;
    }
  }
  PrintSummary(tally, index.Members.size(), index, out);
  if (cannotWrite) return kExitUsage;
  return (tally.Failed == 0 && tally.Unsupported == 0 && EndsCleanly(index)) ? kExitOk : kExitFailed;
}

bool ParseOptions(const std::vector<std::string>& arguments, Options& options, std::ostream& err) {
  bool operandsOnly = false;
  for (const std::string& argument : arguments) {
    if (!operandsOnly && argument == "--") {
      operandsOnly = true;
    } else if (!operandsOnly && argument == "--quiet") {
      options.Quiet = true;
    } else if (!operandsOnly && argument == "--overwrite") {
      options.Overwrite = true;
    } else if (!operandsOnly && argument == "--keep-bad") {
      options.KeepBad = true;
    } else if (!operandsOnly && argument.size() > 1 && argument[0] == '-') {
      err << "arctest: unknown option " << argument << "\n";
      return false;
    } else if (options.Command.empty()) {
      options.Command = argument;
    } else {
      options.Operands.push_back(argument);
    }
  }
  return true;
}

}  // namespace

std::string UnsafeNameReason(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name[0] == '/' || name[0] == '\\') return "is absolute";
  if (name.find(':') != std::string::npos) return "names a drive";
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return "holds a directory separator";
  if (name == "." || name == "..") return "names a directory";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "holds control characters";
  }
  if (name.size() > kInstallerNameWidth) return "is longer than the 80 characters that the installer keeps";
  return "";
}

int RunArctest(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      out << kUsage;
      return kExitOk;
    }
  }
  Options options;
  if (!ParseOptions(arguments, options, err)) {
    err << "Try 'arctest --help'.\n";
    return kExitUsage;
  }
  const bool listOrTest = options.Command == "list" || options.Command == "test";
  if (listOrTest && !options.Operands.empty()) {
    int result = kExitOk;
    for (const std::string& path : options.Operands) {
      const int one = options.Command == "list" ? ListArchive(path, out, err) : TestArchive(path, options.Quiet, out, err);
      if (one > result) result = one;
    }
    return result;
  }
  if (options.Command == "extract" && options.Operands.size() == 2) {
    return ExtractArchive(options.Operands[0], options.Operands[1], options, out, err);
  }
  if (options.Command.empty()) {
    err << "arctest: no command given\n";
  } else if (!listOrTest && options.Command != "extract") {
    err << "arctest: unknown command " << options.Command << "\n";
  } else {
    err << "arctest: " << options.Command << " needs " << (listOrTest ? "an ARCHIVE" : "an ARCHIVE and a DIR") << "\n";
  }
  err << "Try 'arctest --help'.\n";
  return kExitUsage;
}

}  // namespace arctester
