// The outermost program of a machine with an image drive, run for real (the
// run time's probe, headless): the image refused before the program starts,
// written back however the program ends, by a normal end, a run-time error
// or a signal at several moments, and the working directory gone after; a
// TMPDIR that cannot serve the run refused first.
// Skipped without mtools.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
    testing_support::WriteStamped(Dir / "OLD.TXT", "old", testing_support::kStampTable[1]);
    Tools.Run("mcopy", {"-i", Image, "-m", Dir / "OLD.TXT", "::/OLD.TXT"});
  }
  // A 64 MB hard-disk image with 48 MB of data, so that the write-back's
  // copy of it takes a while (the copy skips an image's holes).
  static std::unique_ptr<ImageRun> Large() {
    auto run = std::make_unique<ImageRun>(std::vector<std::string>{"-T", "131072", "-h", "16", "-s", "32"});
    std::string ballast(48u << 20, '\0');
    for (std::size_t i = 0; i < ballast.size(); ++i) ballast[i] = static_cast<char>(i * 2654435761u >> 24);
    testing_support::WriteStamped(run->Dir / "BALLAST.DAT", ballast, testing_support::kStampTable[2]);
    run->Tools.Run("mcopy", {"-i", run->Image, "-m", run->Dir / "BALLAST.DAT", "::/BALLAST.DAT"});
    fs::remove(run->Dir / "BALLAST.DAT");
    return run;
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
  bool HasNew() const { return Holds("NEW.TXT", "new"); }
  bool Holds(const std::string& name, const std::string& content) const {
    const mtools::ToolResult result = Tools.Try("mtype", {"-i", Image, "::/" + name});
    return mtools::Succeeded(result) && result.Output == content;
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
    testing_support::ExpectFsckClean(run.Image);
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

TEST(ImageRun, ASignalLeavesTheImageAsBeforeOrCompletelyUpdated) {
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
    if (ReadFileText(run.Image) != before) {
      // Updated as the program had left the drive: NEW.TXT made, and
      // written or not yet.
      const mtools::ToolResult made = run.Tools.Try("mtype", {"-i", run.Image, "::/NEW.TXT"});
      EXPECT_TRUE(mtools::Succeeded(made) && (made.Output.empty() || made.Output == "new")) << made.Output;
      EXPECT_EQ(run.Tools.Content(run.Image, "::/OLD.TXT"), "old");
    }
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
    testing_support::ExpectFsckClean(run.Image);
    EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
  }
  // During the write-back (a larger image, so that its copy takes a while):
  // the write-back stops, its copy goes, the image stays as it was, and the
  // working directory with the change is kept and named; the program ends
  // by the signal.
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    const std::unique_ptr<ImageRun> large = ImageRun::Large();
    const ImageRun& run = *large;
    const std::string before = ReadFileText(run.Image);
    testing_support::StartedProgram started =
        testing_support::StartProgram(run.Probe({"write", "A:\\NEW.TXT", "new"}, "Q"));
    caught = WaitFor([&] { return run.CopyBesideImage(); }, 10);
    ::kill(started.Pid, SIGTERM);
    const ProgramOutcome outcome = testing_support::FinishProgram(started);
    EXPECT_FALSE(run.CopyBesideImage());
    if (!caught || outcome.Output.find("the write-back into " + run.Image + " was stopped") == std::string::npos) {
      // Ended before the signal came (or as it came): written whole.
      EXPECT_TRUE(run.HasNew()) << testing_support::Ending(outcome);
      EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
      caught = false;
      continue;
    }
    EXPECT_EQ(outcome.Signal, SIGTERM) << testing_support::Ending(outcome);
    EXPECT_EQ(ReadFileText(run.Image), before);
    EXPECT_TRUE(run.WrittenInWorkingDirectory());
    EXPECT_NE(outcome.Output.find("the drive's files are kept in " + run.Tmp.Path + "/deployr-images-"),
              std::string::npos)
        << outcome.Output;
  }
  EXPECT_TRUE(caught) << "no write-back was seen stopped";
}

// Holds the image file locked as another run would.
struct HeldLock {
  int Fd = -1;
  explicit HeldLock(const std::string& path) : Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(Fd, LOCK_EX), 0);
  }
  ~HeldLock() { ::close(Fd); }
};

