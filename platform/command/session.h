// The interpreter's session: its state, and the layer beneath the
// dispatcher that every command calls down into: output, the questions it
// asks, the environment and the batch files in progress. Nothing here runs
// a command; the dispatcher (interpreter.h) and the commands call these,
// never the other way round.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command/batch_file.h"
#include "platform/command/command_line.h"
#include "platform/dos.h"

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
  LineReader Reader = DosLineReader();   // where batch files are read from
};

// The variables the interpreter starts with: COMSPEC and PATH as DOS gives them.
void StartEnvironment(Session& session);
void SetVariable(Session& session, std::string_view name, std::string_view value);  // empty value: removed

// The interpreter's output: on the screen (tabs to the next multiple of
// eight columns, as DOS's console device shows them) or where a
// redirection sends it.
void Write(Session& session, std::string_view text);
void WriteLine(Session& session, std::string_view text = {});

// Sends the output to the redirection's file or device; false (with DOS's
// message) when the file cannot be made. EndRedirection puts it back on
// the screen.
bool StartRedirection(Session& session, const Redirections& redirections);
void EndRedirection(Session& session);

// Ends the batch file in progress (ECHO back as it was when it began).
void EndBatch(Session& session);

// After Ctrl+C: while a batch file runs, "Terminate batch job (Y/N)?"
// until Y or N is pressed; Y ends every batch file in progress.
void AskToTerminateBatch(Session& session);

// PAUSE's wait: "Press any key to continue . . ." and a key; Ctrl+C shows
// "^C" and asks whether to end the batch.
void WaitForKey(Session& session);

// The answer to a question that DOS asks with a line of input: its first
// letter, one of `answers`, asked again until it is one; 0 when Ctrl+C
// ended the line (after asking whether to end the batch).
char AskLine(Session& session, std::string_view question, std::string_view answers);

// "C:\SHOW1>": the current drive and directory.
std::string Prompt();

// DOS's message for an error code of its file services.
std::string ErrorText(int dosError);

}  // namespace command
