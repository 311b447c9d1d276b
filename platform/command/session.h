// The interpreter's session: its state, and the layer beneath the
// dispatcher that every command calls down into: output, the questions it
// asks, the environment and the batch files in progress. Nothing here runs
// a command; the dispatcher (interpreter.h) and the commands call these,
// never the other way round.
//
// Output goes to DOS's standard output (handle 1), DOS's messages to
// standard error (handle 2), so that "MD X > NUL" still shows "Unable to
// create directory"; the questions read standard input (handle 0). A
// redirection makes these handles the files it names, as COMMAND.COM does,
// and the programs started meanwhile inherit them. Every write to the
// console looks for Ctrl+C (with BREAK ON every write does): once it is
// seen, "^C" is shown, the session is interrupted, and nothing more of the
// command is written; the command sees Interrupted and ends, and the
// dispatcher asks whether to end the batch file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command/batch_file.h"
#include "platform/command/command_line.h"
#include "platform/dos/dos.h"

namespace command {

// The standard handles as they were before a redirection, to be put back.
struct Redirection {
  bool Input = false;   // standard input was redirected: SavedInput holds it
  bool Output = false;  // standard output was
  dos::File SavedInput;
  dos::File SavedOutput;
};

struct Session {
  bool Echo = true;                      // ECHO ON: batch lines are shown before they run
  int ErrorLevel = 0;                    // the last program's exit code
  std::vector<BatchFile> Batches;        // batch files in progress: CALL adds one, the last runs
  std::uint64_t BatchesStarted = 0;      // batch files started so far (each one's Serial)
  std::vector<std::string> Environment;  // "NAME=value" in the order set
  bool ExitRequested = false;            // EXIT: the interpreter ends
  bool StartFailed = false;              // the last program named could not be started
  bool Interrupted = false;              // Ctrl+C came during the command: it ends
  bool BreakOn = false;                  // BREAK ON
  bool VerifyOn = false;                 // VERIFY ON
  bool OutputFailed = false;             // standard output refused a write: the command's output ends
  std::vector<Redirection*> Redirections;  // those in force, the innermost last
  LineReader Reader = DosLineReader();   // where batch files are read from
};

// How deep batch files may nest through CALL. DOS has no fixed number: each
// CALL takes a little of its memory, until "Insufficient memory". Ours
// takes almost none, so a batch file that calls itself would grow without
// end; 16 levels are far more than any demo disk's batch files use (theirs
// nest two deep), and a runaway CALL ends at once.
inline constexpr std::size_t kMaxBatchDepth = 16;

// The variables the interpreter starts with: its program's environment
// (COMSPEC and PATH for the outermost program, the parent's otherwise).
void StartEnvironment(Session& session);
void SetVariable(Session& session, std::string_view name, std::string_view value);  // empty value: removed
std::string Variable(const Session& session, std::string_view name);              // "" when unset

// Standard output. Nothing is written once the session is interrupted.
void Write(Session& session, std::string_view text);
void WriteLine(Session& session, std::string_view text = {});
// Standard error, for DOS's messages.
void WriteError(Session& session, std::string_view text);
void WriteErrorLine(Session& session, std::string_view text);

// A command shown before it runs, as ECHO ON shows batch lines: an empty
// line, the prompt, the command.
void ShowCommand(Session& session, std::string_view text);

// Whether Ctrl+C has come (during output, a question, or a program):
// "^C" is shown once and the session is interrupted.
bool CheckBreak(Session& session);
// Marks the session interrupted after a Ctrl+C that has been shown.
void Interrupt(Session& session);

// Makes standard input the file or device named (input; "" for none) and
// standard output the one named (output, appended to with append); false,
// with DOS's message and nothing changed, when the input is not there or
// the output cannot be made. EndRedirection puts the handles back (once:
// a second call does nothing).
bool StartRedirection(Session& session, const std::string& input, const std::string& output, bool append,
                      Redirection& redirection);
void EndRedirection(Session& session, Redirection& redirection);
// Ends the innermost redirection in force early (CALL's batch file runs
// after its line, where the line's redirection no longer holds).
void EndInnermostRedirection(Session& session);

// A batch file on top of those in progress (CALL, or the first), or in the
// place of the running one (started by name from a batch file, which does
// not return). False, after DOS's message and with every batch file ended,
// when CALL would nest deeper than kMaxBatchDepth.
bool PushBatch(Session& session, BatchFile batch, bool onTop);
// Ends the batch file in progress (ECHO back as it was when it began).
void EndBatch(Session& session);
// Ends every batch file in progress.
void EndAllBatches(Session& session);

// After Ctrl+C: while a batch file runs, "Terminate batch job (Y/N)?"
// until Y or N is pressed; Y ends every batch file in progress.
void AskToTerminateBatch(Session& session);

// "Press any key to continue . . ." and a key, without a line end after
// it; false when the key was Ctrl+C (shown "^C"; the session is
// interrupted). PAUSE's wait is that and the line end.
bool PressAnyKey(Session& session);
void WaitForKey(Session& session);

// The answer to a question that DOS asks with a line of input: its first
// letter, one of `answers`, asked again until it is one; 0 when Ctrl+C
// ended the line (the session is interrupted).
char AskLine(Session& session, std::string_view question, std::string_view answers);
// A question answered with a line of input ("Enter new date (mm-dd-yy): ");
// false when Ctrl+C (or the end of redirected input) ended it, the session
// interrupted.
bool AskText(Session& session, std::string_view question, std::string& answer);
// A line typed at the prompt: with DOS's line editor, or (when standard
// input is redirected, "COMMAND < LINES.TXT") the next line of what it is
// redirected to, shown as it is read; false at the end of that.
bool ReadCommandLine(Session& session, std::size_t maxLength, std::string& line);
// The same with one key, shown with a line end ("Delete (Y/N)?").
char AskKey(Session& session, std::string_view question, std::string_view answers);

// The prompt: PROMPT's text with its $ codes, or $P$G when PROMPT is not
// set ("C:\SHOW1>").
std::string PromptText(const Session& session);
// The prompt of a PROMPT text.
std::string ExpandPrompt(std::string_view text);

// The clock as DATE, TIME and PROMPT show it: "Tue 03-15-1994" and
// "10:30:15.42a" (TIME) or "10:30:15.42" (PROMPT's $T).
std::string DateText(const dos::Date& date);
std::string TimeText(const dos::TimeOfDay& time, bool twelveHours);

// "MS-DOS Version 6.22", as DOS_VERSION gives the version.
std::string VersionText();

// DOS's message for an error code of its file services.
std::string ErrorText(int dosError);

}  // namespace command
