// Finding a program and starting it, as DOS does.
//
// The name is looked up in the current directory, then (a bare name, with
// no drive or directory) in each PATH entry in turn; in each place with
// .COM, .EXE and .BAT in that order, or only as given when it has one of
// those extensions. A host program of the machine (deployr, starter,
// command: no extension, an ELF or "#!" file) is found by its name as given,
// before the extensions are tried. COMMAND, found nowhere, is the
// interpreter that COMSPEC names, as DOS loads it from there.
//
// A batch file runs in this interpreter: started by name from another it
// takes that one's place (it does not return); CALL, or from the prompt or
// "/c", it runs on top and returns. Any other program runs through DOS
// program execution (a DOS program in DOSBox) with the interpreter's
// environment and standard handles, its exit code the new ERRORLEVEL.
#pragma once

#include <string>
#include <string_view>

#include "platform/command/session.h"

namespace command {

bool FindProgram(const Session& session, std::string_view name, std::string& found);

void StartProgram(Session& session, std::string_view name, std::string_view tail, bool call);

}  // namespace command
