// DOSBox's process: how it is started, confined and ended (dosbox.cpp
// says what it is given to run).
//
// - Confined (the default), DOSBox runs under bwrap (Debian package
//   bubblewrap) in new user, mount, PID, IPC, UTS and network namespaces,
//   in a session of its own, with no capabilities and no way to make
//   further user namespaces. Its root holds only what it needs: /usr
//   read-only with the host's links into it (/bin, /lib, ...), the library
//   cache, a /dev of its own, an empty /tmp and /home, the exchange
//   directory at kSandboxExchange, each drive's host directory at
//   SandboxDrivePath (read-only for a write-protected drive), and the
//   display's socket (and X authority file) when there is a display.
//   Nothing else of the host is there: a host link that leads out of a
//   drive leads to nothing, and DOSBox's MOUNT reaches no other directory.
// - Where bwrap is missing, or the kernel does not make the namespaces, or
//   the display is one that the sandbox cannot reach (over the network),
//   DOSBox is not started; the reason names DOS_DOSBOX_UNCONFINED=1, which
//   runs DOSBox without a sandbox.
// - However DOSBox is started, it ends with the program that started it:
//   the signals that end that program are passed on to DOSBox's process
//   (end_signals.h; bwrap dies by them, or by the grace timer's SIGKILL),
//   and bwrap's --die-with-parent ends the sandbox whenever bwrap or this
//   process goes, SIGKILL included. RunUntilEnded returns only once DOSBox
//   itself has gone, so that what it was given can be removed.
#pragma once

#include <string>
#include <vector>

#include "platform/host_process.h"

namespace dosbox {

// Where DOSBox finds the exchange directory inside the sandbox.
inline constexpr char kSandboxExchange[] = "/exchange";

// Where DOSBox finds a drive's host directory inside the sandbox: /drives/C.
std::string SandboxDrivePath(int drive);

struct SandboxDrive {
  int Drive = 0;  // 0 for A
  std::string HostDir;
  bool ReadOnly = false;
};

struct Sandbox {
  std::string Bwrap;     // the bwrap program
  std::string DosBox;    // the DOSBox program, as found
  std::string Exchange;  // the host's exchange directory
  std::vector<SandboxDrive> Drives;
  bool Headless = false;  // SDL's dummy video driver: no display to reach
};

// The executable file NAME in a directory of PATH; false when none holds one.
bool FindOnPath(const std::string& name, std::string& program);

// Finds bwrap on PATH and checks that the kernel makes the sandbox's
// namespaces (bwrap runs /bin/true in them); false with the reason, one
// line that ends with the words naming DOS_DOSBOX_UNCONFINED.
bool FindSandbox(Sandbox& sandbox, std::string& reason);

// The launch of DOSBox with these arguments (the program's name first)
// inside the sandbox; false with the reason when the display cannot be
// reached from there.
bool SandboxLaunch(const Sandbox& sandbox, const std::vector<std::string>& arguments, host_process::Launch& launch,
                   std::string& reason);

// Runs DOSBox (a sandboxed launch or a plain one) and waits until it and
// every process it started have ended.
host_process::Result RunUntilEnded(host_process::Launch launch);

}  // namespace dosbox
