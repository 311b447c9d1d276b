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
//   SIGINT, SIGTERM, SIGHUP or SIGQUIT while it runs ends DOSBox (and
//   everything it started) at once; the caller removes what it made and
//   then ends by the same signal (EndSignals). bwrap's
//   --die-with-parent ends the sandbox when this process goes by any other
//   way (SIGKILL included).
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

// While one lives, the signals above are watched: one that comes ends the
// DOSBox that RunUntilEnded runs (at once, or as soon as it has started)
// and is noted. Made before whatever DOSBox is given on the host (the
// exchange directory), so that it goes before this does. Its end puts the
// handlers from before back and then ends this program by the signal that
// came, as that signal would have without DOSBox (through the handler from
// before; when that handler only notes the signal, the program goes on).
struct EndSignals {
  EndSignals();
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;
};

// Runs DOSBox (a sandboxed launch or a plain one), while an EndSignals
// lives, and waits until it and every process it started have ended.
host_process::Result RunUntilEnded(host_process::Launch launch);

// Whether a signal came while the EndSignals lives.
bool EndSignalCame();

}  // namespace dosbox
