#include "platform/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/end_signals.h"

extern char** environ;

namespace host_process {
namespace {

using Clock = std::chrono::steady_clock;

// How often a child under a time limit is looked at while nothing else
// wakes the wait.
constexpr int kLookMilliseconds = 10;

constexpr int kDefaultSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// A descriptor of this process, closed when it goes.
struct Descriptor {
  int Fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
};

// The pipe of a captured stream: the child writes, this process reads.
struct Pipe {
  Descriptor Read;
  Descriptor Write;
};

int OpenPipe(Pipe& pipe) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  pipe.Read.Fd = ends[0];
  pipe.Write.Fd = ends[1];
  return 0;
}

// When a time limit passes; none when the launch has no limit.
struct Deadline {
  bool Set = false;
  Clock::time_point At{};
  bool Passed() const { return Set && Clock::now() >= At; }
  // The wait of poll(2) until it passes: -1 (for ever) without a limit.
  int PollMilliseconds() const {
    if (!Set) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(At - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }
};

// The texts as the vector of pointers that posix_spawn takes, ending in a
// null pointer (it reads them only).
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// The file actions that lay out the child's descriptors.
int AddDescriptors(const Launch& launch, const Pipe& output, const Pipe& errors,
                   posix_spawn_file_actions_t& actions) {
  int error = 0;
  const auto check = [&error](int result) {
    if (error == 0) error = result;
  };
  if (launch.Input == Stream::Null) {
    check(::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  }
  if (launch.Output == Stream::Null) {
    check(::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
  } else if (launch.Output == Stream::Capture) {
    check(::posix_spawn_file_actions_adddup2(&actions, output.Write.Fd, STDOUT_FILENO));
  }
  if (launch.Errors == Stream::Null) {
    check(::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
  } else if (launch.Errors == Stream::Capture) {
    check(::posix_spawn_file_actions_adddup2(&actions, errors.Write.Fd, STDERR_FILENO));
  } else if (launch.Errors == Stream::Output) {
    check(::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO));
  }
  // A descriptor duplicated onto itself loses its close-on-exec flag.
  for (int fd : launch.KeepOpen) check(::posix_spawn_file_actions_adddup2(&actions, fd, fd));
  return error;
}

// The child's process group and signals.
int SetAttributes(const Launch& launch, posix_spawnattr_t& attributes) {
  short flags = 0;
  int error = 0;
  if (launch.OwnProcessGroup) {
    error = ::posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (launch.DefaultSignals) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : kDefaultSignals) sigaddset(&defaults, number);
    if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  }
  if (error == 0) error = ::posix_spawnattr_setflags(&attributes, flags);
  return error;
}

// Starts the child; the host's error number, or 0 with its id.
int Spawn(const Launch& launch, const Pipe& output, const Pipe& errors, pid_t& child) {
  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions)) return error;
  posix_spawnattr_t attributes;
  if (const int error = ::posix_spawnattr_init(&attributes)) {
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  int error = AddDescriptors(launch, output, errors, actions);
  if (error == 0) error = SetAttributes(launch, attributes);
  if (error == 0) {
    const std::vector<char*> argv = Pointers(launch.Arguments);
    const std::vector<char*> envp = Pointers(launch.Environment);
    const auto spawn = launch.SearchPath ? ::posix_spawnp : ::posix_spawn;
    error = spawn(&child, launch.Program.c_str(), &actions, &attributes, argv.data(), envp.data());
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return error;
}

void Kill(const Launch& launch, pid_t child, bool& why) {
  ::kill(launch.OwnProcessGroup ? -child : child, SIGKILL);
  why = true;
}

// Whether the launch's stop descriptor has become readable.
bool StopCame(const Launch& launch) {
  if (launch.StopFd < 0) return false;
  pollfd stop = {launch.StopFd, POLLIN, 0};
  return ::poll(&stop, 1, 0) > 0;
}

// Reads the captured pipes to their ends (or until the time limit passes
// or the stop comes, which kills the child; what it wrote until then stays).
void Collect(const Launch& launch, pid_t child, const Deadline& deadline, Pipe& output, Pipe& errors,
             Result& result) {
  pollfd fds[3] = {{output.Read.Fd, POLLIN, 0}, {errors.Read.Fd, POLLIN, 0}, {launch.StopFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.Output, &result.Errors};
  int open = (fds[0].fd >= 0 ? 1 : 0) + (fds[1].fd >= 0 ? 1 : 0);
  char buffer[4096];
  while (open > 0) {
    if (deadline.Passed()) {
      Kill(launch, child, result.TimedOut);
      return;
    }
    const int ready = ::poll(fds, 3, deadline.PollMilliseconds());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      Kill(launch, child, result.Stopped);
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;  // poll(2) passes over a negative descriptor
        --open;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
    }
  }
}

// Waits for the child's end; under a time limit or with a stop descriptor
// it is looked at every few milliseconds and killed once the limit has
// passed or the stop has come.
void Wait(const Launch& launch, pid_t child, const Deadline& deadline, Result& result) {
  int status = 0;
  for (;;) {
    const bool looking = (deadline.Set || launch.StopFd >= 0) && !result.TimedOut && !result.Stopped;
    const pid_t ended = ::waitpid(child, &status, looking ? WNOHANG : 0);
    if (ended == child) break;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) {
      result.WaitError = errno;
      return;
    }
    if (deadline.Passed()) {
      Kill(launch, child, result.TimedOut);
      continue;
    }
    if (StopCame(launch)) {
      Kill(launch, child, result.Stopped);
      continue;
    }
    const int look = deadline.Set ? std::min(deadline.PollMilliseconds(), kLookMilliseconds) : kLookMilliseconds;
    pollfd stop = {launch.StopFd, POLLIN, 0};
    ::poll(&stop, launch.StopFd >= 0 ? 1 : 0, look);
  }
  if (WIFEXITED(status)) {
    result.Exited = true;
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
}

}  // namespace

Result RunAndWait(const Launch& launch) {
  Result result;
  Pipe output;
  Pipe errors;
  if (launch.Output == Stream::Capture) result.StartError = OpenPipe(output);
  if (result.StartError == 0 && launch.Errors == Stream::Capture) result.StartError = OpenPipe(errors);
  if (result.StartError != 0) return result;
  Deadline deadline;
  if (launch.TimeLimitMilliseconds > 0) {
    deadline.Set = true;
    deadline.At = Clock::now() + std::chrono::milliseconds(launch.TimeLimitMilliseconds);
  }
  pid_t child = -1;
  result.StartError = Spawn(launch, output, errors, child);
  if (result.StartError != 0) return result;
  end_signals::SetRunningChild(child, launch.EndsByItself);
  // Only the child holds the writing ends now, so the reads end with it.
  output.Write.Close();
  errors.Write.Close();
  Collect(launch, child, deadline, output, errors, result);
  output.Read.Close();
  errors.Read.Close();
  Wait(launch, child, deadline, result);
  end_signals::SetRunningChild(0, false);
  return result;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

}  // namespace host_process
