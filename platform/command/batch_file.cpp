#include "platform/command/batch_file.h"

#include "platform/command/command_line.h"
#include "platform/dos/dos.h"

namespace command {
namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint32_t kBlockSize = 256;

// Reads the line at batch.Position from an open file and moves past it.
int ReadLineAt(dos::File file, BatchFile& batch, std::string& line) {
  if (const int error = dos::SeekFile(file, batch.Position)) return error;
  std::uint8_t block[kBlockSize];
  bool endsAtCr = false;  // the line ended at a CR: an LF right after it belongs to it
  for (;;) {
    std::uint32_t got = 0;
    if (const int error = dos::ReadFile(file, block, sizeof block, got)) return error;
    if (got == 0) {
      if (!endsAtCr) batch.Finished = true;
      return dos::kOk;
    }
    for (std::uint32_t i = 0; i < got; ++i) {
      const std::uint8_t c = block[i];
      if (endsAtCr) {
        if (c == '\n') ++batch.Position;
        return dos::kOk;
      }
      if (c == kCtrlZ) {
        batch.Finished = true;
        return dos::kOk;
      }
      ++batch.Position;
      if (c == '\n') return dos::kOk;
      if (c == '\r') {
        endsAtCr = true;
      } else if (line.size() < kMaxLineLength) {
        line += static_cast<char>(c);
      }
    }
  }
}

}  // namespace

LineRead ReadBatchLine(BatchFile& batch, std::string& line) {
  line.clear();
  if (batch.Finished) return LineRead::End;
  dos::File file;
  const int openError = dos::OpenFile(batch.Path, dos::Access::Read, file);
  // A batch file that has deleted itself (the removal batch does on its
  // last line taken) ends there without a word; one that is there but
  // cannot be read is reported.
  if (openError == dos::kFileNotFound || openError == dos::kPathNotFound) return LineRead::Gone;
  if (openError != dos::kOk) return LineRead::Missing;
  const std::uint32_t start = batch.Position;
  std::uint32_t size = 0;
  const bool atEnd = dos::FileSize(file, size) == dos::kOk && start >= size;
  const int error = atEnd ? dos::kOk : ReadLineAt(file, batch, line);
  dos::CloseFile(file);
  if (error != dos::kOk) return LineRead::Missing;
  // Nothing before the end (or a Ctrl-Z): no line.
  return atEnd || (batch.Finished && batch.Position == start) ? LineRead::End : LineRead::Line;
}

bool GoToLabel(BatchFile& batch, std::string_view label) {
  BatchFile search = batch;
  search.Position = 0;
  search.Finished = false;
  std::string line;
  while (ReadBatchLine(search, line) == LineRead::Line) {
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
