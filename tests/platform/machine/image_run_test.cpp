// The outermost program of a machine with an image drive, run for real (the
// run time's probe, headless): the image refused before the program starts,
// written back however the program ends, by a normal end, a run-time error
// or a signal at several moments, and the working directory gone after; a
// TMPDIR that cannot serve the run refused first.
// Skipped without mtools.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/disk_images.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::ImageTools;
using testing_support::ProgramOutcome;
using testing_support::ReadFileText;
using testing_support::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#define REQUIRE_MTOOLS() \
  if (!testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed"

// An image with one file, a scratch TMPDIR, and the probe's runs on them.
struct ImageRun {
  ImageTools Tools;
  TempDir Dir;
  TempDir Tmp;
  std::string Image = Dir / "demo.img";
  explicit ImageRun(const std::vector<std::string>& format = {"-f", "1440"}) {
    std::vector<std::string> arguments = {"-C", "-i", Image};
    arguments.insert(arguments.end(), format.begin(), format.end());
    arguments.push_back("::");
    Tools.Run("mformat", arguments);
    std::ofstream(Dir / "OLD.TXT") << "old";
    Tools.Run("mcopy", {"-i", Image, "-m", Dir / "OLD.TXT", "::/OLD.TXT"});
  }
  testing_support::ProgramRun Probe(const std::vector<std::string>& arguments, const std::string& keys = "") const {
    testing_support::ProgramRun run;
    run.Program = testing_support::BuiltProgram("tests/runtime_probe");
    run.Arguments = arguments;
    run.Environment = {"DOS_DRIVES=A=" + Image + ";C=" + Dir.Path, "TMPDIR=" + Tmp.Path};
    run.Keys = keys;
    run.TimeoutSeconds = 60;
    return run;
  }
  bool HasNew() const {
    const mtools::ToolResult result = Tools.Try("mtype", {"-i", Image, "::/NEW.TXT"});
    return mtools::Succeeded(result) && result.Output == "new";
  }
  // Whether the working directory holds the probe's file, written whole.
  bool WrittenInWorkingDirectory() const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(Tmp.Path, ignored)) {
      if (ReadFileText((entry.path() / "A" / "NEW.TXT").string()) == "new") return true;
    }
    return false;
  }
  // The write-back's copy of the image, while it is made.
  bool CopyBesideImage() const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(Dir.Path, ignored)) {
      if (entry.path().filename().string().rfind(".demo.img.", 0) == 0) return true;
    }
    return false;
  }
};

bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (condition()) return true;
  }
  return false;
}

