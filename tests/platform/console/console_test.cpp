// The console over its front ends: headless keys from a pipe, the keyboard
// of a terminal (a pseudo-terminal here) with its type-ahead buffer, the
// screen written out at the end, and the hand-over to a child program.
#include "platform/dos/channel.h"
#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/runtime.h"
#include "platform/console/screen_file.h"
#include "platform/end_signals.h"

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using testing::HasSubstr;

struct Pipe {
  int Read = -1;
  int Write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      Read = fds[0];
      Write = fds[1];
    }
  }
  ~Pipe() {
    CloseWrite();
    if (Read >= 0) ::close(Read);
  }
  void CloseWrite() {
    if (Write >= 0) ::close(Write);
    Write = -1;
  }
  std::string ReadAll() {
    CloseWrite();
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(Read, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
};

void WriteBytes(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A headless console whose keys are the given bytes, then the end of input.
struct HeadlessConsole {
  Pipe Keys;
  Pipe Output;
  explicit HeadlessConsole(const std::string& keys, bool nested = false, std::string screenFile = {}) {
    WriteBytes(Keys.Write, keys);
    Keys.CloseWrite();
    console::ConsoleSettings settings;
    settings.KeyFd = Keys.Read;
    settings.OutputFd = Output.Write;
    settings.ForceHeadless = true;
    settings.Nested = nested;
    settings.ScreenFile = std::move(screenFile);
    console::StartConsole(settings);
  }
  ~HeadlessConsole() { console::StopConsole(); }
  // Ends the program's console and returns what it wrote out.
  std::string Finish() {
    console::StopConsole();
    return Output.ReadAll();
  }
};

// Runs fn, which must end the program; returns the exit code.
template <typename Fn>
int EndCodeOf(Fn fn) {
  try {
    fn();
  } catch (const runtime::ProgramEnd& end) {
    return end.ExitCode;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

TEST(HeadlessKeys, EachKeyIsOneByteReadWhenAskedFor) {
  HeadlessConsole c(std::string("a\x1b\0H\r\n", 6) + "rest");
  EXPECT_EQ(console::ReadKey(), 'a');
  EXPECT_EQ(console::ReadKey(), 27);
  EXPECT_EQ(console::ReadKey(), 0);     // a scripted extended key: 0 then the scan code
  EXPECT_EQ(console::ReadKey(), 0x48);
  EXPECT_EQ(console::ReadKey(), 13);
  EXPECT_EQ(console::ReadKey(), 10);
  // Nothing was read ahead: the rest is still in the pipe for whoever reads next.
  char next[4] = {};
  ASSERT_EQ(::read(c.Keys.Read, next, 4), 4);
  EXPECT_EQ(std::string(next, 4), "rest");
  // Headless, the type-ahead buffer stays empty.
  console::PollTypeAhead();
  EXPECT_EQ(console::TypeAheadHead(), console::TypeAheadTail());
}

TEST(HeadlessKeys, EndOfInputIsRunTimeError100) {
  HeadlessConsole c("x");
  EXPECT_EQ(console::ReadKey(), 'x');
  EXPECT_EQ(EndCodeOf([] { console::ReadKey(); }), 100);
  const std::string out = c.Finish();
  // The place in whatever form the compiler recorded the source path.
  EXPECT_THAT(out, testing::ContainsRegex("Runtime error 100 at [^ ]*platform/console/console\\.cpp:[0-9]+\\."));
}

TEST(HeadlessKeys, ReadLineEditsAndEchoes) {
  struct Case {
    std::string Keys;
    std::size_t MaxLength;
    std::string Line;
  };
  const Case cases[] = {
      {"SHOW\r", 127, "SHOW"},
      {"SHOW\n", 127, "SHOW"},                // LF ends a line too
      {"ab\bc\r", 127, "ac"},                 // backspace removes the last character
      {"\b\bk\r", 127, "k"},                  // backspace on an empty line does nothing
      {"abc\b\b\b\bxy\r", 127, "xy"},
      {"abcdef\r", 3, "abc"},                 // no room: further characters ignored
      {std::string("\0Hz\r", 4), 127, "z"},   // an extended key edits nothing
      {"\x01q\t\r", 127, "q"},                // nor do other control keys (Esc: line_editor_test.cpp)
      {"\r", 127, ""},
      {"caf\x82\r", 127, "caf\x82"},
  };
  for (const Case& k : cases) {
    HeadlessConsole c(k.Keys + "after");
    console::GotoXY(17, 20);
    EXPECT_EQ(console::ReadLine(k.MaxLength), k.Line) << testing::PrintToString(k.Keys);
    EXPECT_EQ(console::WhereX(), 1);  // Enter ends the line on the screen as well
    EXPECT_EQ(console::WhereY(), 21);
    std::string shown;  // the echo, in UTF-8
    for (char ch : k.Line) shown += ch == '\x82' ? std::string("é") : std::string(1, ch);
    EXPECT_EQ(c.Finish(), shown.empty() ? "" : std::string(19, '\n') + std::string(16, ' ') + shown + "\n")
        << testing::PrintToString(k.Keys);
  }
}

TEST(HeadlessKeys, EndOfInputInsideALine) {
  HeadlessConsole c("ab");
  EXPECT_EQ(EndCodeOf([] { console::ReadLine(); }), 100);
}

TEST(HeadlessScreen, FinalScreenTextWithoutEscapes) {
  HeadlessConsole c("");
  console::TextColor(4);
  console::GotoXY(13, 3);
  console::Write("\xDA\xC4\xBF   ");
  console::GotoXY(1, 5);
  console::WriteLine("hello");
  console::Write("\a");
  console::GotoXY(70, 10);
  console::Write("\x01");
  const std::string out = c.Finish();
  EXPECT_EQ(out, "\n\n" + std::string(12, ' ') + "┌─┐\n\nhello\n\n\n\n\n" + std::string(69, ' ') + "☺\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(HeadlessScreen, EmptyScreenWritesNothingAndNestedProgramsWriteNothing) {
  {
    HeadlessConsole c("");
    EXPECT_EQ(c.Finish(), "");
  }
  HeadlessConsole nested("", true);
  console::Write("from the child");
  EXPECT_EQ(nested.Finish(), "");
}

TEST(HeadlessScreen, ScreenFileAtTheEnd) {
  testing_support::TempDir dir;
  const std::string path = dir / "screen.txt";
  screen::Screen expected;
  {
    HeadlessConsole c("", false, path);
    console::TextBackground(1);
    console::ClearScreen();
    console::TextColor(14);
    console::GotoXY(14, 9);
    console::Write("Quorvantix!");
    screen::SetBackground(expected, 1);
    screen::ClearScreen(expected);
    screen::SetForeground(expected, 14);
    screen::MoveCursor(expected, 14, 9);
    screen::WriteText(expected, "Quorvantix!");
    c.Finish();
  }
  const std::string content = testing_support::ReadFileText(path);
  EXPECT_EQ(content, screen::FormatScreenFile(expected, screen::ScreenFileKind::Screen));
  EXPECT_THAT(content, HasSubstr("cursor 25 9\n"));
}

TEST(HeadlessPauses, FastPausesTakeNoTimeButCount) {
  HeadlessConsole c("");
  const std::uint64_t before = dos::SkippedMilliseconds();
  console::ConsoleSettings settings;
  settings.Fast = true;
  settings.ForceHeadless = true;
  settings.OutputFd = c.Output.Write;
  console::StartConsole(settings);
  console::Delay(3'600'000);  // an hour: the test would time out if it slept
  console::Delay(200);
  EXPECT_EQ(dos::SkippedMilliseconds() - before, 3'600'200u);
}

TEST(HeadlessConsole, WriteEarlyEndsLinesWithCrLfOnTheScreen) {
  HeadlessConsole c("");
  runtime::WriteEarly("Runtime error 2 at x.\n");
  console::Write("next");
  EXPECT_EQ(c.Finish(), "Runtime error 2 at x.\nnext\n");
}

// --- The hand-over to a child program --------------------------------------

// A hand-over channel for a test, closed when it goes.
struct TestChannel {
  int Fd = channel::CreateChannel();
  ~TestChannel() { ::close(Fd); }
  screen::Screen Read() const {
    std::string text;
    screen::Screen shown;
    EXPECT_TRUE(channel::ReadChannel(Fd, text, 1 << 20));
    EXPECT_TRUE(screen::ParseScreenFile(text, screen::ScreenFileKind::Handover, shown)) << text;
    return shown;
  }
};

TEST(Handover, ChildContinuesTheScreenAndTheParentContinuesFromTheChild) {
  testing_support::TempDir dir;
  const TestChannel handover;
  ASSERT_GE(handover.Fd, 0);
  const std::string screenFile = dir / "screen.txt";
  HeadlessConsole parent("", false, screenFile);
  console::TextColor(14);
  console::WriteLine("parent line");
  console::SuspendForChild(handover.Fd);

  testing_support::ProgramRun child;
  child.Program = testing_support::BuiltProgram("tests/console_probe");
  child.Arguments = {"child", std::to_string(handover.Fd)};
  child.Fast = false;
  ::fcntl(handover.Fd, F_SETFD, 0);  // the child inherits it
  const testing_support::ProgramOutcome outcome = testing_support::RunProgram(child);
  ::fcntl(handover.Fd, F_SETFD, FD_CLOEXEC);
  ASSERT_EQ(outcome.Signal, 0);
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Output, "");  // a nested program leaves the printing to the outermost

  console::ResumeAfterChild(handover.Fd);
  EXPECT_EQ(console::WhereX(), 1);
  EXPECT_EQ(console::WhereY(), 3);
  EXPECT_EQ(console::CurrentForeground(), 10);  // the child's colours
  EXPECT_EQ(console::CurrentBackground(), 4);
  console::Write("parent again");
  EXPECT_EQ(parent.Finish(), "parent line\nchild was here\nparent again\n");

  screen::Screen final;
  ASSERT_TRUE(screen::LoadScreenFile(screenFile, screen::ScreenFileKind::Screen, final));
  EXPECT_EQ(screen::CellAt(final, 1, 1).Foreground, 14);
  EXPECT_EQ(screen::CellAt(final, 1, 2), (screen::Cell{'c', 10, 4}));
  EXPECT_EQ(screen::CellAt(final, 1, 3), (screen::Cell{'p', 10, 4}));
}

TEST(Handover, AFreshScreenWhenTheHandoverIsEmptyOrBroken) {
  for (const std::string content : {"", "not a screen\n"}) {
    const TestChannel handover;
    ASSERT_TRUE(channel::WriteChannel(handover.Fd, content));
    Pipe output;
    console::ConsoleSettings settings;
    settings.ForceHeadless = true;
    settings.OutputFd = output.Write;
    settings.HandoverFd = handover.Fd;
    settings.Nested = true;
    console::StartConsole(settings);
    EXPECT_EQ(console::WhereX(), 1) << content;
    EXPECT_EQ(console::CurrentForeground(), 7);
    EXPECT_EQ(console::CurrentBackground(), 0);
    console::Write("x");
    console::StopConsole();
    // The program's end hands its screen back through the same channel.
    EXPECT_EQ(screen::CellAt(handover.Read(), 1, 1).Character, 'x');
  }
}

// --- The keyboard of a terminal --------------------------------------------

struct PseudoTerminal {
  int Master = -1;
  int Slave = -1;
  PseudoTerminal() {
    Master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) return;
    Slave = ::open(::ptsname(Master), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (Slave >= 0) ::close(Slave);
    if (Master >= 0) ::close(Master);
  }
  // Types bytes and waits until the program's side can read them all.
  void Type(const std::string& bytes) const {
    int before = 0;
    ::ioctl(Slave, FIONREAD, &before);
    WriteBytes(Master, bytes);
    for (int i = 0; i < 2000; ++i) {
      int waiting = 0;
      ::ioctl(Slave, FIONREAD, &waiting);
      if (waiting >= before + static_cast<int>(bytes.size())) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "typed bytes did not arrive";
  }
};

struct TerminalKeyboard {
  PseudoTerminal Pty;
  Pipe Output;
  TerminalKeyboard() {
    if (Pty.Slave < 0) return;
    console::ConsoleSettings settings;
    settings.KeyFd = Pty.Slave;
    settings.OutputFd = Output.Write;  // the screen stays headless
    console::StartConsole(settings);
  }
  ~TerminalKeyboard() { console::StopConsole(); }
};

int KeysWaiting() {
  return ((console::TypeAheadTail() - console::TypeAheadHead() + 32) % 32) / 2;
}

TEST(TerminalKeys, RawModeWhileRunningAndRestoredAfter) {
  PseudoTerminal pty;
  if (pty.Slave < 0) GTEST_SKIP() << "no pseudo-terminal";
  Pipe output;
  console::ConsoleSettings settings;
  settings.KeyFd = pty.Slave;
  settings.OutputFd = output.Write;
  console::StartConsole(settings);
  termios mode{};
  ASSERT_EQ(::tcgetattr(pty.Slave, &mode), 0);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(mode.c_iflag & ICRNL, 0u);
  EXPECT_EQ(mode.c_cc[VSUSP], _POSIX_VDISABLE);
  console::StopConsole();
  ASSERT_EQ(::tcgetattr(pty.Slave, &mode), 0);
  EXPECT_NE(mode.c_lflag & ICANON, 0u);
  EXPECT_NE(mode.c_lflag & ECHO, 0u);
}

TEST(TerminalKeys, KeysDecodedAndExtendedKeysInTwoReads) {
  TerminalKeyboard t;
  if (t.Pty.Slave < 0) GTEST_SKIP() << "no pseudo-terminal";
  t.Pty.Type("d\x1b[A\x7F\r\x1bOP\x1b[24~\x1a");
  const int expected[] = {'d', 0, 0x48, 8, 13, 0, 0x3B, 0, 0x86, 26};
  for (int key : expected) EXPECT_EQ(console::ReadKey(), key);
  t.Pty.Type("\x1b");  // a lone ESC arrives by itself after the short wait
  EXPECT_EQ(console::ReadKey(), 27);
  // Up edits nothing; Left takes back a character, as DOS's line editor does.
  t.Pty.Type("ab\x7F" "c\x1b[A\r");
  EXPECT_EQ(console::ReadLine(), "ac");
  t.Pty.Type("ab\x1b[Dc\r");
  EXPECT_EQ(console::ReadLine(), "ac");
}

TEST(TerminalKeys, TypeAheadFlushDiscardsWaitingKeys) {
  TerminalKeyboard t;
  if (t.Pty.Slave < 0) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(console::TypeAheadHead(), 0x1E);
  t.Pty.Type("ab\x1b[B");
  console::PollTypeAhead();
  EXPECT_EQ(KeysWaiting(), 3);
  EXPECT_EQ(console::TypeAheadTail(), 0x1E + 6);
  // What a flush of the keyboard does: head := tail.
  console::SetTypeAheadHead(console::TypeAheadTail());
  EXPECT_EQ(KeysWaiting(), 0);
  t.Pty.Type("k");
  EXPECT_EQ(console::ReadKey(), 'k');

  // Keys in the buffer come before later ones, in order.
  t.Pty.Type("xy");
  console::PollTypeAhead();
  t.Pty.Type("z");
  EXPECT_EQ(console::ReadKey(), 'x');
  EXPECT_EQ(console::ReadKey(), 'y');
  EXPECT_EQ(console::ReadKey(), 'z');
}

TEST(TerminalKeys, TypeAheadHoldsFifteenKeysAndWraps) {
  TerminalKeyboard t;
  if (t.Pty.Slave < 0) GTEST_SKIP() << "no pseudo-terminal";
  // Move the head and tail along first, so that the buffer wraps.
  t.Pty.Type("12345");
  console::PollTypeAhead();
  console::SetTypeAheadHead(console::TypeAheadTail());
  t.Pty.Type("ABCDEFGHIJKLMNOPQRST");
  console::PollTypeAhead();
  EXPECT_EQ(KeysWaiting(), 15);  // the last five were dropped
  std::string read;
  for (int i = 0; i < 15; ++i) read += static_cast<char>(console::ReadKey());
  EXPECT_EQ(read, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(KeysWaiting(), 0);
  t.Pty.Type("!");
  EXPECT_EQ(console::ReadKey(), '!');
  // Values that are no slot of the buffer are ignored.
  const std::uint16_t head = console::TypeAheadHead();
  console::SetTypeAheadHead(0x1F);
  console::SetTypeAheadHead(0x3E);
  console::SetTypeAheadHead(0x00);
  EXPECT_EQ(console::TypeAheadHead(), head);
}

TEST(TerminalKeys, PendingScanCodeSurvivesAFlush) {
  TerminalKeyboard t;
  if (t.Pty.Slave < 0) GTEST_SKIP() << "no pseudo-terminal";
  t.Pty.Type("\x1b[B");
  EXPECT_EQ(console::ReadKey(), 0);
  t.Pty.Type("zz");
  console::PollTypeAhead();
  console::SetTypeAheadHead(console::TypeAheadTail());
  EXPECT_EQ(console::ReadKey(), 0x50);  // not in the BIOS buffer, so not flushed
  t.Pty.Type("m");
  EXPECT_EQ(console::ReadKey(), 'm');
}

// A terminal that hangs up ends the program as the SIGHUP of a closed
// terminal does (the run ends by that signal), whichever comes first.
TEST(TerminalKeys, HangUpWhileAKeyIsAwaitedEndsAsBySighup) {
  auto t = std::make_unique<TerminalKeyboard>();
  if (t->Pty.Slave < 0) GTEST_SKIP() << "no pseudo-terminal";
  ::close(t->Pty.Master);
  t->Pty.Master = -1;
  EXPECT_EQ(EndCodeOf([] { console::ReadKey(); }), 128 + SIGHUP);
  EXPECT_EQ(end_signals::Pending(), SIGHUP);
  end_signals::Clear();
}

}  // namespace
