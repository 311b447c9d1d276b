// The batch file reader. DOS reads a batch file one line at a time from
// the file on disk, opening it anew for each line at the place where the
// last one ended: a batch file may change (or delete itself) while it runs.
// A line ends at CR (with an LF after it), at a lone LF, at Ctrl-Z or at
// the physical end; a line that ends at the file's end is its last, and the
// file is not opened again after it (so a batch file whose last line,
// without a line end, deletes it ends cleanly). A file that cannot be
// opened for the next line is missing.
//
// The bytes come from a line source, LineReader: the DOS file services in
// the interpreter, a fake in the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace command {

// Where a batch file's bytes come from. ReadAt reads up to `count` bytes
// at `offset` of the file at `path` into `buffer`, the file opened for that
// read alone; `got` is fewer than `count` only at the file's end. It
// returns a DOS error code: kFileNotFound or kPathNotFound when the file is
// not there.
struct LineReader {
  std::function<int(const std::string& path, std::uint32_t offset, char* buffer, std::uint32_t count,
                    std::uint32_t& got)>
      ReadAt;
};

// The line source of the DOS file services.
LineReader DosLineReader();

struct BatchFile {
  std::string Path;                     // full DOS path (drive, directories, name)
  std::uint32_t Position = 0;           // offset of the next line in the file
  bool Finished = false;                // the last line read ended at the file's end
  std::vector<std::string> Parameters;  // %0, %1, ...; SHIFT drops the first
  bool EchoBefore = true;               // ECHO as it was when the batch began, back at its end
  std::uint64_t Serial = 0;             // tells one batch file started apart from another
};

enum class LineRead {
  Line,     // a line was read
  End,      // the batch file has no more lines
  Gone,     // the batch file is no longer there (it deleted itself): the batch ends
  Missing,  // the batch file is there but cannot be read
};

// DOS keeps 127 characters of a line; the rest of a longer one is skipped.
inline constexpr std::size_t kMaxLineLength = 127;

LineRead ReadBatchLine(const LineReader& reader, BatchFile& batch, std::string& line);

// Moves to the line after the label (searched from the file's start);
// false, and nothing moved, when the file has no such label.
bool GoToLabel(const LineReader& reader, BatchFile& batch, std::string_view label);

}  // namespace command
