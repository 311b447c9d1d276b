/*
 * Passes text between programs through a file without a name. CreateChannel prefers a memory file
 * and falls back to a nameless temporary one, and ParseChannel accepts a descriptor number only
 * when IsChannel confirms its kind. WriteChannel and ReadChannel give explicit offsets from zero,
 * so the position shared by inherited descriptors neither matters nor moves.
 */
#include "platform/dos/channel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/drives/host_drive.h"

namespace channel {

int CreateChannel() {
  const int fd = ::memfd_create("deployr-handover", MFD_CLOEXEC);
  if (fd >= 0) return fd;
  // O_EXCL: the file can never be given a name later.
  return ::open(host_drive::TemporaryDirectory().c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
}

bool IsChannel(int fd) {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return S_ISREG(info.st_mode) && info.st_nlink == 0 && flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

bool ParseChannel(const char* text, int& fd) {
  if (text == nullptr || text[0] == '\0') return false;
  long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // The bound is tested before the multiplication. 2147483648 still passes, as 214748364 is not
    // above INT_MAX / 10, and the test after the loop catches it.
    if (*c < '0' || *c > '9' || value > INT_MAX / 10) return false;
    value = value * 10 + (*c - '0');
  }
  if (value > INT_MAX || !IsChannel(static_cast<int>(value))) return false;
  fd = static_cast<int>(value);
  return true;
}

bool WriteChannel(int fd, std::string_view text) {
  if (::ftruncate(fd, 0) != 0) return false;
  off_t offset = 0;
  while (!text.empty()) {
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}

bool ReadChannel(int fd, std::string& text, std::size_t limit) {
  text.clear();
  char buffer[8192];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
    // Tested after each block is added, so on false the text may already exceed the limit.
    if (text.size() > limit) return false;
  }
}

}  // namespace channel
