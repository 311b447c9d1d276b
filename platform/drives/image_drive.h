// The disk-image drive backend: a DOS drive that is a FAT disk image (a
// floppy image such as demo.img, or a hard-disk image of one FAT file
// system). The platform reads the image itself (fat_image.h) and changes it
// itself (fat_writer.h); mtools (mtools.h) is the independent check of both.
//
// When the outermost program of the machine starts, each image drive is
// brought into a private working directory of the run (TMPDIR, mode 0700):
// every file and directory under its short name, with the image's dates and
// times, its read-only bit as the host file's user-write bit and its hidden,
// system and archive bits in "user.dos.attributes", as the host-directory
// backend keeps them; its volume label goes into the drive map (label=). The
// drive is then a host-directory drive on that working directory, with the
// image's capacity and free space counted in its clusters, so nothing above
// the DOS services can tell the two apart. Every program of the machine
// works on the working directory; children get it in their drive map and
// never see the image.
//
// Reading. The structure comes from the image's own bytes, read strictly
// (loops, cross-links, chains that leave the file system or do not fit
// their sizes refuse the image, so that nothing can run away), and the
// content is copied out of the clusters the reader checked: the work and
// what lands in TMPDIR are bounded by the image. mtools' view is checked
// against it: minfo must read the boot sector alike, and mdir's listing of
// every directory that it can print (no name or label with a control
// character in it, which its listing would print as it stands) must agree
// with the reader on every entry, the totals, the free space and the
// label; a line mdir prints that the parser does not understand refuses the
// image too. Entries that DOS cannot use (a name with a blank, a control
// character or a character DOS forbids inside, a second entry of one name,
// a directory deeper than a DOS path reaches) are not brought in and are
// named in one warning; they stay in the image as they are.
//
// One run per image. The image file is locked (flock) from the bring-in to
// the end of the write-back: exclusively when the drive can be written, so
// that a second run waits up to kLockWaitMilliseconds and is then refused;
// shared for the bring-in alone when it cannot. A copy of the image left
// beside it by a run that was killed (".NAME.XXXXXX") is removed by the next
// run that locks the image exclusively.
//
// Writing back. When the outermost program ends (normally, by a run-time
// error or by a signal) the changes go back into the image and the working
// directory is removed. Only what changed is written; when nothing did, the
// image is not touched. The changes are made by the platform's own writer
// (fat_writer.h) on a copy of the image beside it: removals (a deleted
// file's long name with it), the old content of files written anew, new
// directories, new files under their DOS names (upper case, no long name,
// as DOS made them), the rewritten files' new content in their old entries
// (which keep their places, long names and attributes), and attributes,
// each with the date and time the working directory gives. The copy is read
// back and must hold exactly the working directory's entries with their
// sizes, written content, dates and times and attributes, and mdir must
// list each of its directories as the reader reads it; then, under the
// lock, the image must still be the file that was brought in, and the copy
// is flushed and renamed over it: an interrupted write-back leaves the image
// as it was. A write-protected image drive (`ro`, or an image file the user
// may not write, or one in a directory that takes no new file) is never
// written.
//
// Why a writer of the platform's own, and mtools only to check: mcopy looks
// through the whole target directory for every name it adds, so that its
// work grows with the square of the files of one directory (20,000 new
// files cost seconds where a directory install costs one), it cannot
// rewrite a file in its entry (a scratch copy and an exchange of entry
// fields were needed to keep a long name), and its runs per batch of names
// made the write-back a second engine beside the reader that the platform
// already trusts for the bring-in. One engine writes, reading the same
// structures the strict reader checked, and costs what the changes cost;
// mtools, which shares no code with it, reads the result as the bring-in
// reads every image: a copy that mtools sees otherwise than the reader, or
// that the reader refuses, never replaces the image.
//
// Bringing in and writing back can be stopped (a descriptor that becomes
// readable, see Images::StopFd): the tool at work is killed (the writer
// stops between changes and between pieces of a file's content), what was made
// is removed (a working directory that already holds the run's changes is
// kept and named), and the image stays as it was.
//
// The supervision of a run with image drives, which brings them in before
// the machine starts and writes them back after its last program, is the
// machine room's (machine/image_run.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos/dos_codes.h"
#include "platform/drives/host_drive.h"
#include "platform/machine_config.h"

