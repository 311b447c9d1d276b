// The handlers of the built-in commands, for the table in builtins.cpp:
// batch files' commands (batch_commands.cpp), the machine's settings
// (machine_commands.cpp, clock_commands.cpp) and files (file_commands.cpp,
// dir_command.cpp, copy_command.cpp).
#pragma once

#include "platform/command/builtins.h"

namespace command {

void Call(Session& session, const Invocation& invocation, Followup& followup);
void Echo(Session& session, const Invocation& invocation, Followup& followup);
void For(Session& session, const Invocation& invocation, Followup& followup);
void Goto(Session& session, const Invocation& invocation, Followup& followup);
void If(Session& session, const Invocation& invocation, Followup& followup);
void Pause(Session& session, const Invocation& invocation, Followup& followup);
void Rem(Session& session, const Invocation& invocation, Followup& followup);
void Shift(Session& session, const Invocation& invocation, Followup& followup);

void Break(Session& session, const Invocation& invocation, Followup& followup);
void Cd(Session& session, const Invocation& invocation, Followup& followup);
void Cls(Session& session, const Invocation& invocation, Followup& followup);
void Ctty(Session& session, const Invocation& invocation, Followup& followup);
void Date(Session& session, const Invocation& invocation, Followup& followup);
void Exit(Session& session, const Invocation& invocation, Followup& followup);
void LoadHigh(Session& session, const Invocation& invocation, Followup& followup);
void Path(Session& session, const Invocation& invocation, Followup& followup);
void Prompt(Session& session, const Invocation& invocation, Followup& followup);
void Set(Session& session, const Invocation& invocation, Followup& followup);
void Time(Session& session, const Invocation& invocation, Followup& followup);
void Truename(Session& session, const Invocation& invocation, Followup& followup);
void Ver(Session& session, const Invocation& invocation, Followup& followup);
void Verify(Session& session, const Invocation& invocation, Followup& followup);

void Copy(Session& session, const Invocation& invocation, Followup& followup);
void Del(Session& session, const Invocation& invocation, Followup& followup);
void Dir(Session& session, const Invocation& invocation, Followup& followup);
void Md(Session& session, const Invocation& invocation, Followup& followup);
void Rd(Session& session, const Invocation& invocation, Followup& followup);
void Ren(Session& session, const Invocation& invocation, Followup& followup);
void Type(Session& session, const Invocation& invocation, Followup& followup);
void Vol(Session& session, const Invocation& invocation, Followup& followup);

}  // namespace command
