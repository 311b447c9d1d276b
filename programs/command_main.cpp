// The command interpreter of the emulated machine, the program that COMSPEC
// names by default, as DOS 6.22's COMMAND.COM behaves.
//
// "command /c LINE" runs one line (a batch file it starts runs to its end)
// and ends with the ERRORLEVEL, or with 1 when the line names a program
// that cannot be started ("Bad command or file name"). The switch may be
// joined to the line ("/cSHOW"), as DOS's interpreter takes it, and other
// switches before it are passed over. Without /c it is interactive: the
// prompt (PROMPT's, "C:\SHOW1>" by default), a line read with DOS's line
// editor, the line run; EXIT ends it. Ctrl+C is taken over: in a batch file it asks whether
// to end the batch. CommandMain is one of the overlay's mains, which the
// program file command runs; the interpreter itself is platform/command/,
// which this main starts as every program of the machine is started.
#include <string>
#include <string_view>

#include "platform/command/command_line.h"
#include "platform/command/interpreter.h"
#include "platform/console/console.h"
#include "platform/machine/run.h"
#include "programs/program_mains.h"

namespace {

constexpr runtime::ProgramHelp kHelp{
    "command [/c LINE]",
    "The emulated machine's command interpreter, as DOS 6.22's behaves for\n"
    "batch files. DOS programs (.COM and .EXE that are no host programs) run\n"
    "in DOSBox: dosbox on PATH, or the program that DOS_DOSBOX names.\n"
    "\n"
    "  /c LINE  runs LINE (the words after /c, joined by blanks; a batch file\n"
    "           it starts runs to its end) and ends. /C counts too, and the\n"
    "           line may follow without a blank (/cDIR); arguments before the\n"
    "           switch are passed over. /c alone runs nothing and ends with 0\n"
    "Without /c (other arguments are passed over) it shows the prompt (C:\\>)\n"
    "and runs the lines typed until EXIT.\n"
    "\n"
    "Exit code: the ERRORLEVEL, the last program's exit code (128 + the\n"
    "signal's number when a signal ended it); 1 when the /c line names\n"
    "nothing that can be run (\"Bad command or file name\").\n"};

constexpr std::size_t kLineLength = 127;  // what DOS's line input holds
constexpr int kNotStarted = 1;            // exit code of a "/c" line that names nothing runnable

bool IsRunSwitch(std::string_view word) { return word.size() >= 2 && word[0] == '/' && (word[1] == 'c' || word[1] == 'C'); }

// The line after "/c" (the words after it joined by blanks); false without "/c".
bool RunSwitchLine(std::string& line) {
  int index = 1;
  while (index <= runtime::ParamCount() && !IsRunSwitch(runtime::ParamStr(index))) ++index;
  if (index > runtime::ParamCount()) return false;
  line = runtime::ParamStr(index).substr(2);
  for (++index; index <= runtime::ParamCount(); ++index) {
    if (!line.empty()) line += ' ';
    line += runtime::ParamStr(index);
  }
  return true;
}

void Interact(command::Session& session) {
  bool blankLine = true;  // DOS shows an empty line before the prompt after a command
  while (!session.ExitRequested) {
    if (session.Echo) {
      if (blankLine) console::WriteLine();
      console::Write(command::PromptText(session));
    }
    std::string line;
    if (!command::ReadCommandLine(session, kLineLength, line)) break;  // the end of redirected input
    // Ctrl+C ends the line empty; one typed after a line stays for its command.
    if (line.empty() && console::BreakPressed()) {
      blankLine = false;  // the line is dropped
      continue;
    }
    command::RunLine(session, line, false);
    command::RunBatches(session);
    blankLine = !command::SkipBlanks(line).empty();
  }
}

void Interpret() {
  console::TakeOverBreak();
  command::Session session;
  command::StartEnvironment(session);
  std::string line;
  if (!RunSwitchLine(line)) {
    Interact(session);
    runtime::EndProgram(session.ErrorLevel);
  }
  command::RunLine(session, line, false);
  const bool notStarted = session.StartFailed;
  command::RunBatches(session);
  runtime::EndProgram(notStarted ? kNotStarted : session.ErrorLevel);
}

}  // namespace

int CommandMain(int argc, char** argv) { return runtime::Run(argc, argv, Interpret, kHelp); }
