// Text files over the DOS file services, read and written line by line.
#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"

namespace dos {
namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;

// Makes sure that a byte is waiting in the buffer; false at the physical end.
int Fill(TextFile& text, bool& available) {
  available = text.Position < text.Count;
  if (available || text.SawEnd) return kOk;
  std::uint32_t got = 0;
  if (const int error = ReadFile(text.Handle, text.Buffer, sizeof text.Buffer, got)) return error;
  text.Position = 0;
  text.Count = static_cast<std::uint16_t>(got);
  if (got == 0) text.SawEnd = true;
  available = got > 0;
  return kOk;
}

int Flush(TextFile& text) {
  if (text.Count == 0) return kOk;
  std::uint32_t written = 0;
  const std::uint32_t count = text.Count;
  text.Count = 0;
  if (const int error = WriteFile(text.Handle, text.Buffer, count, written)) return error;
  return written < count ? 101 : kOk;  // a full disk
}

}  // namespace

int OpenText(std::string_view path, TextFile& text) {
  text = TextFile{};
  return OpenFile(path, Access::Read, text.Handle);
}

int CreateText(std::string_view path, TextFile& text) {
  text = TextFile{};
  text.Writing = true;
  return CreateFile(path, text.Handle);
}

bool AtEnd(TextFile& text) {
  bool available = false;
  if (Fill(text, available) != kOk) return true;
  return !available || text.Buffer[text.Position] == kCtrlZ;
}

int ReadLine(TextFile& text, std::string& line, std::size_t maxLength) {
  line.clear();
  for (;;) {
    bool available = false;
    if (const int error = Fill(text, available)) return error;
    if (!available) return kOk;
    const std::uint8_t c = text.Buffer[text.Position];
    if (c == kCtrlZ) return kOk;  // the end of the text; not consumed
    ++text.Position;
    if (c == '\r') {
      if (const int error = Fill(text, available)) return error;
      if (available && text.Buffer[text.Position] == '\n') ++text.Position;
      return kOk;
    }
    if (line.size() < maxLength) line.push_back(static_cast<char>(c));
  }
}

int WriteText(TextFile& text, std::string_view chars) {
  while (!chars.empty()) {
    const std::size_t room = sizeof text.Buffer - text.Count;
    const std::size_t take = std::min(room, chars.size());
    std::memcpy(text.Buffer + text.Count, chars.data(), take);
    text.Count = static_cast<std::uint16_t>(text.Count + take);
    chars.remove_prefix(take);
    if (text.Count == sizeof text.Buffer) {
      if (const int error = Flush(text)) return error;
    }
  }
  return kOk;
}

int WriteLine(TextFile& text, std::string_view chars) {
  if (const int error = WriteText(text, chars)) return error;
  return WriteText(text, "\r\n");
}

int CloseText(TextFile& text) {
  int result = kOk;
  if (text.Writing) result = Flush(text);
  const int closed = CloseFile(text.Handle);
  return result != kOk ? result : closed;
}

}  // namespace dos