TEST(ImageRun, AnImageInUseByAnotherRunIsWaitedForThenRefusedAndASignalEndsTheWait) {
  REQUIRE_MTOOLS();
  ImageRun run;
  const std::string before = ReadFileText(run.Image);
  HeldLock other(run.Image);
  // Held throughout: refused after the wait, the program never runs.
  const ProgramOutcome refused = testing_support::RunProgram(run.Probe({"write", "A:\\NEW.TXT", "new"}, "Q"));
  EXPECT_EQ(refused.ExitCode, 1) << testing_support::Ending(refused);
  EXPECT_NE(refused.Output.find("runtime_probe: DOS_DRIVES: drive A: " + run.Image +
                                " is in use by another run (it stayed locked for 3 seconds)"),
            std::string::npos)
      << refused.Output;
  EXPECT_EQ(refused.Output.find("written"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
  // A signal while the run waits (that is, while it brings the image in):
  // the run ends by it, and leaves nothing.
  testing_support::StartedProgram started =
      testing_support::StartProgram(run.Probe({"write", "A:\\NEW.TXT", "new"}, "Q"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(started.Pid, SIGTERM);
  const ProgramOutcome ended = testing_support::FinishProgram(started);
  EXPECT_EQ(ended.Signal, SIGTERM) << testing_support::Ending(ended);
  EXPECT_EQ(ended.Output.find("in use"), std::string::npos) << ended.Output;
  EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
  EXPECT_EQ(ReadFileText(run.Image), before);
}

TEST(ImageRun, TwoRunsStartedTogetherOnOneImageBothLandOrTheSecondIsRefusedAndSaysSo) {
  REQUIRE_MTOOLS();
  int bothLanded = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ImageRun run;
    testing_support::StartedProgram one =
        testing_support::StartProgram(run.Probe({"write", "A:\\ONE.TXT", "one"}, "Q"));
    testing_support::StartedProgram two =
        testing_support::StartProgram(run.Probe({"write", "A:\\TWO.TXT", "two"}, "Q"));
    const ProgramOutcome outcomes[2] = {testing_support::FinishProgram(one), testing_support::FinishProgram(two)};
    const char* names[2] = {"ONE.TXT", "TWO.TXT"};
    const char* contents[2] = {"one", "two"};
    int landed = 0;
    for (int i = 0; i < 2; ++i) {
      if (outcomes[i].ExitCode == 0) {
        EXPECT_TRUE(run.Holds(names[i], contents[i])) << names[i] << " lost\n" << testing_support::Ending(outcomes[i]);
        ++landed;
      } else {
        EXPECT_EQ(outcomes[i].ExitCode, 1) << testing_support::Ending(outcomes[i]);
        EXPECT_NE(outcomes[i].Output.find("is in use by another run"), std::string::npos) << outcomes[i].Output;
        EXPECT_FALSE(run.Holds(names[i], contents[i]));
      }
    }
    EXPECT_GE(landed, 1);
    EXPECT_TRUE(run.Holds("OLD.TXT", "old"));
    EXPECT_TRUE(fs::is_empty(run.Tmp.Path));
    if (landed == 2) ++bothLanded;
  }
  EXPECT_GT(bothLanded, 0);
}

TEST(ImageRun, ACopyThatAKilledWriteBackLeftIsRemovedByTheNextRun) {
  REQUIRE_MTOOLS();
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    const std::unique_ptr<ImageRun> large = ImageRun::Large();
    const ImageRun& run = *large;
    testing_support::StartedProgram started =
        testing_support::StartProgram(run.Probe({"write", "A:\\NEW.TXT", "new"}, "Q"));
    caught = WaitFor([&] { return run.CopyBesideImage(); }, 10);
    ::kill(started.Pid, SIGKILL);
    testing_support::FinishProgram(started);
    caught = caught && run.CopyBesideImage();
    if (!caught) continue;
    // SIGKILL cannot be answered: the copy and the working directory stay,
    // the image is whole (as before, or replaced by the finished copy).
    EXPECT_TRUE(run.Holds("OLD.TXT", "old"));
    const ProgramOutcome next = testing_support::RunProgram(run.Probe({"write", "A:\\TWO.TXT", "two"}, "Q"));
    EXPECT_EQ(next.ExitCode, 0) << testing_support::Ending(next);
    EXPECT_FALSE(run.CopyBesideImage());
    EXPECT_TRUE(run.Holds("TWO.TXT", "two"));
  }
  EXPECT_TRUE(caught) << "no write-back was seen under way";
}

}  // namespace
