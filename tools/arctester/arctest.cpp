/*
 * Lists, tests and extracts the members of archives from one command line, and turns the results
 * into text and an exit code. RunArctest parses the arguments and hands each archive to the
 * function for its command; each of these walks the headers once through OpenArchive into an
 * ArchiveIndex and then works through its members in order. Testing and extraction read the
 * members' data on a second stream and share DecodeArchiveMember, which differs between them only
 * in the sink that takes the bytes. Extraction also needs its directory to exist before the
 * emulated machine starts, since that directory becomes the machine's drive C.
 */
#include "tools/arctester/arctest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>

#include "extraction/member_decoding.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/machine/machine.h"
#include "tools/arctester/archive_index.h"

namespace arctester {
namespace {

const char kUsage[] =
    "Usage: arctest list ARCHIVE...\n"
    "  or:  arctest test [--quiet] ARCHIVE...\n"
    "  or:  arctest extract [--overwrite] [--keep-bad] ARCHIVE DIR\n"
    "\n"
    "Reads a demo archive as the installer does: ARC or ZIP member headers,\n"
    "possibly behind an \"MZ\" executable image (such a file is always read in\n"
    "the ARC layout), methods 2, 10 and 11 (ARC) and 101, 106-109 (ZIP).\n"
    "\n"
    "  list     name (as stored), method, packed and expanded size, date, time\n"
    "           and CRC of every member, and how the archive ends\n"
    "  test     decodes every member and compares its size and CRC with the\n"
    "           header: OK, FAILED or not supported, then a summary\n"
    "  extract  writes the members into the host directory DIR (made, with the\n"
    "           folders above it, when it is missing), with the headers' dates\n"
    "           and times, under the names the installer would create: cut to\n"
    "           8.3, one file per name whatever its case, bytes above 127 as\n"
    "           CP437 in UTF-8; names that the installer cannot create (drives,\n"
    "           directories, \"..\", \"*.*\") are refused\n"
    "\n"
    "  --quiet      test: print only the members that are not OK, and the summary\n"
    "  --overwrite  extract: replace files that exist in DIR (else they are kept\n"
    "               and the member is skipped); a member that fails leaves the\n"
    "               file it would replace as it was, unless --keep-bad\n"
    "  --keep-bad   extract: keep a member that fails its size or CRC check,\n"
    "               under its name (else it is removed and nothing is left of it)\n"
    "  -h, --help   this text\n"
    "  --version    the version (alone on the line)\n"
    "  --           what follows are the command and its operands, even when\n"
    "               they begin with -\n"
    "Options may stand anywhere on the line; one that belongs to another\n"
    "command is accepted and does nothing.\n"
    "\n"
    "Exit codes: 0 every member OK and the archive ends cleanly (members that\n"
    "extract skips because their file exists do not count against it); 1 a\n"
    "member failed, is not supported or has a refused name, the archive is\n"
    "damaged, truncated or no archive at all, or a file or directory cannot be\n"
    "read, made or written; 2 a bad command line.\n";

// What ParseOptions makes of the command line. The flags are stored whichever command is given;
// the command that has a use for one looks at it, the others ignore it.
struct Options {
  std::string Command;
  std::vector<std::string> Operands;
  bool Quiet = false;
  bool Overwrite = false;
  bool KeepBad = false;
};

// unique_ptr calls its deleter only for a pointer that is not null, so fclose needs no check here.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// Pads with zeros to at least `digits` but never cuts a longer value: Hex(0x2B, 4) gives "002B".
// The stream is local, so its hex and fill settings do not leak into the caller's output.
std::string Hex(std::uint32_t value, int digits) {
  std::ostringstream text;
  text << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
  return text.str();
}

// Eight digits for the CRC-32 of the ZIP layout, four for the CRC-16 of the ARC layout.
std::string CrcText(std::uint32_t crc, bool zipLayout) { return Hex(crc, zipLayout ? 8 : 4); }

// A name for the screen: control characters as "?".
std::string Printable(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    // Without the cast, bytes above 127 would be negative where char is signed, fall below 0x20
    // and turn into "?" as well; with it they pass through unchanged.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

// The start of a member's line: its name as stored, in a column of 14.
std::ostream& MemberLine(std::ostream& out, const MemberEntry& member) {
  // The width holds for the name alone, and a name longer than 14 characters is printed whole and
  // pushes the rest of the line along. std::left stays set on the stream, so a caller that wants
  // numbers aligned to the right has to say so after this call.
  return out << std::left << std::setw(14) << Printable(member.StoredName);
}

std::string LayoutText(const ArchiveIndex& index) {
  std::string text = index.ZipLayout ? "ZIP layout" : "ARC layout";
  if (index.BehindImage) text += ", behind an executable image of " + std::to_string(index.ArchiveStart) + " bytes";
  return text;
}

// A second stream on the archive's file, without a buffer, for the
// members' data: read in whole blocks from one position on, each block
// comes in one host read straight into the input block, where the walk's
// buffered stream would take two and copy a part through its buffer.
FilePointer UnbufferedStream(std::FILE* file) {
  // The duplicate gives the new stream a descriptor of its own, so each of the two streams can be
  // closed without closing the other's. Both descriptors still share one file position: reading on
  // one stream moves the other, which works because the header walk is over by now and every
  // member's decoding starts with a seek.
  const int fd = ::dup(::fileno(file));
  if (fd < 0) return nullptr;
  FilePointer stream(::fdopen(fd, "rb"));
  // The stream owns the descriptor only once fdopen has succeeded; until then it has to be closed
  // by hand or it would leak.
  if (!stream) {
    ::close(fd);
    return nullptr;
  }
  // setvbuf has to come before any other operation on the stream.
  std::setvbuf(stream.get(), nullptr, _IONBF, 0);
  return stream;
}

// Opens and walks an archive; false (reported) when it cannot be read at all.
bool OpenArchive(const std::string& path, FilePointer& file, ArchiveIndex& index, std::ostream& err) {
  file.reset(std::fopen(path.c_str(), "rb"));
  if (!file) {
    err << "arctest: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  struct stat info {};
  // Opening a directory for reading can succeed on POSIX systems, so the type is checked on the
  // open file, before the header reader meets it. If fstat itself fails, the walk goes ahead and
  // reports what it finds.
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
  // An empty result is the callers' sign to go on and decode. The method number alone is judged
  // here, in the layout of the archive: method 8 in an ARC archive gives "method 8, which the
  // installer cannot expand". In the ZIP layout the text adds the method as the ZIP header has it,
  // since the installer's number differs from it.
  if (!MethodAccepted(member.Header.Method, zipLayout)) {
    std::string reason = "method " + std::to_string(member.Header.Method);
    if (zipLayout) reason += " (ZIP method " + std::to_string(member.ZipMethod) + ")";
    return reason + ", which the installer cannot expand";
  }
  return "";
}

// A note on a member that the installer would treat in a surprising way.
std::string MemberNote(const ArchiveIndex& index, const MemberEntry& member) {
  // Each remark starts with "; ", so any number of them can be strung together behind a result on
  // the same line. They inform only: neither the verdict nor the tally depends on them.
  const bool zipLayout = index.ZipLayout;
  std::string note;
  const MethodRow* row = FindMethod(member.Header.Method);
  // FindMethod may give no row for a number, hence the null test before the row is used. The
  // remark is for a header whose ZIP method is not the one its row stands for, although both end
  // up under the same installer number.
  if (zipLayout && row != nullptr && row->ZipLayout && member.ZipMethod != row->ZipMethod) {
    note += "; ZIP method " + std::to_string(member.ZipMethod) + " is numbered " +
            std::to_string(member.Header.Method) + " by the installer's rule and decoded as such";
  }
  // Bits 3 and 0 have the masks 8 and 1, so flags of 9 produce both this remark and the next.
  if (zipLayout && (member.ZipFlags & 8u) != 0) note += "; its sizes follow the data (flag bit 3), which the installer does not read";
  if (zipLayout && (member.ZipFlags & 1u) != 0) note += "; encrypted (flag bit 0)";
  // The header's name is what the core kept of the stored one, so a longer stored name means that
  // its end was dropped.
  if (member.StoredName.size() > member.Header.Name.size()) note += "; the installer cuts its name to 80 characters";
  if (member.NameUnterminated) note += "; its name field has no ending zero byte";
  if (DataTruncated(index, member)) note += "; its data runs past the end of the file";
  return note;
}

// Looks at headers only and decodes nothing. The exit code therefore rests on how the walk ended:
// a member marked "(not supported)" does not make the listing fail, and damage inside a member's
// data does not show as such.
int ListArchive(const std::string& path, std::ostream& out, std::ostream& err) {
  FilePointer file;
  ArchiveIndex index;
  if (!OpenArchive(path, file, index, err)) return kExitFailed;
  out << path << ": " << LayoutText(index) << "\n";
  // These widths (14, 7, 12, 12, two blanks, 11, 10) are repeated in the member lines below;
  // change both together or the columns drift apart.
  out << std::left << std::setw(14) << "Name" << std::right << std::setw(7) << "Method" << std::setw(12) << "Packed"
      << std::setw(12) << "Expanded" << "  " << std::left << std::setw(11) << "Date" << std::setw(10) << "Time"
      << "CRC\n";
  // The sums are 64 bits wide because they can outgrow 32 bits even when no single size does: two
  // members of 3,000,000,000 bytes come to 6,000,000,000.
  std::uint64_t packed = 0;
  std::uint64_t expanded = 0;
  for (const MemberEntry& member : index.Members) {
    const MemberHeader& header = member.Header;
    MemberLine(out, member) << std::right << std::setw(7) << header.Method << std::setw(12) << header.CompressedSize
                            << std::setw(12) << member.ExpandedSize << "  " << std::left << std::setw(11)
                            << FormatDosDate(header.Date) << std::setw(10) << FormatDosTime(header.Time)
                            << CrcText(header.Crc, index.ZipLayout);
    if (!NotSupportedReason(member, index.ZipLayout).empty()) out << "  (not supported)";
    out << "\n";
    packed += header.CompressedSize;
    expanded += member.ExpandedSize;
  }
  out << CountText(index.Members.size(), "member") << ", " << CountText(packed, "byte") << " packed, "
      << CountText(expanded, "byte") << " expanded; " << DescribeEnd(index) << "\n";
  return EndsCleanly(index) ? kExitOk : kExitFailed;
}

// What the decoding of a member comes to.
enum class Verdict {
  Ok,            // size and checksum as the header says
  // The checksum differs, whether or not the size does too.
  CrcMismatch,
  SizeMismatch,  // the checksum agrees, the size does not
  Overrun,       // more bytes than the expanded size: stopped there
  Stuck,         // the decoder made no progress with input or room to use
  ShortInput,    // the member's data ended before its compressed size
  WriteFailed,   // the decoded bytes could not be written
};

// Outcome is kept beside the verdict because FailureText quotes its byte count and checksum.
struct Decoded {
  Verdict Result = Verdict::Ok;
  MemberOutcome Outcome;
};

// Decodes a member from the archive's data stream (UnbufferedStream)
// through the core, as the installer's driver does, handing the bytes to
// `sink`: the member's data is read on from its offset, block after block.
Decoded DecodeArchiveMember(std::FILE* data, bool zipLayout, const MemberEntry& member, HostBlocks& blocks,
                            const MemberSink& sink) {
  // The workspace is shared by all members of a run, so it is prepared for this member's method
  // before the decoding starts.
  PrepareMethod(member.Header.Method, blocks.Workspace);
  // A failed seek is not reported here. The input callback then delivers no bytes at all, so that
  // nothing from a wrong place in the file is decoded as this member's data.
  const bool placed = ::fseeko(data, static_cast<off_t>(member.DataOffset), SEEK_SET) == 0;
  Decoded decoded;
  // The call returns when the member has ended one way or another, so the callbacks may hold
  // references to locals. fread gives fewer bytes than asked for at the end of the file and on a
  // read error alike; the decoder cannot tell the two apart.
  decoded.Outcome = DecodeMember(
      {member.Header.Method, member.Header.CompressedSize, member.ExpandedSize, LayoutChecksum(zipLayout)},
      blocks.View(),
      [&](std::uint8_t* block, std::size_t count) { return placed ? std::fread(block, 1, count, data) : 0; },
      sink);
  switch (decoded.Outcome.End) {
    case MemberEnd::PastExpandedSize:
      decoded.Result = Verdict::Overrun;
      break;
    case MemberEnd::NoProgress:
      decoded.Result = Verdict::Stuck;
      break;
    case MemberEnd::InputExhausted:
      decoded.Result = Verdict::ShortInput;
      break;
    case MemberEnd::OutputRefused:
      decoded.Result = Verdict::WriteFailed;
      break;
    case MemberEnd::Finished:
      // Only a decoding that ran to its end is worth comparing with the header. The checksum is
      // compared first: with 100 bytes in the header and 90 decoded, a differing CRC gives
      // CrcMismatch, and SizeMismatch is left for the case where the CRC agrees.
      if (decoded.Outcome.Checksum != member.Header.Crc) {
        decoded.Result = Verdict::CrcMismatch;
      } else if (decoded.Outcome.Written != member.ExpandedSize) {
        decoded.Result = Verdict::SizeMismatch;
      }
      break;
  }
  return decoded;
}

// The sink for testing: true tells the decoder that the bytes were taken. A sink that returns
// false ends the decoding as OutputRefused, which becomes WriteFailed.
bool DiscardBytes(const std::uint8_t*, std::size_t) { return true; }

std::string FailureText(const Decoded& decoded, const MemberEntry& member, bool zipLayout) {
  const std::string ofSize = " of " + CountText(member.ExpandedSize, "byte");
  // For a member of 1000 bytes that stops at 512 this reads " (after 512 of 1000 bytes)". An
  // overrun uses `ofSize` alone, as it stops at the expanded size anyway.
  const std::string after = " (after " + std::to_string(decoded.Outcome.Written) + ofSize + ")";
  switch (decoded.Result) {
    case Verdict::Ok:
      return "OK";
    case Verdict::CrcMismatch:
    case Verdict::SizeMismatch:
      return std::string(decoded.Result == Verdict::CrcMismatch ? "CRC mismatch" : "size mismatch") + " (header: " +
             CountText(member.ExpandedSize, "byte") + ", CRC " + CrcText(member.Header.Crc, zipLayout) +
             "; decoded: " + CountText(decoded.Outcome.Written, "byte") + ", CRC " +
             CrcText(decoded.Outcome.Checksum, zipLayout) + ")";
    case Verdict::Overrun:
      return "decodes to more bytes than its expanded size" + ofSize + "; stopped there";
    case Verdict::Stuck:
      return "the decoder stops making progress" + after;
    case Verdict::ShortInput:
      return "its data ends before its compressed size" + after;
    case Verdict::WriteFailed:
      return "the decoded bytes could not be written" + after;
  }
  return "";
}

// Every member is counted in exactly one of these, so together they add up to the member count in
// the summary. Skipped stays 0 when testing, and the summary then leaves it out.
struct Tally {
  std::size_t Ok = 0;
  std::size_t Failed = 0;
  std::size_t Unsupported = 0;
  std::size_t Skipped = 0;
};

void PrintSummary(const Tally& tally, std::size_t members, const ArchiveIndex& index, std::ostream& out) {
  out << "Summary: " << tally.Ok << " OK, " << tally.Failed << " failed, " << tally.Unsupported << " not supported";
  if (tally.Skipped > 0) out << ", " << tally.Skipped << " skipped";
  out << ", of " << CountText(members, "member") << "; " << DescribeEnd(index) << "\n";
}

int TestArchive(const std::string& path, bool quiet, std::ostream& out, std::ostream& err) {
  FilePointer file;
  ArchiveIndex index;
  if (!OpenArchive(path, file, index, err)) return kExitFailed;
  // Opened after the walk, because the two streams share one file position.
  const FilePointer data = UnbufferedStream(file.get());
  if (!data) {
    err << "arctest: cannot open " << path << " again for its members' data: " << std::strerror(errno) << "\n";
    return kExitFailed;
  }
  out << path << ": " << LayoutText(index) << "\n";
  // One set of blocks, on the heap, serves every member in turn.
  const auto blocks = std::make_unique<HostBlocks>();
  Tally tally;
  for (const MemberEntry& member : index.Members) {
    const std::string note = MemberNote(index, member);
    const std::string reason = NotSupportedReason(member, index.ZipLayout);
    // An unsupported member is never decoded, but it is printed even with --quiet and makes the
    // archive fail.
    if (!reason.empty()) {
      ++tally.Unsupported;
      MemberLine(out, member) << " not supported: " << reason << note << "\n";
      continue;
    }
    const Decoded decoded = DecodeArchiveMember(data.get(), index.ZipLayout, member, *blocks, DiscardBytes);
    if (decoded.Result == Verdict::Ok) {
      ++tally.Ok;
      // --quiet drops the whole line here, so the notes on a member that decodes correctly are not
      // shown either.
      if (!quiet) MemberLine(out, member) << " OK" << note << "\n";
    } else {
      ++tally.Failed;
      MemberLine(out, member) << " FAILED: " << FailureText(decoded, member, index.ZipLayout) << note << "\n";
    }
  }
  PrintSummary(tally, index.Members.size(), index, out);
  return (tally.Failed == 0 && tally.Unsupported == 0 && EndsCleanly(index)) ? kExitOk : kExitFailed;
}

// Makes the directory and every missing folder above it; an existing part
// that is not a directory is refused, and nothing is made below it.
bool MakeDirectories(const std::string& dir, std::ostream& err) {
  // Grows the path one element at a time: "a/b/c" is checked as "a", then "a/b", then "a/b/c".
  // Folders made before a failure are left in place.
  std::filesystem::path part;
  for (const std::filesystem::path& element : std::filesystem::path(dir)) {
    part /= element;
    if (element.empty()) continue;  // the end of a path given with a trailing "/"
    struct stat info {};
    // stat follows symbolic links, so a link to a directory counts as a directory. Whatever makes
    // stat fail, mkdir is tried next and its error is the one reported.
    if (::stat(part.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      err << "arctest: " << part.string() << " is not a directory\n";
      return false;
    }
    if (::mkdir(part.c_str(), 0777) != 0) {
      err << "arctest: cannot make the directory " << part.string() << ": " << std::strerror(errno) << "\n";
      return false;
    }
  }
  return true;
}

// The extraction directory as drive C of an emulated machine, its root the
// current directory: members are created there through the machine's DOS
// services, and so under exactly the names, and with the dates and times,
// that the installer's walk gives them. DOS paths never leave their drive.
struct ExtractionDrive {
  // `dir` must exist already: canonical throws for a path that does not. Drives count from A = 0,
  // so index 2 is C. Selecting the drive and its root lets the members' bare names be used as they
  // are.
  explicit ExtractionDrive(const std::string& dir) {
    machine::MachineConfig config;
    config.Drives[2].Mapped = true;
    config.Drives[2].HostDir = std::filesystem::canonical(dir).string();
    char program[] = "arctest";
    char* argv[] = {program, nullptr};
    machine::StartMachine(config, 1, argv);
    dos::SelectDrive(2);
    dos::ChangeDirectory("C:\\");
  }
  ~ExtractionDrive() { machine::StopMachine(); }
  // A copy would stop the machine a second time.
  ExtractionDrive(const ExtractionDrive&) = delete;
  ExtractionDrive& operator=(const ExtractionDrive&) = delete;
};

// Asks through DOS rather than the host, so a name is matched as DOS sees it, after any cutting
// and whatever its case. "Exists" means that the file can be opened for reading.
bool DosFileExists(std::string_view name) {
  dos::File file;
  if (dos::OpenFile(name, dos::Access::Read, file) != dos::kOk) return false;
  dos::CloseFile(file);
  return true;
}

// Creates a file under a name in the extraction drive's root that nothing
// has yet, for a member's bytes until they have passed their checks.
bool CreateScratchFile(std::string& name, dos::File& file) {
  for (int number = 0; number < 1000; ++number) {
    name = "ARCTEST" + std::to_string(number) + ".$$$";
    // The existence test comes first because creating a file over an existing one would lose its
    // contents. On success the caller holds an open file and its name, and has to close it and
    // then delete it or move it into place.
    if (!DosFileExists(name) && dos::CreateFile(name, file) == dos::kOk) return true;
  }
  return false;
}

// " (as NAME)" when DOS cuts the name, e.g. to 8.3.
std::string CutNameNote(const MemberEntry& member) {
  std::string cut;
  // The comparison is with the name as stored, so a cut made earlier, at 80 characters, is shown
  // too. A name that DOS cannot normalise gets no note.
  if (!dos_names::NormaliseName(member.Header.Name.View(), false, cut) || cut == member.StoredName) return "";
  return " (as " + Printable(cut) + ")";
}

// Members of unsupported methods are sorted out by ExtractArchive beforehand, so they need no
// value here.
enum class ExtractResult { Ok, Failed, Skipped };

// Decodes one member into its file in the extraction drive's root, named as
// the installer names it; a member that fails is removed (unless
// --keep-bad). An existing file is replaced only by a member that passes its
// checks (unless --keep-bad): the bytes go to a scratch file first, which
// then takes the file's place, so the member is decoded once and the old
// file stays as it was whatever goes wrong, a full disk included.
ExtractResult ExtractMember(std::FILE* data, const ArchiveIndex& index, const MemberEntry& member,
                            const Options& options, HostBlocks& blocks, std::ostream& out) {
  const MemberName& name = member.Header.Name;
  // Tested before DOS is asked to open or create anything under the name. A refused name counts as
  // a failure.
  if (!SafeMemberName(name)) {
    MemberLine(out, member) << " refused: the installer creates no file whose name holds a drive or a directory, "
                               "or is \".\" or \"..\"\n";
    return ExtractResult::Failed;
  }
  // The file may also come from an earlier member of the same archive whose name DOS cuts to the
  // same one. The later member is then skipped, or replaces the earlier one with --overwrite.
  const bool exists = DosFileExists(name);
  if (exists && !options.Overwrite) {
    MemberLine(out, member) << " skipped: the file exists (--overwrite replaces it)\n";
    return ExtractResult::Skipped;
  }
  // With --overwrite alone an existing file is replaced by way of a scratch file. With --keep-bad
  // as well the member is written straight over it, since the result would be kept even if it
  // fails.
  const bool replacing = exists && !options.KeepBad;
  std::string scratch;
  dos::File file;
  if (replacing) {
    if (!CreateScratchFile(scratch, file)) {
      MemberLine(out, member) << " FAILED: no scratch file for its bytes could be made; the existing file is kept\n";
      return ExtractResult::Failed;
    }
  } else if (const int error = dos::CreateFile(name, file); error != dos::kOk) {
    MemberLine(out, member) << " refused: DOS cannot create a file of that name (error " << error << ")\n";
    return ExtractResult::Failed;
  }
  const Decoded decoded =
      DecodeArchiveMember(data, index.ZipLayout, member, blocks, [&file](const std::uint8_t* bytes, std::size_t count) {
        // DOS reports a full disk as a successful write of fewer bytes than asked for, so the
        // count has to be checked besides the error code.
        std::uint32_t written = 0;
        return dos::WriteFile(file, bytes, static_cast<std::uint32_t>(count), written) == dos::kOk && written == count;
      });
  const bool good = decoded.Result == Verdict::Ok;
  // --keep-bad covers wrong data, not a failed write: a file that is incomplete because the disk
  // filled up is removed in any case. When replacing, --keep-bad is off, so `keep` equals `good`
  // there.
  const bool keep = good || (options.KeepBad && decoded.Result != Verdict::WriteFailed);
  // Done after the last write, which would otherwise change the time again, and before the close,
  // because it works on the open file. A failure here costs the member only a note.
  const bool stamped = keep && dos::SetFileDateTime(file, member.Header.Date, member.Header.Time) == dos::kOk;
  // Closed whatever the verdict, since the file is deleted or moved below. A failed close counts
  // against the member even when every write succeeded.
  const bool closed = dos::CloseFile(file) == dos::kOk;
  if (replacing) {
    // Up to this point only the scratch file has been touched, so deleting it is all the clean-up
    // needed.
    if (!closed || !good) {
      dos::DeleteFile(scratch);
      const std::string why = closed ? FailureText(decoded, member, index.ZipLayout) : "the file could not be closed";
      MemberLine(out, member) << " FAILED: " << why << "; the existing file is kept\n";
      return ExtractResult::Failed;
    }
    // The existing file gives way only now, when the member has passed its checks and its bytes
    // are closed on the disk.
    if (const int error = dos::ReplaceFile(scratch, name); error != dos::kOk) {
      dos::DeleteFile(scratch);
      MemberLine(out, member) << " refused: DOS cannot create a file of that name (error " << error << ")\n";
      return ExtractResult::Failed;
    }
  } else if (!closed || !keep) {
    dos::DeleteFile(name);
    // The decoding failure is named first here; the close is blamed only when the member would
    // otherwise have been kept.
    const std::string why = keep ? "the file could not be closed" : FailureText(decoded, member, index.ZipLayout);
    MemberLine(out, member) << " FAILED: " << why << "; removed\n";
    return ExtractResult::Failed;
  }
  const std::string notes = CutNameNote(member) + (stamped ? "" : " (its date and time could not be set)");
  // Reached with a bad member only under --keep-bad, as the branches above have returned for all
  // others. The file stays, but the member still counts as failed and the exit code says so.
  if (!good) {
    MemberLine(out, member) << " FAILED: " << FailureText(decoded, member, index.ZipLayout) << "; kept" << notes
                            << " (--keep-bad)\n";
    return ExtractResult::Failed;
  }
  MemberLine(out, member) << " OK" << notes << "\n";
  return ExtractResult::Ok;
}

int ExtractArchive(const std::string& path, const std::string& dir, const Options& options, std::ostream& out,
                   std::ostream& err) {
  FilePointer file;
  ArchiveIndex index;
  if (!OpenArchive(path, file, index, err)) return kExitFailed;
  const FilePointer data = UnbufferedStream(file.get());
  if (!data) {
    err << "arctest: cannot open " << path << " again for its members' data: " << std::strerror(errno) << "\n";
    return kExitFailed;
  }
  // Comes after the archive has been opened and walked, so an unreadable archive leaves no new
  // directories behind, and before the drive, which needs the directory.
  if (!MakeDirectories(dir, err)) return kExitFailed;
  out << path << ": " << LayoutText(index) << "\n";
  // Lives until the function returns and stops the machine on the way out. The archive itself is
  // read through host streams and need not lie on the emulated drive.
  const ExtractionDrive drive(dir);
  const auto blocks = std::make_unique<HostBlocks>();
  Tally tally;
  for (const MemberEntry& member : index.Members) {
    const std::string reason = NotSupportedReason(member, index.ZipLayout);
    if (!reason.empty()) {
      ++tally.Unsupported;
      MemberLine(out, member) << " not supported: " << reason << "\n";
      continue;
    }
    switch (ExtractMember(data.get(), index, member, options, *blocks, out)) {
      case ExtractResult::Ok:
        ++tally.Ok;
        break;
      case ExtractResult::Failed:
        ++tally.Failed;
        break;
      case ExtractResult::Skipped:
        ++tally.Skipped;
        break;
    }
  }
  PrintSummary(tally, index.Members.size(), index, out);
  // Skipped members are left out of the test on purpose: an archive whose files all exist already
  // still gives 0 if it ends cleanly.
  return (tally.Failed == 0 && tally.Unsupported == 0 && EndsCleanly(index)) ? kExitOk : kExitFailed;
}

bool ParseOptions(const std::vector<std::string>& arguments, Options& options, std::ostream& err) {
  // Set by the first "--"; a second one is then an ordinary word. "extract -- -a.arc out" gives
  // the command "extract" and the operands "-a.arc" and "out".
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
      // A single "-" is too short for this branch and is taken as a command or operand.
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

int RunArctest(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // Help is looked for before anything is parsed, so it wins over an unknown option or a missing
  // command elsewhere on the line. After "--" the same words are operands.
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
      // Keeps the highest code and goes on with the remaining archives: results of 0, 1 and 0 give
      // 1.
      if (one > result) result = one;
    }
    return result;
  }
  if (options.Command == "extract" && options.Operands.size() == 2) {
    return ExtractArchive(options.Operands[0], options.Operands[1], options, out, err);
  }
  // Only bad command lines get this far: no command, an unknown one, or a known one with the wrong
  // number of operands, told apart in that order.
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