TEST(ImageRun, AnImageThatCannotBeReadIsRefusedBeforeTheProgramStarts) {
  REQUIRE_MTOOLS();
  const struct {
    const char* What;
    std::function<void(const std::string&)> Spoil;
    const char* Message;
  } cases[] = {
      {"truncated", [](const std::string& image) { fs::resize_file(image, 4096); }, "is cut short"},
      {"not FAT", [](const std::string& image) { std::ofstream(image) << std::string(4096, 'x'); },
       "is not a FAT disk image that can be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ImageRun run;
    c.Spoil(run.Image);
    const ProgramOutcome outcome = testing_support::RunProgram(run.Probe({"write", "C:\\NEW.TXT", "new"}, "Q"));
    EXPECT_EQ(outcome.ExitCode, 1) << testing_support::Ending(outcome);
    EXPECT_NE(outcome.Output.find("runtime_probe: DOS_DRIVES: drive A: " + run.Image + " " + c.Message),
              std::string::npos)
        << outcome.Output;
    EXPECT_FALSE(fs::exists(run.Dir / "NEW.TXT"));  // the program never ran
    EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
  }
}

// Whether this process can make a mount namespace of its own (as root, or
// through a user namespace) in which to mount a file system as it likes.
bool CanMount() {
  return testing_support::RunHostTool("/usr/bin/unshare", {"-rm", "true"}, 30).ExitCode == 0;
}

// The run inside a mount namespace of its own with a tmpfs mounted on
// DIRECTORY with the options (noexec, ro).
testing_support::ProgramRun OnTmpfs(testing_support::ProgramRun run, const std::string& options,
                                    const std::string& directory) {
  std::vector<std::string> arguments = {"-rm", "/bin/sh", "-c",
                                        "mount -t tmpfs -o \"$1\" tmpfs \"$2\" && shift 2 && exec \"$@\"", "sh",
                                        options, directory, run.Program};
  arguments.insert(arguments.end(), run.Arguments.begin(), run.Arguments.end());
  run.Program = "/usr/bin/unshare";
  run.Arguments = arguments;
  return run;
}

// A TMPDIR that does not serve the run (not a directory, not writable, or,
// where the programs of an image run from it, mounted noexec) is refused
// before the program starts, with the reason and exit code 1; without an
// image drive a noexec TMPDIR serves.
TEST(ImageRun, ATemporaryDirectoryThatDoesNotServeIsRefusedBeforeTheProgramStarts) {
  REQUIRE_MTOOLS();
  const bool mounts = CanMount();
  const struct {
    const char* What;
    bool Images;
    const char* Mount;    // TMPDIR is the run's own, a tmpfs mounted with these options
    const char* Tmp;      // else this TMPDIR ("" for a regular file)
    const char* Message;  // "" when the program runs
  } cases[] = {
      {"not there", true, nullptr, "/nonexistent/tmp", "TMPDIR: /nonexistent/tmp is not a directory"},
      {"a file", true, nullptr, "", " is not a directory"},
      {"read-only", false, "ro", nullptr, " cannot be written (Read-only file system)"},
      {"noexec with an image drive", true, "noexec", nullptr,
       " does not let programs run (mounted noexec), and the programs of disk images run from there"},
      {"noexec without one", false, "noexec", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Mount != nullptr && !mounts) continue;
    ImageRun run;
    testing_support::ProgramRun probe = run.Probe({"write", "C:\\NEW.TXT", "new"}, "Q");
    std::string tmp = run.Tmp.Path;
    if (c.Tmp != nullptr) tmp = c.Tmp[0] == '\0' ? run.Dir / "OLD.TXT" : c.Tmp;
    probe.Environment = {std::string("DOS_DRIVES=") + (c.Images ? "A=" + run.Image + ";" : "") + "C=" + run.Dir.Path,
                         "TMPDIR=" + tmp};
    if (c.Mount != nullptr) probe = OnTmpfs(probe, c.Mount, run.Tmp.Path);
    const std::string before = ReadFileText(run.Image);
    const ProgramOutcome outcome = testing_support::RunProgram(probe);
    if (std::string(c.Message).empty()) {
      EXPECT_EQ(outcome.ExitCode, 0) << testing_support::Ending(outcome);
      EXPECT_EQ(ReadFileText(run.Dir / "NEW.TXT"), "new");
      continue;
    }
    EXPECT_EQ(outcome.ExitCode, 1) << testing_support::Ending(outcome);
    EXPECT_NE(outcome.Output.find("runtime_probe: "), std::string::npos) << outcome.Output;
    EXPECT_NE(outcome.Output.find(c.Message), std::string::npos) << outcome.Output;
    EXPECT_EQ(outcome.Output.find('\n'), outcome.Output.size() - 1) << "one line: " << outcome.Output;
    EXPECT_FALSE(fs::exists(run.Dir / "NEW.TXT"));  // the program never ran
    EXPECT_EQ(ReadFileText(run.Image), before);
    EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
  }
}

TEST(ImageRun, ChangesGoBackAfterANormalEndAndAfterARunTimeError) {
  REQUIRE_MTOOLS();
  for (const bool key : {true, false}) {
    SCOPED_TRACE(key ? "normal end" : "run-time error 100 (no key)");
    ImageRun run;
    const ProgramOutcome outcome =
        testing_support::RunProgram(run.Probe({"write", "A:\\NEW.TXT", "new"}, key ? "Q" : ""));
    EXPECT_EQ(outcome.ExitCode, key ? 0 : 100) << testing_support::Ending(outcome);
    EXPECT_TRUE(run.HasNew());
    EXPECT_EQ(run.Tools.Content(run.Image, "::/OLD.TXT"), "old");
    EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
  }
}

TEST(ImageRun, ChangesThatDoNotFitAreReportedWithExitCode1AndTheImageStaysAsItWas) {
  REQUIRE_MTOOLS();
  // A 160 KB floppy whose 64 root directory entries are all taken: the
  // program's new file fits the free space DOS shows, not the directory.
  ImageRun run({"-f", "160"});
  std::vector<std::string> fill = {"-i", run.Image};
  for (int i = 1; i < 64; ++i) {
    const std::string name = run.Dir / ("F" + std::to_string(i));
    std::ofstream(name) << "f";
    fill.push_back(name);
  }
  fill.push_back("::/");
  run.Tools.Run("mcopy", fill);
  const std::string before = ReadFileText(run.Image);
  const ProgramOutcome outcome = testing_support::RunProgram(run.Probe({"write", "A:\\NEW.TXT", "new"}, "Q"));
  EXPECT_EQ(outcome.ExitCode, 1) << testing_support::Ending(outcome);
  EXPECT_NE(outcome.Output.find("runtime_probe: drive A: the changes do not fit into " + run.Image), std::string::npos)
      << outcome.Output;
  EXPECT_EQ(ReadFileText(run.Image), before);
  EXPECT_TRUE(run.WrittenInWorkingDirectory());  // kept, and named in the report
}

TEST(ImageRun, ASignalLeavesTheImageAsBeforeOrCompletelyUpdatedAndNoWorkingDirectory) {
  REQUIRE_MTOOLS();
  // Right away: while the image is brought in, or soon after.
  for (int delayMs : {0, 5, 20}) {
    SCOPED_TRACE("after " + std::to_string(delayMs) + " ms");
    ImageRun run;
    const std::string before = ReadFileText(run.Image);
    testing_support::StartedProgram started =
        testing_support::StartProgram(run.Probe({"write", "A:\\NEW.TXT", "new", "sleep"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(started.Pid, SIGTERM);
    const ProgramOutcome outcome = testing_support::FinishProgram(started);
    EXPECT_EQ(outcome.Signal, SIGTERM) << testing_support::Ending(outcome);
    EXPECT_TRUE(ReadFileText(run.Image) == before || run.HasNew());
    EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
  }
  // With the change made, by each of the signals the machine passes on.
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(number) + " after the change");
    ImageRun run;
    testing_support::StartedProgram started =
        testing_support::StartProgram(run.Probe({"write", "A:\\NEW.TXT", "new", "sleep"}));
    ASSERT_TRUE(WaitFor([&] { return run.WrittenInWorkingDirectory(); }));
    ::kill(started.Pid, number);
    const ProgramOutcome outcome = testing_support::FinishProgram(started);
    EXPECT_EQ(outcome.Signal, number) << testing_support::Ending(outcome);
    EXPECT_TRUE(run.HasNew());
    EXPECT_EQ(run.Tools.Content(run.Image, "::/OLD.TXT"), "old");
    EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
  }
  // During the write-back (a larger image, so that its copy takes a while):
  // the write-back completes, then the program ends by the signal.
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    ImageRun run({"-T", "65536", "-h", "4", "-s", "32"});
    testing_support::StartedProgram started =
        testing_support::StartProgram(run.Probe({"write", "A:\\NEW.TXT", "new"}, "Q"));
    caught = WaitFor([&] { return run.CopyBesideImage(); }, 10);
    ::kill(started.Pid, SIGTERM);
    const ProgramOutcome outcome = testing_support::FinishProgram(started);
    EXPECT_TRUE(run.HasNew()) << testing_support::Ending(outcome);
    EXPECT_FALSE(run.CopyBesideImage());
    EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
    if (caught) {
      EXPECT_EQ(outcome.Signal, SIGTERM) << testing_support::Ending(outcome);
    }
  }
  EXPECT_TRUE(caught) << "no write-back was seen under way";
}

}  // namespace
