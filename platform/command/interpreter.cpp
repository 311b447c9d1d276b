#include "platform/command/interpreter.h"

#include "platform/command/builtins.h"
#include "platform/command/command_line.h"
#include "platform/command/program_start.h"
#include "platform/console.h"

namespace command {
namespace {

void RunBuiltin(Session& session, const BuiltinCommand& builtin, std::string_view tail) {
  Invocation invocation;
  if (!ParseInvocation(session, builtin, tail, invocation)) return;
  Followup followup;
  builtin.Run(session, invocation, followup);
  for (const std::string& command : followup.Commands) RunCommand(session, command, followup.Call);
}

}  // namespace

void RunLine(Session& session, std::string_view line, bool fromBatch) {
  line = SkipDelimiters(line);
  bool quiet = false;
  if (!line.empty() && line.front() == '@') {
    quiet = true;
    line = SkipDelimiters(line.substr(1));
  }
  std::string label;
  if (fromBatch && IsLabelLine(line, label)) return;
  if (fromBatch && session.Echo && !quiet) {
    console::Write("\r\n" + Prompt());
    console::Write(line);
    console::WriteLine();
  }
  std::string_view tail;
  const BuiltinCommand* builtin = line.empty() ? nullptr : FindBuiltinIn(line, tail);
  if (line.empty() || (builtin != nullptr && builtin->Name == "REM")) return;  // REM's line is not parsed
  Redirections redirections;
  const std::string command = TakeRedirections(line, redirections);
  if (redirections.MissingName) {
    WriteLine(session, "Syntax error");
    return;
  }
  if (redirections.Pipe || !redirections.Input.empty()) {
    WriteLine(session, "Pipes and input redirection are not supported here");
    return;
  }
  if (!redirections.Output.empty() && !StartRedirection(session, redirections)) return;
  RunCommand(session, command);
  EndRedirection(session);
}

void RunCommand(Session& session, std::string_view text, bool call) {
  text = SkipDelimiters(text);
  if (text.empty()) return;
  char letter = 0;
  if (IsDriveChange(text, letter)) {
    const std::uint8_t drive = static_cast<std::uint8_t>(letter - 'A');
    dos::SelectDrive(drive);
    if (dos::CurrentDrive() != drive) WriteLine(session, "Invalid drive specification");
    return;
  }
  std::string_view tail;
  if (const BuiltinCommand* builtin = FindBuiltinIn(text, tail)) {
    RunBuiltin(session, *builtin, tail);
    return;
  }
  const ProgramCall program = SplitProgram(text);
  StartProgram(session, program.Name, program.Tail, call);
}

void RunBatches(Session& session) {
  while (!session.Batches.empty() && !session.ExitRequested) {
    // DOS looks for Ctrl+C between the lines of a batch file.
    if (console::BreakPressed()) {
      console::WriteLine("^C");
      AskToTerminateBatch(session);
      continue;
    }
    BatchFile& batch = session.Batches.back();
    std::string line;
    const LineRead read = ReadBatchLine(session.Reader, batch, line);
    if (read == LineRead::Missing) WriteLine(session, "Batch file missing");
    if (read != LineRead::Line) {
      EndBatch(session);
      continue;
    }
    const std::string expanded = ExpandBatchLine(line, batch.Parameters, session.Environment);
    RunLine(session, expanded, true);
  }
}

}  // namespace command
