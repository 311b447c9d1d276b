// The machine room's settings and start: DOS_* read into the settings
// record (machine_config.h), the start and stop of the machine's DOS side
// (which installs the runner of dos::Execute, exec.cpp), and its state
// handed to a child and back. For a program's start (run.h) and for
// in-process tests; the programs' own code never needs this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine_config.h"

namespace machine {

// Reads DOS_DRIVES, DOS_PATH, DOS_COMSPEC, DOS_VERSION, DOS_MEMORY,
// DOS_HEAP, DOS_FAST, DOS_SCREEN and DOS_DOSBOX_UNCONFINED, and the
// hand-over channels DOS_MACHINE_STATE and DOS_HANDOVER that a parent
// program sets (descriptors of dos/channel.h; anything else is malformed).
// False with a message for a malformed value.
bool ReadMachineConfig(MachineConfig& config, std::string& error);

// Whether TMPDIR (else /tmp) serves the machine: a directory in which a
// new directory can be made (the exchange with DOSBox, the hand-over
// channels where the kernel has no memfd, the working directory of disk
// images) and, with image drives, whose programs run from there, one that
// lets programs run (not mounted noexec). False with a message naming
// TMPDIR; the outermost program checks it before it starts.
bool CheckTemporaryDirectory(const MachineConfig& config, std::string& error);

// COMSPEC when DOS_COMSPEC is not set. While no program of that name exists
// on drive C, running it runs the machine's own command interpreter: the
// host program `command` beside the running program (the sample disk and
// every disk the builder writes carry it beside starter and deployr).
inline constexpr const char* kDefaultComspec = "C:\\COMMAND.COM";
// The host program of the machine's own command interpreter: `command`
// beside the running program, or `COMMAND`, as an image drive brings it in.
std::string DefaultInterpreter();

// Parses a DOS_DRIVES value into config.Drives (replacing all mappings; an
// empty value maps no drive). A letter given twice is malformed. An entry
// that names a regular file rather than a directory is a disk image. In a
// host path "%2C", "%3B" and "%25" stand for ",", ";" and "%".
// A blank at an edge of any part of an entry is refused, unless the map is
// handedOver by a parent program (FormatDriveMap's, which names folders as
// the host has them).
bool ParseDriveMap(const std::string& text, MachineConfig& config, std::string& error, bool handedOver = false);
// The effective drive map in DOS_DRIVES syntax (handed to child programs):
// an image drive appears as its working directory with the image's size;
// a "," ";" or "%" in a host path is written as its "%" form, so that the
// child maps every drive as its parent did.
std::string FormatDriveMap(const MachineConfig& config);

// Starts the DOS side of the machine (drives, current directories, memory,
// heap, command line). A program started by another continues its current
// drive and directories from the parent's state channel (config.StateFd).
void StartMachine(const MachineConfig& config, int argc, char** argv);
// Closes every file still open and writes the state back for the parent.
void StopMachine();

// Used by program execution: the state a child continues from, and back,
// through a channel (dos/channel.h). The state carries the environment and
// the standard handles too (dos/inheritance.h), which only a program that is
// starting takes.
bool SaveState(int channelFd);
bool LoadState(int channelFd, bool starting = false);

// Runs a program in this machine and waits for it: the runner behind
// dos::Execute (dos/dos.h), which StartMachine installs. A DOS program runs
// in DOSBox (dosbox/dosbox.h), whichever program of the machine starts it;
// any other program is a host program of the machine.
int ExecuteInMachine(std::string_view program, std::string_view commandTail, int& exitCode);

}  // namespace machine
