// The disk writer: the members packed (disk_packing.h), the archive put
// together from their files behind its executable image, the auxiliary
// folder, the programs, the description file and INSTALL.BAT; all in a work
// directory beside the target, which is renamed into place at the end (and
// the floppy image made from it), so that a failure leaves nothing.
#include "tools/diskbuilder/disk_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>

#include "extraction/member_headers.h"
#include "platform/dos/dos_names.h"
#include "tools/archive_writer.h"
#include "tools/diskbuilder/disk_files.h"
#include "tools/diskbuilder/disk_options.h"
#include "tools/diskbuilder/disk_packing.h"
#include "tools/diskbuilder/floppy_image.h"

namespace fs = std::filesystem;

namespace diskbuilder {
namespace {

constexpr std::uint64_t kLargestArchive = 0xFFFFFFFFu;  // the installer's file offsets are 32-bit

// The executable image in front of the archive: a plain one of the given
// size, or the image part of an executable file (its header's size). Sets
// `imageSize`; the image is written by WriteImage.
bool CheckImage(const DiskOptions& options, std::uint32_t& imageSize, std::ostream& out, std::string& error) {
  // An image file takes precedence over a plain size. CheckOptions has refused sizes from 1 to 27
  // by now, so WriteImage can subtract the header's size without wrapping below zero.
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
  // A file shorter than the header leaves gcount below the array's size; the zeros left in the
  // array must not be read as header fields, so such a file is refused below.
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
  // A size below the header's own cannot be an image, and one above the file's length would have
  // WriteImage copy bytes that are not there. A size equal to the file's length is the usual case
  // and passes without a note.
  if (size < kImageHeaderSize || size > fileSize) {
    error = options.ImageFile + ": its header gives an image of " + std::to_string(size) + " bytes, but the file has " +
            std::to_string(fileSize);
    return false;
  }
  // With a header that gives 9,000 bytes in a file of 10,000, the note speaks of 1,000 bytes and
  // the archive's first member starts at offset 9,000.
  if (size < fileSize) {
    out << "note: " << options.ImageFile << " has " << fileSize - size
        << " bytes after its image; they are left out, since the archive begins where the image ends\n";
  }
  imageSize = size;
  return true;
}

// Writes exactly `imageSize` bytes, since WriteArchive counts its member offsets from there. Put
// reports nothing, so a failed write of the plain image shows only when WriteArchive closes the
// file.
bool WriteImage(const DiskOptions& options, std::uint32_t imageSize, OutputFile& archive, std::string& error) {
  if (!options.ImageFile.empty()) return AppendFile(archive, options.ImageFile, imageSize, error);
  Put(archive, ExecutableImageHeader(imageSize));
  const Bytes zeros(kBlock, 0);
  // The rest of a plain image is zeros, written from one reused block. With 2,500,000 bytes left,
  // the loop puts two blocks of 1,048,576 and a last one of 402,848; an image that is only its
  // header skips the loop.
  for (std::uint64_t left = imageSize - kImageHeaderSize; left > 0;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    Put(archive, zeros.data(), take);
    left -= take;
  }
  return true;
}

// Renames the new floppy image into its place; false with the reason (the new image is gone then).
bool PlaceFloppy(const std::string& floppy, const std::string& imagePath, std::string& error) {
  // The new image lies beside its place, so this is a rename within one directory, which also
  // replaces an existing image in a single step.
  if (::rename(floppy.c_str(), imagePath.c_str()) == 0) return true;
  // The message is made before the unlink, which could change errno.
  error = "cannot rename the new image to " + imagePath + ": " + std::strerror(errno);
  ::unlink(floppy.c_str());
  return false;
}

// The marker is added only when neither folder brings its own. `demoName` must be in upper case,
// because HasFile compares exactly with DOS names that CollectFiles has put in upper case.
bool NeedsMarker(const std::string& demoName, const std::vector<SourceFile>& demoFiles,
                 const std::vector<SourceFile>& auxFiles) {
  const std::string marker = demoName + ".DFL";
  return !HasFile(demoFiles, marker) && !HasFile(auxFiles, marker);
}

// SpaceLine counts this text's length and WriteDisk writes the same text, so both must take it
// from here. It has 29 bytes plus the name: 33 for a demo named DEMO.
std::string MarkerText(const std::string& demoName) { return "Removal marker of the " + demoName + " demo\r\n"; }

// The space line: the one given, else the bytes the installation takes
// (the demo's files, the marker when it is added, the auxiliary files) in
// megabytes of 1,000,000, rounded up.
std::int64_t SpaceLine(const DiskOptions& options, const std::string& demoName,
                       const std::vector<SourceFile>& demoFiles, const std::vector<SourceFile>& auxFiles) {
  // Zero means that no requirement was given; CheckOptions has already refused negative ones.
  if (options.SpaceMegabytes > 0) return options.SpaceMegabytes;
  std::uint64_t bytes = NeedsMarker(demoName, demoFiles, auxFiles) ? MarkerText(demoName).size() : 0;
  for (const std::vector<SourceFile>* files : {&demoFiles, &auxFiles}) {
    for (const SourceFile& file : *files) bytes += file.Size;
  }
  // Adding 999,999 before the division rounds up: 2,000,000 bytes give 2 and 2,000,001 give 3.
  // Files that are all empty would give 0, which is raised to 1, the least that a requirement may
  // be.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>((bytes + 999999) / 1000000));
}

// Packs a member, shows its line, and counts it.
bool AddMember(const SourceFile& file, const std::string& sourcePath, const DiskOptions& options, const std::string& dir,
               HostBlocks& blocks, std::vector<MemberFile>& members, std::ostream& out,
               std::string& error, const char* note) {
  MemberFile member;
  // The count of members so far makes the name unique, as a member is pushed only after it is
  // packed. PackMember adds the method's number to this path for its candidates and renames the
  // one it keeps to the path itself.
  const std::string packedPath = dir + "/.member-" + std::to_string(members.size());
  if (!PackMember(file, sourcePath, options, packedPath, blocks, member, out, error)) return false;
  // The name is turned from code page 437 into UTF-8 for the terminal. The width of 13 holds the
  // longest 8.3 name, 12 characters, and a space; setw counts bytes, so a name with characters
  // above 127 gets less padding.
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
  // The headers are built here only to be measured, and built again when they are written. The sum
  // is kept in 64 bits so that it can pass the 32-bit limit and be refused instead of wrapping.
  for (const MemberFile& m : members) {
    total += m.PackedSize + (options.ZipLayout ? ZipLocalHeader(m.Header, m.PackedSize).size()
                                               : ArcMemberHeader(m.Header, m.PackedSize).size());
  }
  std::vector<PackedMember> headers;
  std::vector<std::uint32_t> sizes;
  // The directory can be measured while the offsets are still zero, because its offset fields have
  // a fixed width. The real offsets are filled in as the members are written.
  std::vector<std::uint32_t> offsets(members.size(), 0);
  for (const MemberFile& m : members) {
    headers.push_back(m.Header);
    sizes.push_back(m.PackedSize);
  }
  total += options.ZipLayout ? ZipDirectory(headers, sizes, offsets, 0).size() : ArcEndMarker().size();
  // This check comes before the output is opened, and it is what lets the offsets below be cast to
  // 32 bits without loss.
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
    // The offset is that of the member's header, not of its data, so it is taken before `at`
    // moves. In a ZIP archive, a first member with a 38-byte header and 500 packed bytes puts the
    // second at 538.
    offsets[k] = static_cast<std::uint32_t>(at);
    const Bytes header = options.ZipLayout ? ZipLocalHeader(m.Header, m.PackedSize) : ArcMemberHeader(m.Header, m.PackedSize);
    Put(archive, header);
    if (m.PackedSize > 0 && !AppendFile(archive, m.PackedPath, m.PackedSize, error)) return false;
    // Removing each packed file at once keeps the work directory from holding the whole archive
    // twice. None may stay in any case: the directory becomes the disk, and NotABuiltDisk would
    // later refuse a disk with such a file in it.
    std::remove(m.PackedPath.c_str());
    at += header.size() + m.PackedSize;
  }
  // `at` now stands just behind the last member, where the ZIP directory begins. The ARC layout
  // needs no offsets and ends with its marker.
  Put(archive, options.ZipLayout ? ZipDirectory(headers, sizes, offsets, static_cast<std::uint32_t>(at)) : ArcEndMarker());
  // The Put calls above return nothing, so their write errors come out here.
  return CloseOutput(archive, error);
}

// Writes the disk's contents into `dir`.
bool WriteDisk(const DiskOptions& options, const std::string& demoName, const std::vector<SourceFile>& demoFiles,
               const std::vector<SourceFile>& auxFiles, std::int64_t space, const std::string& dir,
               std::ostream& out, std::string& error) {
  const auto blocks = std::make_unique<HostBlocks>();
  std::vector<MemberFile> members;
  // CollectFiles sorted the files by DOS name, and the members keep that order, with an added
  // marker last.
  for (const SourceFile& file : demoFiles) {
    if (!AddMember(file, file.HostPath, options, dir, *blocks, members, out, error, "")) return false;
  }
  if (NeedsMarker(demoName, demoFiles, auxFiles)) {
    const std::string text = MarkerText(demoName);
    // HostPath and Size stay unset: PackMember reads the path it is given and takes the size and
    // checksum from the bytes themselves.
    SourceFile file;
    file.DosName = demoName + ".DFL";
    file.Modified = std::time(nullptr);
    const std::string markerPath = dir + "/.marker";
    if (!WriteWholeFile(markerPath, Bytes(text.begin(), text.end()), error) ||
        !AddMember(file, markerPath, options, dir, *blocks, members, out, error, "  (added removal marker)")) {
      return false;
    }
    // The marker belongs in the archive only, so its source must not stay in the directory that
    // becomes the disk.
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
  // NotABuiltDisk finds the archive by taking the description's first line up to its last dot and
  // adding ".exe", with an exact comparison. For DEMO that is DEMO.exe, so the case of both parts
  // matters to a later --force.
  const std::string archiveName = demoName + ".exe";
  if (!WriteArchive(options, members, imageSize, dir + "/" + archiveName, error)) return false;

  if (!options.AuxDir.empty()) {
    // Must be the name in kAuxName, the only subdirectory that NotABuiltDisk accepts.
    const std::string auxDir = dir + "/auxf";
    if (::mkdir(auxDir.c_str(), 0755) != 0) {
      error = "cannot make " + auxDir + ": " + std::strerror(errno);
      return false;
    }
    for (const SourceFile& file : auxFiles) {
      // Copied writable: the installer's copier skips read-only files.
      const std::string to = auxDir + "/" + HostName(file.DosName);
      // The time is set after the copy, since writing the file would change it again.
      if (!CopyFile(file.HostPath, to, 0644, error) || !SetModified(to, file.Modified, error)) return false;
    }
  }
  for (const char* program : kPrograms) {
    if (!CopyFile(options.ProgramsDir + "/" + program, dir + "/" + program, 0755, error)) return false;
  }

  // For DEMO and 3 MB the lines are DEMO.PAK and 3, each ended by CR LF. The first line is also
  // what NotABuiltDisk reads to recognize the disk.
  const std::string description = demoName + ".PAK\r\n" + std::to_string(space) + "\r\n";
  if (!WriteWholeFile(dir + "/zephyr_q.inc", Bytes(description.begin(), description.end()), error)) return false;
  if (options.InstallBatch) {
    const std::string batch = kInstallBatch;
    if (!WriteWholeFile(dir + "/" + kInstallBatchName, Bytes(batch.begin(), batch.end()), error)) return false;
  }

  out << archiveName << ": " << (options.ZipLayout ? "ZIP" : "ARC") << " layout";
  if (image) out << " behind an executable image of " << imageSize << " bytes";
  out << ", " << members.size() << " members, " << expandedTotal << " bytes packed into " << packedTotal
      << "; space requirement " << space << " MB\n";
  return true;
}

}  // namespace

// Checks and collects first, then builds in a hidden directory, and only then touches the target:
// the old disk is moved aside, the new one renamed in, the floppy image put in its place, and the
// old disk removed. A failure at one of these steps undoes the ones before it and returns false
// with the reason in `error`.
bool BuildDemoDisk(const DiskOptions& options, std::ostream& out, std::string& error) {
  fs::path target;
  if (!CheckOptions(options, target, error)) return false;
  // DOS names are compared in upper case, so the name is converted once here and passed on in that
  // form.
  const std::string demoName = dos_names::UpperAscii(options.DemoName);
  std::vector<SourceFile> demoFiles;
  if (!CollectFiles(options.DemoDir, "demo", demoFiles, error)) return false;
  if (demoFiles.empty()) {
    error = "the demo folder " + options.DemoDir + " holds no files";
    return false;
  }
  std::vector<SourceFile> auxFiles;
  if (!options.AuxDir.empty() && !CollectFiles(options.AuxDir, "auxiliary", auxFiles, error)) return false;
  if (options.InstallBatch) {
    for (const auto& [files, what] : {std::pair{&demoFiles, "demo"}, std::pair{&auxFiles, "auxiliary"}}) {
      if (!HasFile(*files, kInstallBatchName)) continue;
      error = std::string("the ") + what + " folder holds " + kInstallBatchName +
              ", which would be installed into the demo directory beside the disk's own " + kInstallBatchName +
              ", the one that installs the demo: rename it, or leave the disk's out with --no-install-batch";
      return false;
    }
  }
  if (!HasFile(demoFiles, demoName + ".EXE") && !HasFile(demoFiles, demoName + ".COM") &&
      !HasFile(demoFiles, demoName + ".BAT")) {
    out << "warning: the demo files hold no " << demoName << ".EXE, .COM or .BAT, which the launch batch runs\n";
  }
  const std::int64_t space = SpaceLine(options, demoName, demoFiles, auxFiles);
  // CheckOptions could judge only a requirement that was given; this also judges the computed one.
  // Files of 2,147,000,001 bytes round up to 2148 MB and are refused before anything is written.
  const std::string spaceProblem = SpaceProblem(space);
  if (!spaceProblem.empty()) {
    error = "the files take " + std::to_string(space) + " MB: " + spaceProblem;
    return false;
  }

  // The disk is made beside the target (or the floppy image) and renamed
  // into place at the end.
  const fs::path parent = target.parent_path();
  // The work directory shares the target's parent because rename works only within one file
  // system.
  std::string work = (parent / ("." + target.filename().string() + ".mkdemodisk-XXXXXX")).string();
  // mkdtemp fills in the X's in `work` itself and makes the directory with mode 0700. As this
  // directory becomes the disk, its mode is then widened to 0755.
  if (::mkdtemp(work.data()) == nullptr) {
    error = "cannot make a directory in " + parent.string() + ": " + std::strerror(errno);
    return false;
  }
  ::chmod(work.c_str(), 0755);
  std::string floppy;  // the new image, beside its place
  std::uint32_t floppyKilobytes = 0;
  // The floppy image is made from the finished directory, so it is tried only when WriteDisk has
  // succeeded.
  if (!WriteDisk(options, demoName, demoFiles, auxFiles, space, work, out, error) ||
      (!options.FloppyImage.empty() &&
       !WriteFloppyImage(work, options.FloppyKilobytes, options.FloppyImage, floppy, floppyKilobytes, error))) {
    RemoveTree(work);
    return false;
  }
  // Without a disk folder, the directory was only the source of the image and goes before the
  // image is placed.
  if (options.Target.empty()) {
    RemoveTree(work);
    if (!PlaceFloppy(floppy, options.FloppyImage, error)) return false;
    out << "wrote " << options.FloppyImage << " (a " << FloppySizeName(floppyKilobytes) << " floppy)\n";
    return true;
  }
  std::error_code code;
  std::string old;
  if (fs::exists(fs::symlink_status(target, code))) {  // --force: the old disk goes only once the new one is whole
    old = (parent / ("." + target.filename().string() + ".mkdemodisk-old-XXXXXX")).string();
    // The old disk moves into a fresh directory under the name "disk", so it cannot meet an
    // existing name. If either call fails, the old disk is still in its place.
    if (::mkdtemp(old.data()) == nullptr || ::rename(target.c_str(), (old + "/disk").c_str()) != 0) {
      error = "cannot move the existing " + target.string() + " aside: " + std::strerror(errno);
      RemoveTree(work);
      if (!floppy.empty()) ::unlink(floppy.c_str());
      // rmdir takes only an empty directory, so it cannot delete an old disk.
      if (!old.empty()) ::rmdir(old.c_str());
      return false;
    }
  }
  if (::rename(work.c_str(), target.c_str()) != 0) {
    error = "cannot rename the new disk to " + target.string() + ": " + std::strerror(errno);
    RemoveTree(work);
    if (!floppy.empty()) ::unlink(floppy.c_str());
    // Puts the old disk back. Should that rename fail too, rmdir leaves `old` alone because it is
    // not empty, and the old disk survives in it.
    if (!old.empty()) {
      ::rename((old + "/disk").c_str(), target.c_str());
      ::rmdir(old.c_str());
    }
    return false;
  }
  // PlaceFloppy has already deleted the new image when it fails, so only the folder is left to
  // undo.
  if (!floppy.empty() && !PlaceFloppy(floppy, options.FloppyImage, error)) {
    RemoveTree(target.string());  // the disk and its image come together, or not at all
    if (!old.empty()) {
      ::rename((old + "/disk").c_str(), target.c_str());
      ::rmdir(old.c_str());
    }
    return false;
  }
  // From here nothing can fail any more, so the old disk is no longer needed for a way back.
  if (!old.empty()) RemoveTree(old);
  out << "wrote " << target.string() << "\n";
  if (!floppy.empty()) out << "wrote " << options.FloppyImage << " (a " << FloppySizeName(floppyKilobytes) << " floppy)\n";
  return true;
}

}  // namespace diskbuilder
