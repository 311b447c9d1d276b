// The command interpreter's state and the steps that its parts share: the
// interpreter's output, running a line and the batch files in progress,
// the question after Ctrl+C, the prompt and DOS's messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/command/batch_file.h"
#include "platform/dos/dos.h"

namespace command {

// Where the output of the command being run goes (">" and ">>").
struct Output {
  bool ToFile = false;   // into File
  bool Discard = false;  // to the NUL device (or another device we have not got)
  dos::File File;
};

struct Session {
  bool Echo = true;                      // ECHO ON: batch lines are shown before they run
  int ErrorLevel = 0;                    // the last program's exit code
  std::vector<BatchFile> Batches;        // batch files in progress: CALL adds one, the last runs
  std::vector<std::string> Environment;  // "NAME=value" in the order set
  bool ExitRequested = false;            // EXIT: the interpreter ends
  bool StartFailed = false;              // the last program named could not be started
  Output Redirected;
};

// The variables the interpreter starts with: COMSPEC and PATH as DOS gives them.
void StartEnvironment(Session& session);
void SetVariable(Session& session, std::string_view name, std::string_view value);  // empty value: removed

// The interpreter's output: on the screen (tabs to the next multiple of
// eight columns, as DOS's console device shows them) or where a
// redirection sends it.
void Write(Session& session, std::string_view text);
void WriteLine(Session& session, std::string_view text = {});

// One line as typed or read from a batch file (already expanded): "@",
// labels, the echo of batch lines, redirections, then the command.
void RunLine(Session& session, std::string_view line, bool fromBatch);
// A command without echo or redirection: a change of drive, a built-in
// command or a program; `call` for CALL's command (a batch file returns).
void RunCommand(Session& session, std::string_view text, bool call = false);
// Runs the batch files in progress, line by line, until none is left.
void RunBatches(Session& session);
// Ends the batch file in progress (ECHO back as it was when it began).
void EndBatch(Session& session);

// After Ctrl+C: while a batch file runs, "Terminate batch job (Y/N)?"
// until Y or N is pressed; Y ends every batch file in progress.
void AskToTerminateBatch(Session& session);

// "C:\SHOW1>": the current drive and directory.
std::string Prompt();

// DOS's message for an error code of its file services.
std::string ErrorText(int dosError);

}  // namespace command
