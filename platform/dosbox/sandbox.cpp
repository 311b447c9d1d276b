// DOSBox's process (see sandbox.h): bwrap's arguments for the sandbox, the
// check that the kernel makes it, and the run that waits until DOSBox has
// gone.
//
// That DOSBox has ended is seen on a pipe: its writing end is inherited by
// DOSBox (through bwrap, which keeps no copy of its own) and whatever it
// starts, so the reading end reports its hang-up once the last of them has
// gone (DOSBox, killed with the sandbox's first process, may take a moment
// after bwrap itself has been waited for).
#include "platform/dosbox/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <sstream>

namespace dosbox {
namespace {

constexpr char kUnconfined[] = "; DOS_DOSBOX_UNCONFINED=1 runs DOSBox without one";

// The namespaces and the process's ties: a new user namespace (in which no
// further one can be made), mount, PID, IPC, UTS and network namespaces, a
// cgroup namespace where the kernel has them; a session of its own (so that
// nothing in it can push input into this program's terminal); ended when
// this program ends.
constexpr const char* kNamespaces[] = {"--unshare-user", "--disable-userns", "--unshare-ipc",  "--unshare-pid",
                                       "--unshare-net",  "--unshare-uts",    "--unshare-cgroup-try",
                                       "--die-with-parent", "--new-session"};

// The host's top-level names that a program needs besides /usr: on a
// merged system links into it, which the sandbox gets as the same links;
// else directories of their own, bound read-only.
constexpr const char* kSystemDirectories[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

constexpr char kLibraryCache[] = "/etc/ld.so.cache";
constexpr char kHome[] = "/home";
constexpr char kDisplaySockets[] = "/tmp/.X11-unix/X";  // + the display's number
constexpr char kAuthority[] = "/home/.Xauthority";
constexpr char kRuntime[] = "/run/display";  // XDG_RUNTIME_DIR in the sandbox, with the Wayland socket
constexpr char kWaylandSocket[] = "wayland-0";

// How long the check of the namespaces may take, and how long the
// sandbox's last processes may take to go once bwrap has.
constexpr int kCheckMilliseconds = 10'000;
constexpr int kGoneMilliseconds = 2'000;

// What this program's environment gives DOSBox: SDL's settings and the
// locale (an empty one is as good as unset, and SDL takes it for a name).
bool PassedOn(const std::string& entry) {
  if (entry.back() == '=') return false;
  return entry.rfind("SDL_", 0) == 0 || entry.rfind("LANG=", 0) == 0 || entry.rfind("LC_", 0) == 0;
}

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool IsProgramFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool IsReadableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

void Add(std::vector<std::string>& arguments, std::initializer_list<std::string> more) {
  arguments.insert(arguments.end(), more);
}

// The namespaces and the read-only system: what every run in the sandbox has.
std::vector<std::string> BaseArguments(const std::string& bwrap) {
  std::vector<std::string> arguments = {bwrap};
  arguments.insert(arguments.end(), std::begin(kNamespaces), std::end(kNamespaces));
  Add(arguments, {"--ro-bind", "/usr", "/usr"});
  for (const char* path : kSystemDirectories) {
    struct stat info;
    if (::lstat(path, &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[PATH_MAX];
      const ssize_t length = ::readlink(path, target, sizeof target - 1);
      if (length <= 0) continue;
      Add(arguments, {"--symlink", std::string(target, static_cast<std::size_t>(length)), path});
    } else if (S_ISDIR(info.st_mode)) {
      Add(arguments, {"--ro-bind", path, path});
    }
  }
  Add(arguments, {"--ro-bind-try", kLibraryCache, kLibraryCache, "--dev", "/dev", "--tmpfs", "/tmp", "--tmpfs", kHome});
  return arguments;
}

// The first line of a text.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The X display's socket and authority: false when DISPLAY names a display
// reached through the network, which the sandbox does not have.
bool AddX11(std::vector<std::string>& arguments, std::vector<std::string>& environment, const char* display) {
  std::string local = display;
  if (local.rfind("unix:", 0) == 0) local.erase(0, 4);
  if (local.empty() || local[0] != ':') return false;
  const std::string number = local.substr(1, local.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string socket = kDisplaySockets + number;
  Add(arguments, {"--ro-bind-try", socket, socket});
  environment.push_back(std::string("DISPLAY=") + display);
  std::string authority;
  if (const char* named = Variable("XAUTHORITY")) {
    authority = named;
  } else if (const char* home = Variable("HOME")) {
    authority = std::string(home) + "/.Xauthority";
  }
  if (!authority.empty() && IsReadableFile(authority)) {
    Add(arguments, {"--ro-bind", authority, kAuthority});
    environment.push_back(std::string("XAUTHORITY=") + kAuthority);
  }
  return true;
}

// The Wayland display's socket, when there is one.
bool AddWayland(std::vector<std::string>& arguments, std::vector<std::string>& environment, const char* display) {
  std::string socket = display;
  if (socket[0] != '/') {
    const char* runtime = Variable("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return false;
    socket = std::string(runtime) + "/" + socket;
  }
  const std::string inside = std::string(kRuntime) + "/" + kWaylandSocket;
  Add(arguments, {"--ro-bind-try", socket, inside});
  environment.push_back(std::string("XDG_RUNTIME_DIR=") + kRuntime);
  environment.push_back(std::string("WAYLAND_DISPLAY=") + kWaylandSocket);
  return true;
}

// Waits until the pipe's writing ends have all closed, or the time passes.
void WaitForHangUp(int fd, int milliseconds) {
  pollfd watched = {fd, POLLIN, 0};
  char buffer[64];
  for (;;) {
    const int ready = ::poll(&watched, 1, milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // the end: every writer has gone
  }
}

}  // namespace

std::string SandboxDrivePath(int drive) { return std::string("/drives/") + static_cast<char>('A' + drive); }

bool FindOnPath(const std::string& name, std::string& program) {
  const char* path = Variable("PATH");
  std::stringstream entries(path == nullptr ? "" : path);
  for (std::string entry; std::getline(entries, entry, ':');) {
    const std::string candidate = (entry.empty() ? "." : entry) + "/" + name;
    if (IsProgramFile(candidate)) {
      program = candidate;
      return true;
    }
  }
  return false;
}

bool FindSandbox(Sandbox& sandbox, std::string& reason) {
  if (!FindOnPath("bwrap", sandbox.Bwrap)) {
    reason = std::string("DOSBox runs in a sandbox made by bwrap (Debian package bubblewrap), which is not on PATH") +
             kUnconfined;
    return false;
  }
  host_process::Launch check;
  check.Program = sandbox.Bwrap;
  check.Arguments = BaseArguments(sandbox.Bwrap);
  check.Arguments.push_back("/bin/true");
  check.Environment = {"PATH=/usr/bin:/bin"};
  check.Input = host_process::Stream::Null;
  check.Output = host_process::Stream::Null;
  check.Errors = host_process::Stream::Capture;
  check.TimeLimitMilliseconds = kCheckMilliseconds;
  const host_process::Result checked = host_process::RunAndWait(check);
  if (checked.Exited && checked.ExitCode == 0) return true;
  std::string why = FirstLine(checked.Errors);
  if (!checked.Started()) {
    why = sandbox.Bwrap + ": " + std::strerror(checked.StartError);
  } else if (why.empty()) {
    why = checked.TimedOut ? "bwrap did not end" : "bwrap failed";
  }
  reason = "DOSBox's sandbox cannot be made (" + why + ")" + kUnconfined;
  return false;
}

bool SandboxLaunch(const Sandbox& sandbox, const std::vector<std::string>& arguments, host_process::Launch& launch,
                   std::string& reason) {
  std::vector<std::string> bwrap = BaseArguments(sandbox.Bwrap);
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", std::string("HOME=") + kHome};
  for (std::string& entry : host_process::CurrentEnvironment()) {
    if (PassedOn(entry)) environment.push_back(std::move(entry));
  }
  // DOSBox by its own path: bound in where /usr does not hold it.
  std::string program = sandbox.DosBox;
  if (char* real = ::realpath(sandbox.DosBox.c_str(), nullptr)) {
    program = real;
    std::free(real);
  }
  if (program.rfind("/usr/", 0) != 0) Add(bwrap, {"--ro-bind", program, program});
  Add(bwrap, {"--bind", sandbox.Exchange, kSandboxExchange});
  for (const SandboxDrive& drive : sandbox.Drives) {
    // A directory that is not there is a drive that is not ready, for DOSBox too.
    Add(bwrap, {drive.ReadOnly ? "--ro-bind-try" : "--bind-try", drive.HostDir, SandboxDrivePath(drive.Drive)});
  }
  if (!sandbox.Headless) {
    const char* x11 = Variable("DISPLAY");
    const char* wayland = Variable("WAYLAND_DISPLAY");
    const bool reachedX11 = x11 != nullptr && AddX11(bwrap, environment, x11);
    const bool reachedWayland = wayland != nullptr && AddWayland(bwrap, environment, wayland);
    if (x11 != nullptr && !reachedX11 && !reachedWayland) {
      reason = "DOSBox's sandbox has no network, and DISPLAY=" + std::string(x11) + " is reached through one" +
               kUnconfined;
      return false;
    }
  }
  Add(bwrap, {"--chdir", kSandboxExchange, "--", program});
  bwrap.insert(bwrap.end(), arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  launch.Program = sandbox.Bwrap;
  launch.Arguments = std::move(bwrap);
  launch.Environment = std::move(environment);
  return true;
}

host_process::Result RunUntilEnded(host_process::Launch launch) {
  int ends[2] = {-1, -1};
  const bool watched = ::pipe2(ends, O_CLOEXEC) == 0;
  if (watched) launch.KeepOpen.push_back(ends[1]);
  const host_process::Result result = host_process::RunAndWait(launch);
  if (watched) {
    ::close(ends[1]);
    WaitForHangUp(ends[0], kGoneMilliseconds);
    ::close(ends[0]);
  }
  return result;
}

}  // namespace dosbox
