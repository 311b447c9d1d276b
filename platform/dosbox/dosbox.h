// DOS programs handed to DOSBox: program execution (dos::Execute, through
// the machine's runner in machine/exec.cpp) runs a .COM or .EXE that is no
// host program in DOSBox, started for that one program in the same
// emulated machine. Not for the programs' own code.
//
// - DOSBox is the program that DOS_DOSBOX names, else "dosbox" on the host
//   PATH (Debian package dosbox).
// - Every mapped drive is mounted at its letter (A and B as floppies), the
//   current drive and directories are set, the program runs with its
//   command tail exactly as given (as DOS's EXEC hands it on, to 126
//   characters), and its exit code comes back. DOSBox's window is the
//   program's screen; it needs a display (DISPLAY or WAYLAND_DISPLAY, or
//   SDL_VIDEODRIVER naming a driver).
// - The program's standard input and output are what this program's DOS
//   handles 0 and 1 are open on: a file (by its DOS path, on a drive DOSBox
//   has) or NUL, redirected inside DOSBox; a handle on another device, or on
//   a drive DOSBox is not given, keeps the program from running (one line,
//   exit code 1). The environment goes with it as SET lines (COMSPEC stays
//   DOSBox's own).
// - SDL_VIDEODRIVER=dummy runs DOSBox without a display, headless: the
//   program's standard output, when it is the console, is captured by
//   redirection and written on the console when it ends (what it draws on
//   the screen directly is not seen, and it gets no keys).
// - Without DOSBox, a display or the sandbox, one line on the console says
//   what is missing, and the exit code is 1.
// - DOSBox runs in its sandbox (sandbox.h), where each drive is its host
//   directory bound read-only or writable as the drive is, so a
//   write-protected drive is mounted too; it is ended with this program.
//   Without the sandbox (DOS_DOSBOX_UNCONFINED=1), DOSBox mounts the host
//   directories itself and cannot mount one read-only: a write-protected
//   drive is left out rather than made writable, and so is a drive whose
//   host directory has a double quote in its name (a mount command cannot
//   name it). A program on such a drive is not run (one line, exit code 1).
// - What the program changes of the current drive and directories stays in
//   DOSBox.
#pragma once

#include <string>
#include <string_view>

namespace dosbox {

// Whether the file at the DOS path is a DOS program: a .COM or .EXE whose
// content is no host executable (ELF, or a script starting "#!").
bool IsDosProgram(std::string_view program);

// Runs the DOS program in DOSBox and waits for it; returns kOk, with its
// exit code, or exit code 1 when it could not be run (the reason shown).
int RunDosProgram(std::string_view program, std::string_view commandTail, int& exitCode);

}  // namespace dosbox
