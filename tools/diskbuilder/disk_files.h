// The builder's host files: read and written in blocks of kBlock bytes,
// never whole, with the reason of every failure in words.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace diskbuilder {

using Bytes = std::vector<std::uint8_t>;

// Files are read and written in blocks of this size, never whole.
constexpr std::size_t kBlock = std::size_t{1} << 20;

// Reads the file in blocks, handing each to `take(bytes, count)`, which
// returns false to stop (with `error` set); false with the reason when the
// file cannot be read.
template <class Take>
bool ForEachBlock(const std::string& path, std::string& error, Take&& take) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> block(kBlock);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && !take(reinterpret_cast<const std::uint8_t*>(block.data()), got)) return false;
  }
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

// A file being written; errors show at Close.
struct OutputFile {
  std::string Path;
  std::ofstream Stream;
};

bool OpenOutput(OutputFile& file, const std::string& path, std::string& error);
void Put(OutputFile& file, const std::uint8_t* bytes, std::size_t count);
void Put(OutputFile& file, const Bytes& bytes);
bool CloseOutput(OutputFile& file, std::string& error);
bool WriteWholeFile(const std::string& path, const Bytes& bytes, std::string& error);
// Appends `count` bytes of the file at `path` (from its start) to `out`.
bool AppendFile(OutputFile& out, const std::string& path, std::uint64_t count, std::string& error);
// Copies a file, which then has `mode`.
bool CopyFile(const std::string& from, const std::string& to, mode_t mode, std::string& error);
// Sets a file's modification (and access) time.
bool SetModified(const std::string& path, std::time_t when, std::string& error);
// Removes a directory tree, quietly.
void RemoveTree(const std::string& path);

}  // namespace diskbuilder
