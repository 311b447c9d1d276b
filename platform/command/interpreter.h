// The dispatcher: a line as typed or read from a batch file, its
// redirections, then the command it names (a change of drive, a built-in
// command or a program), and the loop that runs the batch files in
// progress. It calls down into the commands and the session layer, which
// never call back up; what a command wants run next it hands back.
#pragma once

#include <string_view>

#include "platform/command/session.h"

namespace command {

// One line as typed or read from a batch file (already expanded): "@",
// labels, the echo of batch lines, redirections, then the command.
void RunLine(Session& session, std::string_view line, bool fromBatch);
// A command without echo or redirection: a change of drive, a built-in
// command or a program; `call` for CALL's command (a batch file returns).
void RunCommand(Session& session, std::string_view text, bool call = false);
// Runs the batch files in progress, line by line, until none is left.
void RunBatches(Session& session);

}  // namespace command
