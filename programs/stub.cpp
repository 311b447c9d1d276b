// A disk program's own file: starter, deployr or command, as the build
// chooses (DEPLOYR_DISK_PROGRAM). It finds the overlay beside itself and
// runs it as this program in the same process (fexecve), so the process,
// its process group, its descriptors (the hand-over channels among them),
// its arguments and its environment stay as they were: the program runs as
// if it were this file. The overlay's argument 1 names the program and the
// stub's version (programs/disk_programs.h); the arguments follow.
//
// Beside itself means in the folder of the file that the kernel runs
// (/proc/self/exe), however it was started: from a host folder, from an
// image drive's working folder (where a disk's files lie under their
// upper-case DOS names), or by descriptor, as the machine starts its
// programs. The overlay is taken under its own name, else under the one
// name that matches it in another case (a copy that changed the case);
// never through a link (O_NOFOLLOW), and only when it is a whole program
// of this machine: its ELF header, and its parts within the file, so that a
// copy cut short is refused here rather than started to crash. Whatever is
// amiss is one line on standard error and exit code 1.
//
// The stub uses the C library only (no C++ run time, no exceptions), so
// that each of the three stays a few kilobytes.
#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "programs/disk_programs.h"

namespace {

using disk_programs::kOverlayFile;

constexpr char kProgram[] = DEPLOYR_DISK_PROGRAM;
static_assert(disk_programs::IsProgramFile(kProgram), "a stub is built for one of the disk programs");

// At most this many program headers in the overlay (it has about a dozen).
constexpr unsigned kMostProgramHeaders = 256;

// The folder of the file that runs, into `folder`; false when /proc does
// not say.
bool OwnFolder(char (&folder)[PATH_MAX]) {
  const ssize_t length = readlink("/proc/self/exe", folder, sizeof folder - 1);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof folder - 1) return false;
  folder[length] = '\0';
  char* slash = strrchr(folder, '/');
  if (slash == nullptr) return false;
  slash[slash == folder ? 1 : 0] = '\0';  // the root keeps its slash
  return true;
}

enum class Search { kFound, kMissing, kUnlisted, kSeveral };

// The overlay's name in the folder: its own, else the one name that
// matches it in another case. With several such names, two of them go
// into `name` and `other`; kUnlisted when the folder cannot be listed for
// them (errno says why).
Search FindOverlay(int folder, char (&name)[NAME_MAX + 1], char (&other)[NAME_MAX + 1]) {
  struct stat info;
  if (fstatat(folder, kOverlayFile, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    snprintf(name, sizeof name, "%s", kOverlayFile);
    return Search::kFound;
  }
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    const int error = errno;
    if (listing >= 0) close(listing);
    errno = error;
    return Search::kUnlisted;
  }
  int matches = 0;
  while (const dirent* entry = readdir(entries)) {
    if (strcasecmp(entry->d_name, kOverlayFile) != 0) continue;
    snprintf(matches == 0 ? name : other, sizeof name, "%s", entry->d_name);
    ++matches;
  }
  closedir(entries);
  if (matches == 0) return Search::kMissing;
  return matches == 1 ? Search::kFound : Search::kSeveral;
}

// Whether `length` bytes from `offset` lie within a file of `size` bytes.
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Whether the file is a whole program of this machine's kind: an ELF file
// of this word size, whose program headers, segments and section headers
// all lie within it.
bool WholeProgram(int fd, uint64_t size) {
  ElfW(Ehdr) header;
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  const unsigned char wordSize = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != wordSize) return false;
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return false;
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phnum > kMostProgramHeaders) {
    return false;
  }
  if (!Within(header.e_phoff, uint64_t{header.e_phnum} * header.e_phentsize, size)) return false;
  if (header.e_shoff != 0 && !Within(header.e_shoff, uint64_t{header.e_shnum} * header.e_shentsize, size)) {
    return false;
  }
  ElfW(Phdr) segments[kMostProgramHeaders];
  const ssize_t bytes = static_cast<ssize_t>(header.e_phnum * sizeof(ElfW(Phdr)));
  if (pread(fd, segments, static_cast<size_t>(bytes), static_cast<off_t>(header.e_phoff)) != bytes) return false;
  for (unsigned k = 0; k < header.e_phnum; ++k) {
    if (segments[k].p_type == PT_LOAD && !Within(segments[k].p_offset, segments[k].p_filesz, size)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = argc > 0 && argv[0] != nullptr ? argv[0] : kProgram;
  char folder[PATH_MAX];
  if (!OwnFolder(folder)) {
    fprintf(stderr, "%s: cannot find the folder it runs from, where %s lies (/proc/self/exe: %s)\n", self,
            kOverlayFile, strerror(errno));
    return 1;
  }
  // Only looked up in (a folder that may be searched but not listed still
  // gives the overlay under its own name).
  const int directory = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    fprintf(stderr, "%s: cannot open its folder %s, where %s lies: %s\n", self, folder, kOverlayFile, strerror(errno));
    return 1;
  }
  char name[NAME_MAX + 1];
  char other[NAME_MAX + 1];
  switch (FindOverlay(directory, name, other)) {
    case Search::kFound:
      break;
    case Search::kMissing:
      fprintf(stderr, "%s: %s, which holds the program, is missing beside it in %s\n", self, kOverlayFile, folder);
      return 1;
    case Search::kUnlisted:
      fprintf(stderr, "%s: %s is not beside it in %s under that name, and the folder cannot be read for another: %s\n",
              self, kOverlayFile, folder, strerror(errno));
      return 1;
    case Search::kSeveral:
      fprintf(stderr, "%s: %s is beside it in %s under more than one name (%s, %s): keep one\n", self, kOverlayFile,
              folder, name, other);
      return 1;
  }
  // Without waiting: a pipe of that name is refused as not a file.
  const int overlay = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (overlay < 0) {
    if (errno == ELOOP) {
      fprintf(stderr, "%s: %s beside it in %s is a link; it runs only the file itself\n", self, name, folder);
    } else {
      fprintf(stderr, "%s: cannot read %s beside it in %s: %s\n", self, name, folder, strerror(errno));
    }
    return 1;
  }
  struct stat info;
  if (fstat(overlay, &info) != 0 || !S_ISREG(info.st_mode)) {
    fprintf(stderr, "%s: %s beside it in %s is not a file\n", self, name, folder);
    return 1;
  }
  if (!WholeProgram(overlay, static_cast<uint64_t>(info.st_size))) {
    fprintf(stderr, "%s: %s beside it in %s is damaged: not a whole program of this machine\n", self, name, folder);
    return 1;
  }
  close(directory);

  char program[sizeof disk_programs::kProgramSwitch + sizeof kProgram + sizeof DEPLOYR_VERSION];
  snprintf(program, sizeof program, "%s%s/%s", disk_programs::kProgramSwitch, kProgram, DEPLOYR_VERSION);
  char** arguments = static_cast<char**>(calloc(static_cast<size_t>(argc) + 2, sizeof(char*)));
  if (arguments == nullptr) {
    fprintf(stderr, "%s: not enough memory to run %s\n", self, name);
    return 1;
  }
  arguments[0] = const_cast<char*>(self);
  arguments[1] = program;
  for (int k = 1; k < argc; ++k) arguments[k + 1] = argv[k];
  fexecve(overlay, arguments, environ);
  fprintf(stderr, "%s: cannot run %s beside it in %s: %s\n", self, name, folder, strerror(errno));
  free(arguments);
  return 1;
}