namespace image_drive {

// How long a run waits for another run's lock on an image.
inline constexpr int kLockWaitMilliseconds = 3000;

// The attribute bits that an image keeps for a file and that go back.
inline constexpr std::uint8_t kKeptAttributes = dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive;

// A file or directory of a working directory.
struct WorkingEntry {
  std::string Key;       // its DOS path below the root, upper case, "/" between names (mtools' form)
  std::string HostPath;  // where it lies on the host
  bool Directory = false;
  std::uint8_t Attributes = 0;       // the kept bits as the platform reads them from the host
  std::uint8_t ImageAttributes = 0;  // of an imported entry: the kept bits as the image holds them
  std::uint64_t Size = 0;
  timespec Modified{};
  // The host file's identity: while it and its change time stay, nothing
  // about the file (content, times, mode, attributes) has changed.
  dev_t Device = 0;
  ino_t Inode = 0;
  timespec Changed{};
  std::uint64_t Digest = 0;  // of the content (files); taken where the identity alone cannot tell
};

// What has to be done to an image to bring it to its working directory's state.
struct Changes {
  std::vector<std::string> RemovedFiles;        // keys
  std::vector<std::string> RemovedDirectories;  // keys, the deepest first
  std::vector<std::string> NewDirectories;      // keys, parents first
  std::vector<std::pair<std::string, std::string>> NewFiles;  // host path, key
  std::vector<std::pair<std::string, std::string>> Rewrites;  // host path, key: files whose content changed
  std::vector<std::pair<std::string, std::uint8_t>> Attributes;  // key, the kept bits it is to have
  bool Empty() const {
    return RemovedFiles.empty() && RemovedDirectories.empty() && NewDirectories.empty() && NewFiles.empty() &&
           Rewrites.empty() && Attributes.empty();
  }
};

// The changes from the entries as imported to the entries as they are now.
// A changed attribute bit flips the image's bit, so a bit that the host
// could not keep (no extended attributes there) stays as the image had it.
Changes PlanChanges(const std::vector<WorkingEntry>& imported, const std::vector<WorkingEntry>& now);

// The entries of a working directory, sorted by key: names that are not
// DOS names, links and anything but files and directories are not seen.
// A file whose identity differs from its imported entry's (by key) gets its
// digest.
std::vector<WorkingEntry> ScanWorkingDirectory(const std::string& directory,
                                               const std::vector<WorkingEntry>& imported);

// One image drive of the run.
struct ImageDrive {
  int Drive = 0;  // 0 = A
  std::string ImagePath;
  std::string WorkDir;
  bool WriteProtected = false;
  struct stat ImageInfo {};  // the image file when it was brought in
  std::vector<WorkingEntry> Imported;
  host_drive::UniqueFd Lock;  // the image file, locked, while the run holds it
};

// The run's image drives and their private working directory.
struct Images {
  std::string Root;  // the run's working directory (also the tools' HOME); empty when there are no image drives
  std::vector<ImageDrive> Drives;
  bool KeepRoot = false;  // a write-back failed: the changed files stay there
  int StopFd = -1;        // set by the caller: once readable, a bring-in or write-back under way stops
  bool Stopped = false;   // the last bring-in or write-back was stopped
  std::vector<std::string> Warnings;  // of the bring-in: one line per drive with entries left out
};

// Brings every image drive of `config` into the run's working directory and
// maps the drive there. False with the reason (naming the drive and the
// image) when an image cannot be read, is cut short or damaged, is mapped
// twice or is held by another run, or when the bring-in was stopped
// (Images::Stopped); nothing is left behind then.
bool BringIn(machine::MachineConfig& config, Images& images, std::string& error);

// Writes each changed image drive back and gives up its lock. False with one
// line per drive whose image stays as it was because its changes could not
// be written, or because the write-back was stopped (Images::Stopped).
bool WriteBack(Images& images, std::vector<std::string>& report);

// Gives up the images' locks and removes the run's working directory, unless
// a write-back failed.
void RemoveWorkingDirectory(Images& images);

}  // namespace image_drive
