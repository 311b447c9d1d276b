// The auxiliary copier. Notes on its behaviour:
// - The free-space test comes first for every entry, "." and ".." and
//   subdirectories included, so a full destination stops the copy at the
//   first entry whatever it is; an entry whose size equals the free space
//   is refused (the free space must exceed the size). An unusable drive
//   (free space -1) is refused the same way.
// - The search asks for every kind of entry (mask 63) and then skips
//   read-only files, volume labels and directories (0x19); hidden, system
//   and archive files are copied, as new ordinary files.
// - One 32,768-byte buffer from the heap for the whole copy; the running
//   total per file is a 16-bit count that wraps past 65,535.
#include "postinstall/aux_copy.h"

#include <string>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "support/probes.h"

namespace {

constexpr std::uint32_t kBufferSize = 32768;
constexpr std::uint8_t kEveryEntry = 63;  // read-only, hidden, system, label, directory, archive
constexpr std::uint8_t kSkipped = dos::kReadOnly | dos::kVolumeLabel | dos::kDirectory;
static_assert(kSkipped == 0x19);

// The copier's buffer, given back to the heap when the copier is left by
// any way (a run-time error ends the program through an exception).
struct TransferBuffer {
  void* Bytes;
  TransferBuffer() : Bytes(runtime::GetMem(kBufferSize)) {}
  ~TransferBuffer() { runtime::FreeMem(Bytes, kBufferSize); }
  TransferBuffer(const TransferBuffer&) = delete;
  TransferBuffer& operator=(const TransferBuffer&) = delete;
};

// The destination drive (1 = A) from TargetDir's first character; a
// lower-case letter gives its capital's drive.
int DestinationDrive(const ShortText& targetDir) {
  int drive = static_cast<std::uint8_t>(targetDir[0]) - 64;
  if (drive > 32) drive -= 32;
  return drive;
}

std::int32_t FreeBytes(int drive) {
  if (drive < 1 || drive > 26) return -1;  // no such drive (0 would mean the current one)
  return dos::FreeSpace(static_cast<std::uint8_t>(drive));
}

// Text right-aligned in a field; a longer text is not cut.
std::string RightAligned(std::string_view text, std::size_t width) {
  std::string field;
  if (text.size() < width) field.assign(width - text.size(), ' ');
  field += text;
  return field;
}

// The debug line of an entry: name in 14 columns, size in 8, attribute in 8.
void ShowEntry(const dos::SearchRecord& entry) {
  std::string line = RightAligned(entry.Name, 14);
  line += RightAligned(IntToText(static_cast<std::int32_t>(entry.Size)).View(), 8);
  line += RightAligned(IntToText(entry.Attribute).View(), 8);
  console::GotoXY(10, 22);
  console::WriteLine(line);
}

// Copies one file; returns the copy error (0, 101 or the create's error).
std::uint16_t CopyOneFile(const dos::SearchRecord& entry, const ShortText& sourceDir, const ShortText& targetDir,
                          void* buffer, bool debugMode) {
  std::uint32_t lastRead = 0;
  std::uint32_t lastWritten = 0;
  std::uint16_t total = 0;
  if (debugMode) ShowEntry(entry);
  dos::File source;
  runtime::CheckIo(dos::OpenFile((sourceDir + "\\" + entry.Name).View(), dos::Access::ReadWrite, source));
  dos::File destination;
  if (const int error = dos::CreateFile((targetDir + "\\" + entry.Name).View(), destination)) {
    dos::CloseFile(source);  // not left open behind the failure
    console::WriteLine("ERROR! Cannot write file: " + std::string(entry.Name));
    return static_cast<std::uint16_t>(error);
  }
  do {
    runtime::CheckIo(dos::ReadFile(source, buffer, kBufferSize, lastRead));
    runtime::CheckIo(dos::WriteFile(destination, buffer, lastRead, lastWritten));
    total = static_cast<std::uint16_t>(total + lastWritten);
  } while (lastRead != 0 && lastWritten == lastRead);
  runtime::CheckIo(dos::CloseFile(source));
  runtime::CheckIo(dos::CloseFile(destination));
  if (debugMode) {
    console::GotoXY(10, 23);
    console::WriteLine("Total Written= " + std::string(IntToText(total).View()));
  }
  return lastWritten < lastRead ? kAuxDiskFull : 0;
}

}  // namespace

std::uint16_t CopyAuxiliaryFiles(const ShortText& sourceDir, const ShortText& targetDir, bool debugMode) {
  const int drive = DestinationDrive(targetDir);
  std::uint16_t copyError = 0;
  TransferBuffer buffer;
  dos::SearchRecord entry;
  int searchError = dos::FindFirst((sourceDir + "\\*.*").View(), kEveryEntry, entry);
  while (searchError == dos::kOk && copyError == 0) {
    if (FreeBytes(drive) <= static_cast<std::int64_t>(entry.Size)) {
      copyError = kAuxDiskFull;
    } else if ((entry.Attribute & kSkipped) == 0) {
      copyError = CopyOneFile(entry, sourceDir, targetDir, buffer.Bytes, debugMode);
    }
    searchError = dos::FindNext(entry);
  }
  std::uint16_t result = 0;
  if (searchError != dos::kOk && searchError != dos::kNoMoreFiles) result = static_cast<std::uint16_t>(searchError);
  if (copyError != 0) result = copyError;
  return result;
}
