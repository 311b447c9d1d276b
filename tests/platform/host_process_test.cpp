// The one way the platform starts a host program: real programs of the
// host (sh, env, printf, cat, sleep) started with fixed vectors.
#include "platform/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using host_process::Launch;
using host_process::Result;
using host_process::RunAndWait;
using host_process::Stream;

Launch Shell(const std::string& script) {
  Launch launch;
  launch.Program = "/bin/sh";
  launch.Arguments = {"sh", "-c", script};
  launch.Environment = {"PATH=/usr/bin:/bin"};
  return launch;
}

Launch Captured(Launch launch) {
  launch.Output = Stream::Capture;
  launch.Errors = Stream::Capture;
  return launch;
}

// The process group of a process, from /proc: the fields after the name.
long GroupOf(const std::string& stat) {
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long parent = 0;
  long group = 0;
  fields >> state >> parent >> group;
  return group;
}

TEST(HostProcess, ReportsHowTheProgramEnded) {
  struct Case {
    std::string Script;
    bool Exited;
    int ExitCode;
    int Signal;
  };
  const Case cases[] = {
      {"exit 0", true, 0, 0},
      {"exit 3", true, 3, 0},
      {"exit 255", true, 255, 0},
      {"kill -TERM $$", false, -1, SIGTERM},
      {"kill -KILL $$", false, -1, SIGKILL},
  };
  for (const Case& c : cases) {
    const Result result = RunAndWait(Shell(c.Script));
    EXPECT_TRUE(result.Started()) << c.Script;
    EXPECT_EQ(result.WaitError, 0) << c.Script;
    EXPECT_EQ(result.Exited, c.Exited) << c.Script;
    EXPECT_EQ(result.ExitCode, c.ExitCode) << c.Script;
    EXPECT_EQ(result.Signal, c.Signal) << c.Script;
    EXPECT_FALSE(result.TimedOut) << c.Script;
  }
}

TEST(HostProcess, AProgramThatIsNotThereDoesNotStart) {
  Launch launch;
  launch.Program = "/nonexistent/program";
  launch.Arguments = {"program"};
  const Result result = RunAndWait(launch);
  EXPECT_FALSE(result.Started());
  EXPECT_EQ(result.StartError, ENOENT);
  EXPECT_FALSE(result.Exited);

  Launch searched;
  searched.Program = "no-such-program-of-the-host";
  searched.SearchPath = true;
  searched.Arguments = {searched.Program};
  EXPECT_EQ(RunAndWait(searched).StartError, ENOENT);
}

TEST(HostProcess, TheArgumentsAndTheEnvironmentAreExactlyThoseGiven) {
  Launch printing;
  printing.Program = "/usr/bin/printf";
  printing.Arguments = {"printf", "%s|", "a b", "$HOME", "*", "'q'", ""};
  printing.Output = Stream::Capture;
  EXPECT_EQ(RunAndWait(printing).Output, "a b|$HOME|*|'q'||");

  Launch listing;
  listing.Program = "/usr/bin/env";
  listing.Arguments = {"env"};
  listing.Environment = {"ONLY=1", "TWO=x y"};
  listing.Output = Stream::Capture;
  EXPECT_EQ(RunAndWait(listing).Output, "ONLY=1\nTWO=x y\n");

  // Looked up on this process's PATH, the child's environment as given.
  Launch found = listing;
  found.Program = "env";
  found.SearchPath = true;
  EXPECT_EQ(RunAndWait(found).Output, "ONLY=1\nTWO=x y\n");
}

TEST(HostProcess, StandardStreamsGoWhereTheLaunchSays) {
  const std::string script = "echo out; echo err >&2; cat; echo end";
  Launch apart = Captured(Shell(script));
  apart.Input = Stream::Null;  // cat reads nothing and ends
  const Result separate = RunAndWait(apart);
  EXPECT_EQ(separate.Output, "out\nend\n");
  EXPECT_EQ(separate.Errors, "err\n");

  Launch together = apart;
  together.Errors = Stream::Output;
  const Result joined = RunAndWait(together);
  EXPECT_EQ(joined.Output, "out\nerr\nend\n");
  EXPECT_EQ(joined.Errors, "");

  Launch silent = apart;
  silent.Output = Stream::Null;
  silent.Errors = Stream::Null;
  const Result quiet = RunAndWait(silent);
  EXPECT_TRUE(quiet.Exited);
  EXPECT_EQ(quiet.ExitCode, 0);
  EXPECT_EQ(quiet.Output + quiet.Errors, "");
}

