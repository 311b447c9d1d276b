#include "platform/command/interpreter.h"

#include "platform/command/builtins.h"
#include "platform/command/command_line.h"
#include "platform/command/program_start.h"
#include "platform/console/console.h"

namespace command {
namespace {

// Runs the batch files in progress above the first `depth` of them.
void RunBatchesAbove(Session& session, std::size_t depth) {
  while (session.Batches.size() > depth && !session.ExitRequested) {
    // DOS looks for Ctrl+C between the lines of a batch file.
    if (console::BreakPressed()) {
      console::WriteLine("^C");
      AskToTerminateBatch(session);
      continue;
    }
    BatchFile& batch = session.Batches.back();
    std::string line;
    const LineRead read = ReadBatchLine(session.Reader, batch, line);
    if (read == LineRead::Missing || read == LineRead::Gone) WriteErrorLine(session, "Batch file missing");
    if (read != LineRead::Line) {
      EndBatch(session);
      continue;
    }
    const std::string expanded = ExpandBatchLine(line, batch.Parameters, session.Environment);
    RunLine(session, expanded, true);
  }
}

// The commands a built-in handed back, in order. One that starts a batch
// file by name ends the rest: that batch file takes the place of the one
// that ran them, or of the prompt's line.
void RunFollowup(Session& session, const Followup& followup) {
  for (const std::string& command : followup.Commands) {
    if (session.Interrupted || session.ExitRequested) return;
    std::string_view text = command;
    if (followup.ShowEach) {
      text = SkipBlanks(text);
      if (!text.empty() && text.front() == '@') {
        text.remove_prefix(1);
      } else if (session.Echo) {
        ShowCommand(session, text);
      }
    }
    const std::size_t depth = session.Batches.size();
    const std::uint64_t running = depth == 0 ? 0 : session.Batches.back().Serial;
    if (followup.ProgramOnly) {
      const ProgramCall program = SplitProgram(text);
      StartProgram(session, program.Name, program.Tail, false);
    } else {
      RunCommand(session, text, followup.Call);
    }
    if (session.Batches.size() != depth || (depth > 0 && session.Batches.back().Serial != running)) return;
  }
}

void RunBuiltin(Session& session, const BuiltinCommand& builtin, std::string_view tail) {
  Invocation invocation;
  if (!ParseInvocation(session, builtin, tail, invocation)) return;
  Followup followup;
  builtin.Run(session, invocation, followup);
  RunFollowup(session, followup);
}

}  // namespace

void RunLine(Session& session, std::string_view line, bool fromBatch) {
  std::string_view text = SkipDelimiters(line);
  bool quiet = false;
  if (!text.empty() && text.front() == '@') {
    quiet = true;
    text = SkipDelimiters(text.substr(1));
  }
  std::string label;
  if (fromBatch && IsLabelLine(text, label)) return;
  if (fromBatch && session.Echo && !quiet) ShowCommand(session, line);  // an indented line with its blanks
  if (text.empty()) return;
  Redirections redirections;
  const std::string command = TakeRedirections(text, redirections);
  if (redirections.MissingName) {
    WriteErrorLine(session, "Syntax error");
    return;
  }
  if (redirections.Pipe || !redirections.Input.empty()) {
    WriteErrorLine(session, "Pipes and input redirection are not supported here");
    return;
  }
  if (!redirections.Output.empty() && !StartRedirection(session, redirections)) return;
  RunCommand(session, command);
  EndRedirection(session);
  if (session.Interrupted) {
    session.Interrupted = false;
    AskToTerminateBatch(session);
  }
}

void RunCommand(Session& session, std::string_view text, bool call) {
  text = SkipDelimiters(text);
  if (text.empty()) return;
  char letter = 0;
  if (IsDriveChange(text, letter)) {
    const std::uint8_t drive = static_cast<std::uint8_t>(letter - 'A');
    dos::SelectDrive(drive);
    if (dos::CurrentDrive() != drive) WriteErrorLine(session, "Invalid drive specification");
    return;
  }
  std::string_view tail;
  if (const BuiltinCommand* builtin = FindBuiltinIn(text, tail)) {
    RunBuiltin(session, *builtin, tail);
    return;
  }
  const ProgramCall program = SplitProgram(text);
  const std::size_t depth = session.Batches.size();
  StartProgram(session, program.Name, program.Tail, call);
  // CALL's batch file runs to its end before the line that called it goes on.
  if (call && session.Batches.size() > depth) RunBatchesAbove(session, depth);
}

void RunBatches(Session& session) { RunBatchesAbove(session, 0); }

}  // namespace command
