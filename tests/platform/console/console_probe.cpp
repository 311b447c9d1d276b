// A small program over the console, run by the console tests:
//   console_probe terminal          draws a red frame with a cyan text, then
//                                   shows the code of every key until q;
//                                   its pid goes to $PROBE_PID_FILE if set
//   console_probe child FD          a nested program: continues the screen
//                                   handed over through the channel FD,
//                                   writes a line in light green on red,
//                                   and ends
//   console_probe parent            writes a line, runs "child FD" on the
//                                   same terminal with a channel of its
//                                   own, writes on from where the child
//                                   left, and shows one key
#include "platform/dos/channel.h"
#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "platform/dos/runtime.h"
#include "platform/end_signals.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

void Frame() {
  console::TextColor(4);
  console::GotoXY(13, 3);
  console::Write("\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
  console::GotoXY(13, 4);
  console::Write("\xB3");
  console::GotoXY(24, 4);
  console::Write("\xB3");
  console::GotoXY(13, 5);
  console::Write("\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
  console::TextColor(3);
  console::GotoXY(14, 4);
  console::Write("Press keys");
}

int Terminal() {
  if (const char* pidFile = std::getenv("PROBE_PID_FILE")) {
    if (FILE* file = std::fopen(pidFile, "w")) {
      std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
      std::fclose(file);
    }
  }
  console::StartConsole(console::ConsoleSettings{});
  Frame();
  console::Sound(200);
  console::Delay(10);
  console::NoSound();
  console::TextColor(14);
  int row = 7;
  try {
    for (;;) {
      console::GotoXY(1, row);
      console::Write("waiting");
      const std::uint8_t key = console::ReadKey();
      if (key == 'q') break;
      std::string text = "key " + std::to_string(key);
      if (key == 0) text += " " + std::to_string(console::ReadKey());
      console::GotoXY(1, row);
      console::Write(text + "   ");
      if (++row > 20) row = 7;
    }
  } catch (const runtime::ProgramEnd& end) {
    console::StopConsole();
    return end.ExitCode;
  }
  console::GotoXY(1, 22);
  console::Write("done");
  console::StopConsole();
  return 0;
}

int Child(const char* handover) {
  console::ConsoleSettings settings;
  settings.HandoverFd = std::atoi(handover);
  settings.Nested = true;
  console::StartConsole(settings);
  console::TextColor(10);
  console::TextBackground(4);
  console::WriteLine("child was here");
  console::StopConsole();
  return 0;
}

int Parent(const std::string& self) {
  console::StartConsole(console::ConsoleSettings{});
  console::TextColor(14);
  console::WriteLine("parent line");
  const int handover = channel::CreateChannel();
  ::fcntl(handover, F_SETFD, 0);  // the child inherits it
  console::SuspendForChild(handover);
  const int status = std::system(("'" + self + "' child " + std::to_string(handover)).c_str());
  console::ResumeAfterChild(handover);
  console::Write("parent again, child status " + std::to_string(status) + " ");
  try {
    console::Write("key " + std::to_string(console::ReadKey()));
  } catch (const runtime::ProgramEnd& end) {
    console::StopConsole();
    return end.ExitCode;
  }
  console::GotoXY(1, 22);
  console::Write("done");
  console::StopConsole();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // The signals that end a program end this one at its next key, as a
  // program's start sets them up.
  end_signals::Install();
  if (mode == "terminal") return Terminal();
  if (mode == "child" && argc > 2) return Child(argv[2]);
  if (mode == "parent") return Parent(argv[0]);
  std::fprintf(stderr, "usage: console_probe terminal | child FD | parent\n");
  return 2;
}