TEST(HostProcess, OnlyTheDescriptorsKeptOpenReachTheChild) {
  const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  ASSERT_GE(other, 0);
  const auto present = [&](int fd) {
    Launch launch = Shell("test -e /proc/self/fd/" + std::to_string(fd));
    launch.KeepOpen = {kept};
    const Result result = RunAndWait(launch);
    return result.Exited && result.ExitCode == 0;
  };
  EXPECT_TRUE(present(kept));
  EXPECT_FALSE(present(other));
  // Here the descriptor stays closed on exec.
  EXPECT_NE(::fcntl(kept, F_GETFD) & FD_CLOEXEC, 0);
  ::close(kept);
  ::close(other);
}

TEST(HostProcess, AProcessGroupOfItsOwnOnlyWhenAsked) {
  for (const bool own : {false, true}) {
    Launch launch;
    launch.Program = "/bin/cat";
    launch.Arguments = {"cat", "/proc/self/stat"};
    launch.Output = Stream::Capture;
    launch.OwnProcessGroup = own;
    const Result result = RunAndWait(launch);
    ASSERT_TRUE(result.Exited) << own;
    const long pid = std::stol(result.Output);
    const long group = GroupOf(result.Output);
    if (own) {
      EXPECT_EQ(group, pid);
    } else {
      EXPECT_EQ(group, static_cast<long>(::getpgrp()));
    }
  }
}

TEST(HostProcess, DefaultSignalsUndoWhatThisProcessIgnores) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
  for (const bool defaults : {false, true}) {
    Launch launch = Captured(Shell("kill -HUP $$; echo survived"));
    launch.DefaultSignals = defaults;
    const Result result = RunAndWait(launch);
    if (defaults) {
      EXPECT_EQ(result.Signal, SIGHUP);
      EXPECT_EQ(result.Output, "");
    } else {
      EXPECT_TRUE(result.Exited);
      EXPECT_EQ(result.Output, "survived\n");
    }
  }
  ::sigaction(SIGHUP, &previous, nullptr);
}

TEST(HostProcess, ATimeLimitEndsAProgramThatRunsOn) {
  Launch endless;
  endless.Program = "/bin/sleep";
  endless.Arguments = {"sleep", "600"};
  endless.TimeLimitMilliseconds = 200;
  const Result killed = RunAndWait(endless);
  EXPECT_TRUE(killed.TimedOut);
  EXPECT_FALSE(killed.Exited);
  EXPECT_EQ(killed.Signal, SIGKILL);

  // What it wrote before the limit stays.
  Launch talking = Captured(Shell("echo early; exec sleep 600"));
  talking.TimeLimitMilliseconds = 200;
  const Result cut = RunAndWait(talking);
  EXPECT_TRUE(cut.TimedOut);
  EXPECT_EQ(cut.Output, "early\n");

  // A program that ends in time is not touched.
  Launch quick = Shell("exit 7");
  quick.TimeLimitMilliseconds = 60'000;
  const Result ended = RunAndWait(quick);
  EXPECT_FALSE(ended.TimedOut);
  EXPECT_TRUE(ended.Exited);
  EXPECT_EQ(ended.ExitCode, 7);
}

TEST(HostProcess, ATimeLimitEndsTheWholeGroupOfItsOwn) {
  // The shell starts a sleep of its own and says which; the limit ends both.
  // (Nothing of theirs leads to the test's own output, so a sleep left
  // running would not hold up whoever reads it.)
  Launch launch = Shell("sleep 600 & echo $!; wait");
  launch.OwnProcessGroup = true;
  launch.TimeLimitMilliseconds = 300;
  launch.Input = Stream::Null;
  launch.Output = Stream::Capture;
  launch.Errors = Stream::Null;
  const Result result = RunAndWait(launch);
  ASSERT_TRUE(result.TimedOut);
  const std::string sleeper = "/proc/" + std::to_string(std::stol(result.Output)) + "/stat";
  // The signal is sent to the group at once; the sleep is gone (or a
  // zombie of whoever reaps it) as soon as the kernel has delivered it.
  bool gone = false;
  for (int look = 0; look < 500 && !gone; ++look) {
    std::ifstream stat(sleeper);
    std::string text;
    std::getline(stat, text);
    gone = !stat || text.substr(text.rfind(')') + 2, 1) == "Z";
    if (!gone) ::usleep(10'000);
  }
  EXPECT_TRUE(gone);
  if (!gone) ::kill(static_cast<pid_t>(std::stol(result.Output)), SIGKILL);
}

}  // namespace
