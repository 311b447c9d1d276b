#include "platform/command/batch_file.h"

#include "platform/command/command_line.h"
#include "platform/dos/dos.h"

namespace command {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::uint32_t kBlockSize = 256;

// The state of a line while its bytes come in.
struct LineScan {
  bool EndsAtCr = false;  // the line ended at a CR: an LF right after it belongs to it
  bool Complete = false;  // the line has ended
};

// Takes the bytes of one block into the line, moving batch.Position past
// what belongs to it.
void ScanBlock(const char* block, std::uint32_t got, BatchFile& batch, std::string& line, LineScan& scan) {
  for (std::uint32_t i = 0; i < got && !scan.Complete; ++i) {
    const char c = block[i];
    if (scan.EndsAtCr) {
      if (c == '\n') ++batch.Position;
      scan.Complete = true;
    } else if (c == kCtrlZ) {
      batch.Finished = true;
      scan.Complete = true;
    } else {
      ++batch.Position;
      if (c == '\n') {
        scan.Complete = true;
      } else if (c == '\r') {
        scan.EndsAtCr = true;
      } else if (line.size() < kMaxLineLength) {
        line += c;
      }
    }
  }
}

int ReadFromDos(const std::string& path, std::uint32_t offset, char* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  dos::File file;
  if (const int error = dos::OpenFile(path, dos::Access::Read, file)) return error;
  int error = dos::SeekFile(file, offset);
  if (error == dos::kOk) error = dos::ReadFile(file, buffer, count, got);
  dos::CloseFile(file);
  return error;
}

}  // namespace

LineReader DosLineReader() { return LineReader{ReadFromDos}; }

LineRead ReadBatchLine(const LineReader& reader, BatchFile& batch, std::string& line) {
  line.clear();
  if (batch.Finished) return LineRead::End;
  const std::uint32_t start = batch.Position;
  std::uint32_t offset = start;
  LineScan scan;
  char block[kBlockSize];
  for (bool first = true; !scan.Complete; first = false) {
    std::uint32_t got = 0;
    const int error = reader.ReadAt(batch.Path, offset, block, kBlockSize, got);
    // A batch file that has deleted itself (the removal batch does on its
    // last line taken) ends there without a word; one that is there but
    // cannot be read is reported.
    if (error == dos::kFileNotFound || error == dos::kPathNotFound) return first ? LineRead::Gone : LineRead::Missing;
    if (error != dos::kOk) return LineRead::Missing;
    offset += got;
    ScanBlock(block, got, batch, line, scan);
    if (!scan.Complete && got < kBlockSize) {  // the file's end
      if (!scan.EndsAtCr) batch.Finished = true;
      break;
    }
  }
  // Nothing before the end (or a Ctrl-Z): no line.
  return batch.Position == start && (batch.Finished || !scan.Complete) ? LineRead::End : LineRead::Line;
}

bool GoToLabel(const LineReader& reader, BatchFile& batch, std::string_view label) {
  BatchFile search = batch;
  search.Position = 0;
  search.Finished = false;
  std::string line;
  while (ReadBatchLine(reader, search, line) == LineRead::Line) {
    std::string name;
    if (IsLabelLine(line, name) && SameLabel(name, label)) {
      batch.Position = search.Position;
      batch.Finished = search.Finished;
      return true;
    }
  }
  return false;
}

}  // namespace command
