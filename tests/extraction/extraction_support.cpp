/*
 * Gives the extraction tests the emulated screen as text, a program end as a number, and packed
 * members with repeatable contents. ScreenRow and ScreenText each take a fresh snapshot through
 * CurrentScreen and trim its rows with RowOf. PackedWith starts from a stored member and then
 * swaps in the method and the packed bytes.
 */
#include "tests/extraction/extraction_support.h"

#include <unistd.h>

#include <stdexcept>

#include "extraction/member_headers.h"
#include "platform/dos/channel.h"
#include "platform/console/console_internal.h"
#include "platform/dos/runtime.h"
#include "platform/console/screen_file.h"
#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tools/diskbuilder/disk_builder.h"

namespace extraction_testing {

// Only runtime::ProgramEnd becomes a value; any other exception passes on to the caller.
int RunUntilEnd(const std::function<void()>& body) {
  try {
    body();
  } catch (const runtime::ProgramEnd& end) {
    return end.ExitCode;
  }
  return kReturned;
}

namespace {

// The console hands its screen over through a channel, as to a child program.
screen::Screen CurrentScreen() {
  const int handover = channel::CreateChannel();
  console::SuspendForChild(handover);
  std::string text;
  screen::Screen shown;
  const bool loaded = channel::ReadChannel(handover, text, 1 << 20) &&
                      screen::ParseScreenFile(text, screen::ScreenFileKind::Handover, shown);
  // Resuming and closing come before the throw below, so a failed read leaves neither a suspended
  // console nor an open channel.
  console::ResumeAfterChild(handover);
  ::close(handover);
  if (!loaded) throw std::runtime_error("the screen could not be read back");
  return shown;
}

std::string RowOf(const screen::Screen& shown, int row) {
  std::string text;
  for (int column = 1; column <= screen::kColumns; ++column) {
    const std::uint8_t c = screen::CellAt(shown, column, row).Character;
    text += c == 0 ? ' ' : static_cast<char>(c);
  }
  // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace

std::string ScreenRow(int row) { return RowOf(CurrentScreen(), row); }

std::string ScreenText() {
  const screen::Screen shown = CurrentScreen();
  std::string text;
  for (int row = 1; row <= screen::kRows; ++row) text += RowOf(shown, row) + "\n";
  return text;
}

PackedMember PackedWith(std::uint16_t method, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // Built from the plain bytes, so the CRC stays that of the expanded data. A method that the ARC
  // layout does not accept gets the ZIP layout's CRC.
  PackedMember member = testing_support::Stored(name, bytes, !MethodAccepted(method, false));
  member.Method = method;
  member.Packed = diskbuilder::PackWith(method, bytes);
  return member;
}

std::vector<std::uint8_t> SampleBytes(std::size_t count, std::uint32_t seed) {
  static const char* const kWords[] = {"demo ", "install ", "floppy ", "archive ", "member ", "\r\n", "QUORVANTIX ",
                                       "0123 ", "the ", "a "};
  std::vector<std::uint8_t> bytes;
  // Unsigned arithmetic wraps, so the same count and seed give the same bytes on each call, and
  // tests can call again for the expected data.
  std::uint32_t state = seed * 2654435761u + 1;
  while (bytes.size() < count) {
    state = state * 1103515245u + 12345u;
    const std::string word = kWords[(state >> 16) % 10];
    bytes.insert(bytes.end(), word.begin(), word.end());
    if (((state >> 8) & 0x3F) == 0) bytes.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  // The last word may run past count and is cut here.
  bytes.resize(count);
  return bytes;
}

}  // namespace extraction_testing
