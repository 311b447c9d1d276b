// The real deployr on disks that fight back: links planted under the names
// of upcoming members while it installs, an archive of 4 GiB, and a floppy
// that an ordinary user can read but not write.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/demo_floppy.h"
#include "tests/common/member_table.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/installer/deployr_run.h"
#include "tools/archive_writer.h"

namespace {

using installer_testing::DeployrRun;
using installer_testing::RunDeployr;
using installer_testing::WriteBytes;
using testing_support::HostText;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::string MemberName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "M%05d", number);
  return name;
}

std::string MemberText(int number) { return "member " + std::to_string(number) + "\r\n"; }

// An ARC archive of `count` stored members M00000, M00001, ...
std::vector<std::uint8_t> StoredArchive(int count) {
  std::vector<PackedMember> members;
  for (int number = 0; number < count; ++number) {
    const std::string text = MemberText(number);
    members.push_back(testing_support::Stored(MemberName(number), {text.begin(), text.end()}, false,
                                              PackDosDate(1994, 7, 15), PackDosTime(0, 0, 0)));
  }
  return WriteArcArchive(members);
}

std::string ScreenText(const DeployrRun& run) {
  std::string text;
  for (int row = 1; row <= installer_testing::kRows; ++row) text += installer_testing::RowText(run.Screen, row);
  return text;
}

bool IsLink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// While deployr installs 1,600 members into D:\SHOW, a second process waits
// for M01499 and then plants links under the names M01500 to M01599, to a
// sentinel file outside the drive or to a directory outside it. The install
// stops at the first linked member ("Could not create", exit code 0, the
// members before it in place) and nothing outside the drive is written,
// created or stamped.
TEST(HostileDisk, LinksPlantedDuringTheInstallAreNeverFollowed) {
  constexpr int kMembers = 1600;
  constexpr int kFirstPlanted = 1500;
  const std::vector<std::uint8_t> archive = StoredArchive(kMembers);
  int planted = 0;
  for (int round = 0; round < 12; ++round) {
    TempDir outer;
    fs::create_directories(outer / "a");
    fs::create_directories(outer / "d");
    fs::create_directories(outer / "outside");
    testing_support::WriteDemoFloppy(outer / "a", "SHOW.PAK\r\n1\r\n", archive);
    const std::string sentinel = outer / "sentinel";
    WriteBytes(sentinel, "sentinel");
    const fs::file_time_type stamp = fs::last_write_time(sentinel) - std::chrono::hours(24 * 365);
    fs::last_write_time(sentinel, stamp);
    const std::string target = round % 2 == 0 ? sentinel : outer / "outside";

    std::atomic<bool> done{false};
    DeployrRun run;
    std::thread installer([&] {
      run = RunDeployr({"A=" + (outer / "a") + ";D=" + (outer / "d"), {}, {}, "D"});
      done = true;
    });
    const std::string show = outer / "d/SHOW";
    // The time deployr takes per member, from when M01498 and M01499 appear;
    // M01500 is planted at a point of the next such stretch that moves from
    // round to round, so that some rounds land between deployr's lookup of
    // the name and its create. Every later name follows, so that a planter
    // held up by a busy machine still lands in front of deployr.
    const auto appeared = [&](int number) {
      const std::string path = show + "/" + MemberName(number);
      struct stat info;
      while (!done && ::lstat(path.c_str(), &info) != 0) {
      }
      return std::chrono::steady_clock::now();
    };
    const auto early = appeared(kFirstPlanted - 2);
    const auto late = appeared(kFirstPlanted - 1);
    const auto plantAt = late + (late - early) * (4 + round / 2) / 10;
    while (!done && std::chrono::steady_clock::now() < plantAt) {
    }
    int first = -1;  // the first name that became a link before deployr made it
    for (int number = kFirstPlanted; number < kMembers; ++number) {
      if (::symlink(target.c_str(), (show + "/" + MemberName(number)).c_str()) == 0 && first < 0) first = number;
    }
    installer.join();

    EXPECT_EQ(HostText(sentinel), "sentinel") << "round " << round;
    EXPECT_EQ(fs::last_write_time(sentinel), stamp) << "round " << round;
    EXPECT_TRUE(fs::is_empty(outer / "outside")) << "round " << round;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    if (first < 0) continue;  // deployr was done before the links came
    ++planted;
    ASSERT_TRUE(run.HaveScreen) << run.ScreenError;
    EXPECT_NE(ScreenText(run).find("Could not create " + MemberName(first)), std::string::npos)
        << "round " << round << ", first link " << first << ": " << ScreenText(run);
    for (int number : {0, first - 1}) EXPECT_EQ(HostText(show + "/" + MemberName(number)), MemberText(number));
    EXPECT_TRUE(IsLink(show + "/" + MemberName(first)));
  }
  EXPECT_GE(planted, 6) << "too few rounds had a link planted in time to show anything";
}

