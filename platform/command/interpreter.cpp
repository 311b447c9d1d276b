#include "platform/command/interpreter.h"

#include "platform/command/builtins.h"
#include "platform/command/command_line.h"
#include "platform/command/file_commands.h"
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

// Where a pipeline's commands leave their output for the next: TEMP, or the
// current drive's root.
std::string PipeDirectory(const Session& session) {
  const std::string temp = Variable(session, "TEMP");
  if (!temp.empty()) return temp;
  return std::string(1, static_cast<char>('A' + dos::CurrentDrive())) + ":\\";
}

void RunRedirected(Session& session, const std::string& command, const std::string& input, const std::string& output,
                   bool append) {
  Redirection redirection;
  if (!StartRedirection(session, input, output, append, redirection)) return;
  RunCommand(session, command);
  EndRedirection(session, redirection);
}

// A pipeline's files in use: the one the last command wrote, the one the
// running command writes. They are deleted however the pipeline ends, also
// when the program ends in the middle of it (a signal, a run-time error:
// the program's end unwinds through here), so that none stays on the drive.
struct PipeFiles {
  std::string Previous;
  std::string Next;
  PipeFiles() = default;
  PipeFiles(const PipeFiles&) = delete;
  PipeFiles& operator=(const PipeFiles&) = delete;
  ~PipeFiles() {
    for (const std::string* name : {&Previous, &Next}) {
      if (!name->empty()) dos::DeleteFile(*name);
    }
  }
};

// The commands of a pipeline in turn, each one's output in a file of its
// own that the next one reads, as COMMAND.COM does it; the files go when
// they have been read. A command's own "<" or ">" counts over the pipe's.
void RunPipeline(Session& session, const std::vector<std::string>& segments) {
  std::vector<std::pair<std::string, Redirections>> commands;
  for (const std::string& segment : segments) {
    Redirections redirections;
    std::string command = TakeRedirections(segment, redirections);
    if (redirections.MissingName) {
      WriteErrorLine(session, "Syntax error");
      return;
    }
    commands.emplace_back(std::move(command), redirections);
  }
  const std::string directory = commands.size() > 1 ? PipeDirectory(session) : "";
  PipeFiles files;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i + 1 < commands.size()) {
      dos::File file;
      if (CreateUniqueFile(directory, files.Next, file) != dos::kOk) {
        files.Next.clear();
        WriteErrorLine(session, "Intermediate file error during pipe");
        break;
      }
      dos::CloseFile(file);
    }
    const auto& [command, redirections] = commands[i];
    const std::string& output = redirections.Output.empty() ? files.Next : redirections.Output;
    RunRedirected(session, command, redirections.Input.empty() ? files.Previous : redirections.Input, output,
                  !redirections.Output.empty() && redirections.Append);
    if (!files.Previous.empty()) dos::DeleteFile(files.Previous);
    files.Previous = std::move(files.Next);
    files.Next.clear();
    if (session.Interrupted || session.ExitRequested) break;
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
  RunPipeline(session, SplitPipeline(text));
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
  // CALL's batch file runs to its end before the line that called it goes
  // on, as the batch file after that line: the line's redirection is over.
  if (call && session.Batches.size() > depth) {
    EndInnermostRedirection(session);
    RunBatchesAbove(session, depth);
  }
}

void RunBatches(Session& session) { RunBatchesAbove(session, 0); }

}  // namespace command
