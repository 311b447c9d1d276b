/*
 * Writes, copies and appends to host files for the disk builder, with failures reported as text in
 * `error`. An output goes through OpenOutput, then Put, then CloseOutput; Put reports nothing
 * itself, so a write has succeeded only once CloseOutput returns true. A failed call may leave a
 * partial file, which is not removed here.
 */
#include "tools/diskbuilder/disk_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace diskbuilder {

bool OpenOutput(OutputFile& file, const std::string& path, std::string& error) {
  file.Path = path;
  // An existing file at this path is emptied.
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
  // A failed Put leaves its error state set in the stream, and close() adds a failed final flush,
  // so one test covers them all.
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
    // The last block may reach past the wanted bytes: with 10 left and 512 read, 10 are written
    // and the reading stops.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(got, left));
    Put(out, bytes, take);
    left -= take;
    return left > 0;
  });
  // Success is judged by `left`, since the callback also ends a complete copy by returning false.
  if (left > 0) {
    if (read) error = path + " ended before its " + std::to_string(count) + " bytes";
    return false;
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
  // Unlike a mode given at creation, chmod is not narrowed by the process's umask.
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
  // Access time and modification time get the same whole second.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    error = "cannot set the time of " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Removes a directory tree, quietly.
void RemoveTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace diskbuilder