// A host file of 4 GiB or more does not open for a DOS program: the sparse
// archive of 4 GiB whose header sizes would lead the walk back to its
// start (a method 11 header at offset 0 whose compressed size ends just
// before the last offset, another header there) is not walked at all, and
// no overwrite question is ever asked, let alone again and again.
TEST(HostileDisk, AnArchiveOf4GiBEndsWithoutARepeatedQuestion) {
  TempDir outer;
  fs::create_directories(outer / "a");
  fs::create_directories(outer / "d");
  const std::vector<std::uint8_t> small = StoredArchive(1);
  testing_support::WriteDemoFloppy(outer / "a", "SHOW.PAK\r\n1\r\n", small);
  const std::string archive = outer / "a/SHOW.exe";
  {
    std::vector<std::uint8_t> header(small.begin(), small.begin() + 29);
    header[1] = 11;  // method 11
    const std::uint32_t size = 0xFFFFFFFFu - 29;
    for (int i = 0; i < 4; ++i) header[15 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    std::fstream out(archive, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.seekp(0xFFFFFFFFll);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write("\x1a\0", 2);
  }
  ASSERT_GT(fs::file_size(archive), 0xFFFFFFFFull);
  // Keys to say "no" to questions for ever; the run ends long before they do.
  const std::string keys = "D" + std::string(2000, 'N');
  const DeployrRun run = RunDeployr({"A=" + (outer / "a") + ";D=" + (outer / "d"), {}, {}, keys});
  ASSERT_TRUE(run.HaveScreen) << run.ScreenError << run.Output;
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(ScreenText(run).find("could not open A:\\SHOW.exe"), std::string::npos) << ScreenText(run);
  EXPECT_EQ(ScreenText(run).find("Overwrite"), std::string::npos) << ScreenText(run);
  EXPECT_FALSE(fs::exists(outer / "d/SHOW/M00000"));
}

// --- An ordinary user ------------------------------------------------------

constexpr uid_t kNobody = 65534;

// How to run a program as an ordinary user who cannot write root's files:
// from root through setpriv as nobody. Empty when that cannot be had (an
// ordinary user running the suite cannot make a file of another owner).
std::vector<std::string> AsOrdinaryUser() {
  if (::geteuid() != 0) return {};
  if (::access("/usr/bin/setpriv", X_OK) != 0) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// A floppy directory that root owns, its files 0644: the ordinary user may
// read them, not write them, yet none is read-only to DOS. Without ",ro" it
// installs all the same: DOS opens a file for reading and writing on a
// write-protected disk, and the protection shows only at a write.
TEST(HostileDisk, AFloppyTheUserCanReadButNotWriteInstalls) {
  const std::vector<std::string> prefix = AsOrdinaryUser();
  if (prefix.empty()) GTEST_SKIP() << "needs root and setpriv to run as an ordinary user";
  TempDir outer;
  fs::permissions(outer.Path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(outer / "a/auxf");
  fs::create_directories(outer / "d");
  testing_support::WriteDemoFloppy(outer / "a", "SHOW.PAK\r\n1\r\n", StoredArchive(3));
  WriteBytes(outer / "a/auxf/EXTRA.TXT", "extra");
  for (const auto& entry : fs::recursive_directory_iterator(outer / "a")) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  fs::permissions(outer / "a", fs::perms(0755));
  ASSERT_EQ(::chown((outer / "d").c_str(), kNobody, kNobody), 0);

  testing_support::ProgramRun program;
  program.Program = prefix.front();
  program.Arguments.assign(prefix.begin() + 1, prefix.end());
  program.Arguments.push_back(testing_support::BuiltProgram("disk/deployr"));
  program.Environment = {"DOS_DRIVES=A=" + (outer / "a") + ";D=" + (outer / "d")};
  program.Keys = "D";
  const testing_support::ProgramOutcome outcome = testing_support::RunProgram(program);
  EXPECT_EQ(outcome.ExitCode, 0) << testing_support::Ending(outcome);
  EXPECT_EQ(outcome.Output.find("Cannot Find the Install SOURCE Disk"), std::string::npos) << outcome.Output;
  for (int number = 0; number < 3; ++number) {
    EXPECT_EQ(HostText(outer / "d/SHOW/" + MemberName(number)), MemberText(number));
  }
  // The auxf directory takes no new file, so it counts as absent, as on a write-protected disk.
  EXPECT_FALSE(fs::exists(outer / "d/SHOW/EXTRA.TXT"));
  EXPECT_TRUE(fs::exists(outer / "d/SHOW.bat"));
}

}  // namespace
