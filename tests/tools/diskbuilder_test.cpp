// The demo-disk builder: what it refuses (and that a refusal or a failure
// leaves nothing behind), and what a disk holds, read back with the tester.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "extraction/checksums.h"
#include "extraction/member_headers.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tools/arctester/archive_index.h"
#include "tools/arctester/arctest.h"
#include "tools/diskbuilder/disk_builder.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Copies the characters byte for byte with no terminating zero, so a size or comparison made from
// the result matches a file holding exactly that text, line ends included.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Fills the buffer from a linear congruential generator that wraps at 32 bits and keeps only the
// top byte of each state. The same size and seed give the same bytes, so a test can call it again
// for the expected content instead of keeping a copy. With seed 1 the first state is 1015568748,
// and its top byte is 60.
Bytes Noise(std::size_t size, std::uint32_t seed) {
  Bytes data(size);
  for (auto& byte : data) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return data;
}

// Appends whole copies of a 42-character phrase until the size is reached, then cuts the excess.
// For 30000 bytes that is 715 copies, 30030 bytes, of which the last 30 are dropped. A size of 0
// gives an empty buffer.
Bytes Repetitive(std::size_t size) {
  Bytes data;
  while (data.size() < size) {
    for (char c : std::string("Slide 1: the product. Slide 2: the price. ")) data.push_back(static_cast<std::uint8_t>(c));
  }
  data.resize(size);
  return data;
}

// Names only, not paths, and one level deep. The sort is needed because a directory iterator gives
// entries in no fixed order. It compares bytes, so upper case comes before lower case, and
// expected lists must be written that way: SHOW.exe stands before auxf.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void SetTime(const std::string& path, std::time_t when) {
  // The first entry is the access time and the second the modification time, both on a whole
  // second.
  timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A work folder with a demo folder, an aux folder and fake programs.
struct Workshop {
  // Must stay the first member: members are initialised in the order they are declared, and the
  // four paths below are built from it.
  TempDir Dir;
  std::string Demo = Dir / "demo";
  std::string Aux = Dir / "aux";
  std::string Programs = Dir / "programs";
  std::string Out = Dir / "out";  // the parent of the disks
  // Lays out the smallest set that still covers the interesting members: a text that packs well
  // under a lower-case name, noise that does not pack, an empty file and a batch file with a known
  // time. Together they are a little over 35,000 bytes, and tests that state a space requirement
  // count on that total.
  Workshop() {
    for (const std::string& d : {Demo, Aux, Programs, Out}) fs::create_directory(d);
    WriteFileBytes(Programs + "/starter", Text("#!/bin/sh\necho starter\n"));
    WriteFileBytes(Programs + "/deployr", Text("#!/bin/sh\necho deployr\n"));
    WriteFileBytes(Programs + "/command", Text("#!/bin/sh\necho command\n"));
    WriteFileBytes(Programs + "/DEPLOYR.OVL", Text("the programs' shared code"));
    WriteFileBytes(Demo + "/SHOW.BAT", Text("@echo off\r\ntype SLIDES.TXT\r\n"));
    WriteFileBytes(Demo + "/slides.txt", Repetitive(30000));
    WriteFileBytes(Demo + "/NOISE.BIN", Noise(5000, 1));
    WriteFileBytes(Demo + "/EMPTY", {});
    WriteFileBytes(Aux + "/README.TXT", Text("read me\r\n"));
    SetTime(Demo + "/SHOW.BAT", 773665343);  // 1994-07-08, an odd second
  }
  // Returns a fresh set on each call, which a test then changes as it needs. The demo name is
  // lower case on purpose, as the disks are expected to hold SHOW.exe. The target itself does not
  // exist yet, only its parent does. Method, image, space and force keep their defaults.
  diskbuilder::DiskOptions Options() const {
    diskbuilder::DiskOptions options;
    options.DemoDir = Demo;
    options.AuxDir = Aux;
    options.DemoName = "show";
    options.ProgramsDir = Programs;
    options.Target = Out + "/disk";
    return options;
  }
};

// The outcome of one run. Out is the text the builder reported, not a folder as in Workshop.
struct Build {
  bool Ok = false;
  std::string Error;
  std::string Out;
};

// Catches the report in a string, so a test can search it and print the error beside a failed
// expectation. It checks nothing itself, because callers want success in some tests and refusal in
// others.
Build RunBuild(const diskbuilder::DiskOptions& options) {
  Build build;
  std::ostringstream out;
  build.Ok = diskbuilder::BuildDemoDisk(options, out, build.Error);
  build.Out = out.str();
  return build;
}

// Opens an archive and reads its index. It uses the EXPECT forms because the ASSERT forms return
// without a value and so do not compile in a function that returns one. When the file cannot be
// opened, the test is marked failed and the caller gets an empty index.
arctester::ArchiveIndex Index(const std::string& path) {
  arctester::ArchiveIndex index;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::string error;
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return index;
  EXPECT_TRUE(arctester::ReadArchiveIndex(file, index, error)) << error;
  std::fclose(file);
  return index;
}

// --- Refusals ------------------------------------------------------------------

struct RefusalCase {
  const char* What;
  // Runs after the options are made and before the build, and may change the folders, the options
  // or both.
  std::function<void(Workshop&, diskbuilder::DiskOptions&)> Setup;
  // Only a part of the error is searched for, so paths that differ from run to run can stay out of
  // the table.
  const char* Message;
};

TEST(DiskBuilder, RefusesWhatTheInstallerCouldNotInstallAndLeavesNothing) {
  // The messages matter as much as the refusals: a case that is refused for some other reason than
  // its own fails on the text.
  const std::vector<RefusalCase> cases = {
      {"name of 9", [](Workshop&, auto& o) { o.DemoName = "SHOWSHOW1"; }, "has more than 8 characters"},
      {"empty name", [](Workshop&, auto& o) { o.DemoName = ""; }, "the demo name  is empty"},
      {"name with a dot", [](Workshop&, auto& o) { o.DemoName = "SH.W"; }, "holds the character '.'"},
      {"name with a blank", [](Workshop&, auto& o) { o.DemoName = "MY DEMO"; }, "holds the character ' '"},
      {"device name", [](Workshop&, auto& o) { o.DemoName = "con"; }, "is the name of a DOS device"},
      {"name outside ASCII", [](Workshop&, auto& o) { o.DemoName = "ÄBC"; }, "holds a character outside ASCII"},
      {"long member", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/LONGNAME1.TXT", Text("x")); },
       "LONGNAME1.TXT is not an 8.3 DOS name: it has a name part of more than 8 characters"},
      {"long extension", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/A.TEXT", Text("x")); },
       "has an extension of more than 3 characters"},
      {"two dots", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/A.B.C", Text("x")); }, "has more than one \".\""},
      {"hidden file", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/.keep", Text("x")); }, "has an empty name part"},
      {"blank in member", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/A B.TXT", Text("x")); },
       "holds the character ' '"},
      {"device member", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/AUX.TXT", Text("x")); },
       "is the name of a DOS device"},
      // Host names hold code page 437 characters in their UTF-8 form; others have no DOS form.
      {"no code page 437 form", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/€URO.TXT", Text("x")); },
       "€URO.TXT is not an 8.3 DOS name: it holds a character that DOS names cannot hold"},
      {"not UTF-8", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/\xC4" "BC.TXT", Text("x")); },
       "holds a character that DOS names cannot hold"},
      {"a control character's glyph", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/☺.TXT", Text("x")); },
       "holds a character that DOS names cannot hold"},
      {"same DOS name in UTF-8", [](Workshop& w, auto&) {
         // Upper-casing touches only a to z, so the first name becomes äBC.TXT with its ä
         // unchanged and meets the second. On a host that tells case apart these are two files,
         // and the clash appears only in the DOS form.
         WriteFileBytes(w.Demo + "/äbc.txt", Text("x"));
         WriteFileBytes(w.Demo + "/äBC.TXT", Text("y"));
       },
       "have the same DOS name äBC.TXT"},
      {"same DOS name", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/SLIDES.TXT", Text("x")); },
       "have the same DOS name SLIDES.TXT"},
      {"subdirectory", [](Workshop& w, auto&) { fs::create_directory(w.Demo + "/SUB"); },
       "holds the subdirectory SUB"},
      {"aux subdirectory", [](Workshop& w, auto&) { fs::create_directory(w.Aux + "/SUB"); },
       "the auxiliary folder holds the subdirectory SUB"},
      {"aux name", [](Workshop& w, auto&) { WriteFileBytes(w.Aux + "/read me.txt", Text("x")); },
       "the auxiliary file read me.txt is not an 8.3 DOS name"},
      {"over 4 GB",
       [](Workshop& w, auto&) {
         // The size is 2 to the power 32, exactly one byte more than the largest 32-bit size,
         // 4294967295. The file is created first because truncate needs an existing one.
         WriteFileBytes(w.Demo + "/HUGE.BIN", {});
         ASSERT_EQ(::truncate((w.Demo + "/HUGE.BIN").c_str(), 0x100000000LL), 0);  // sparse, never read
       },
       "HUGE.BIN has 4294967296 bytes; an archive member holds at most 4294967295 (4 GB)"},
      {"an install batch of the demo's", [](Workshop& w, auto&) { WriteFileBytes(w.Demo + "/INSTALL.BAT", Text("x")); },
       "the demo folder holds INSTALL.BAT, which would be installed into the demo directory beside the disk's own "
       "INSTALL.BAT, the one that installs the demo: rename it, or leave the disk's out with --no-install-batch"},
      {"an auxiliary install batch", [](Workshop& w, auto&) { WriteFileBytes(w.Aux + "/install.bat", Text("x")); },
       "the auxiliary folder holds INSTALL.BAT"},
      {"no files", [](Workshop& w, auto&) { fs::remove_all(w.Demo); fs::create_directory(w.Demo); }, "holds no files"},
      {"no demo folder", [](Workshop& w, auto& o) { o.DemoDir = w.Dir / "missing"; }, "is not a directory"},
      {"zip behind image",
       [](Workshop&, auto& o) {
         // Both settings are needed for this refusal: other tests build a ZIP layout without an
         // image and an ARC layout with an image size.
         o.ZipLayout = true;
         o.ImageSize = 1024;
       },
       "only in the ARC layout"},
      {"ARC method in ZIP", [](Workshop&, auto& o) { o.ZipLayout = true; o.Method = 10; },
       "method 10 is not one of the ZIP layout's methods 101 and 106-109"},
      {"ZIP method in ARC", [](Workshop&, auto& o) { o.Method = 109; },
       "method 109 is not one of the ARC layout's methods 2, 10 and 11"},
      {"stored ZIP", [](Workshop&, auto& o) { o.ZipLayout = true; o.Method = 100; }, "is not one of the ZIP layout's"},
      {"no programs", [](Workshop& w, auto&) { fs::remove(w.Programs + "/deployr"); },
       "cannot find the program"},
      {"no command interpreter", [](Workshop& w, auto&) { fs::remove(w.Programs + "/command"); },
       "/command (give the folder of starter, deployr, command and DEPLOYR.OVL with --programs)"},
      {"no overlay", [](Workshop& w, auto&) { fs::remove(w.Programs + "/DEPLOYR.OVL"); },
       "/DEPLOYR.OVL (give the folder of starter, deployr, command and DEPLOYR.OVL with --programs)"},
      {"space no drive offers", [](Workshop&, auto& o) { o.SpaceMegabytes = 2148; },
       "a space requirement of 2148 MB can never be met"},
      {"files that no drive can take",
       [](Workshop& w, auto&) {
         // 2147000000 bytes alone would be exactly 2147 megabytes of 1,000,000. The workshop's
         // other files, some 35,000 bytes, push the total past that, and rounding up gives the
         // 2148 in the message.
         WriteFileBytes(w.Demo + "/HUGE.BIN", {});
         ASSERT_EQ(::truncate((w.Demo + "/HUGE.BIN").c_str(), 2147000000LL), 0);  // sparse, never read
       },
       "the files take 2148 MB: a space requirement of 2148 MB can never be met"},
      {"target exists", [](Workshop& w, auto&) { fs::create_directory(w.Out + "/disk"); }, "exists (--force replaces it, when it holds a disk that mkdemodisk wrote)"},
      {"target is the root", [](Workshop&, auto& o) { o.Target = "/"; o.Force = true; }, "cannot be the disk directory"},
      {"not an executable image",  // found only once the members are packed: the work so far is removed
       [](Workshop& w, auto& o) {
         // Passes every check on names, sizes and options, so this case reaches the point where a
         // partly made disk has to be cleared away again.
         WriteFileBytes(w.Dir / "stub.exe", Text("not a program at all, just text of some length"));
         o.ImageFile = w.Dir / "stub.exe";
       },
       "is not a DOS executable"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A new workshop for each case, so that nothing a setup leaves in the folders can cause the
    // refusal of a later case.
    Workshop workshop;
    diskbuilder::DiskOptions options = workshop.Options();
    c.Setup(workshop, options);
    // Taken after the setup, because a setup may itself put something in the parent folder, as the
    // case of the existing target does.
    const std::vector<std::string> before = Listing(workshop.Out);
    const Build build = RunBuild(options);
    EXPECT_FALSE(build.Ok);
    EXPECT_NE(build.Error.find(c.Message), std::string::npos) << build.Error;
    EXPECT_EQ(Listing(workshop.Out), before);  // nothing added, no work directory left
    // Applies to the case that made the target folder beforehand: the listing above only shows
    // that the folder is still there, this shows that nothing was written into it.
    if (fs::exists(workshop.Out + "/disk")) {
      EXPECT_TRUE(fs::is_empty(workshop.Out + "/disk"));
    }
  }
}

// Every file, folder and link under a folder, with its content or target.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Keyed by path below the root, so two snapshots of one tree compare with a plain equality that
  // notices added, missing and altered entries. Times and permissions are not part of it.
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    // Has to be asked before the folder question, since is_directory follows links and would
    // report a link to a folder as a folder.
    if (it->is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      entries[name] = "folder";
    } else {
      // The whole content is kept rather than a size or checksum, so a change of a single byte
      // makes the snapshots differ.
      const Bytes bytes = ReadFileBytes(it->path().string());
      entries[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return entries;
}

// For each folder the builder reads, the target is tried as the folder itself, as a place inside
// it and as a parent of it. Replacing such a target would destroy the input, so the relation must
// be found before any work starts.
TEST(DiskBuilder, ADiskFolderThatIsHoldsOrLiesInAFolderItReadsIsRefusedAndNothingChanges) {
  const std::vector<RefusalCase> cases = {
      {"the demo folder", [](Workshop& w, auto& o) { o.Target = w.Demo; }, " is the demo folder "},
      {"the demo folder, named another way", [](Workshop& w, auto& o) { o.Target = w.Demo + "/../demo/"; },
       " is the demo folder "},
      {"the demo folder through a link",
       [](Workshop& w, auto& o) {
         // The target's own path lies under the parent of the disks and looks harmless as text.
         // Only following the link shows that it is the demo folder.
         fs::create_directory_symlink(w.Demo, w.Out + "/link");
         o.Target = w.Out + "/link";
       },
       " is the demo folder "},
      {"inside the demo folder", [](Workshop& w, auto& o) { o.Target = w.Demo + "/disk"; }, " lies inside the demo folder "},
      {"the demo folder's parent", [](Workshop& w, auto& o) { o.Target = w.Dir.Path; }, " contains the demo folder "},
      {"the auxiliary folder", [](Workshop& w, auto& o) { o.Target = w.Aux; }, " is the auxiliary folder "},
      {"inside the auxiliary folder", [](Workshop& w, auto& o) { o.Target = w.Aux + "/disk"; },
       " lies inside the auxiliary folder "},
      {"the auxiliary folder's parent",
       [](Workshop& w, auto& o) {
         // The auxiliary folder is moved under a parent of its own. Its usual parent also holds
         // the demo folder, and a target there is expected to be refused with the message about
         // the demo folder.
         fs::create_directory(w.Out + "/ax");
         fs::rename(w.Aux, w.Out + "/ax/aux");
         o.AuxDir = w.Out + "/ax/aux";
         o.Target = w.Out + "/ax";
       },
       " contains the auxiliary folder "},
      {"the programs folder", [](Workshop& w, auto& o) { o.Target = w.Programs; }, " is the programs folder "},
      {"inside the programs folder", [](Workshop& w, auto& o) { o.Target = w.Programs + "/disk"; },
       " lies inside the programs folder "},
      {"the programs folder's parent",
       [](Workshop& w, auto& o) {
         // Moved for the same reason as the auxiliary folder above: the new parent contains the
         // programs folder and neither of the other two.
         fs::create_directory(w.Out + "/tools");
         fs::rename(w.Programs, w.Out + "/tools/programs");
         o.ProgramsDir = w.Out + "/tools/programs";
         o.Target = w.Out + "/tools";
       },
       " contains the programs folder "},
  };
  for (const RefusalCase& c : cases) {
    // Force permits replacing an existing disk, but it must not lift this refusal, so each case
    // runs both ways and expects the same message.
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (force ? ", --force" : ""));
      Workshop workshop;
      diskbuilder::DiskOptions options = workshop.Options();
      options.Force = force;
      c.Setup(workshop, options);
      // Covers the whole work folder and not just the parent of the disks, because here the files
      // at risk are the builder's inputs.
      const auto before = Snapshot(workshop.Dir.Path);
      const Build build = RunBuild(options);
      EXPECT_FALSE(build.Ok);
      EXPECT_NE(build.Error.find(c.Message), std::string::npos) << build.Error;
      EXPECT_NE(build.Error.find("nothing was written or removed"), std::string::npos) << build.Error;
      EXPECT_EQ(Snapshot(workshop.Dir.Path), before);  // every file as it was, nothing added
    }
  }
}

// Setup gets only the path of the disk folder, as the options are the same for each case: the
// workshop's own with force switched on.
struct ForceCase {
  const char* What;
  std::function<void(const std::string& disk)> Setup;  // what the disk folder holds before
  const char* Refusal;                                 // nullptr: it is replaced
};

TEST(DiskBuilder, ForceReplacesOnlyAnEmptyFolderOrADiskTheBuilderWrote) {
  // Makes a genuine disk at the given path from a second workshop, which lies outside the snapshot
  // taken later. The name OLD makes a replacement visible: its archive cannot be mistaken for
  // SHOW.exe.
  const auto built = [](const std::string& disk) {
    Workshop other;
    diskbuilder::DiskOptions options = other.Options();
    options.DemoName = "OLD";
    options.Target = disk;
    ASSERT_TRUE(RunBuild(options).Ok);
  };
  const std::vector<ForceCase> cases = {
      {"an empty folder", [](const std::string& disk) { fs::create_directory(disk); }, nullptr},
      {"a disk the builder wrote", built, nullptr},
      {"a disk whose launch batch the installer wrote",
       [&](const std::string& disk) {
         // This file is not one the builder writes, yet it must not count as foreign, or a disk
         // that had been used for an install could not be replaced.
         built(disk);
         WriteFileBytes(disk + "/zephyr_q.bat", Text("@echo off\r\n"));
       },
       nullptr},
      {"a folder of other files",
       [](const std::string& disk) {
         fs::create_directory(disk);
         WriteFileBytes(disk + "/NOTES.TXT", Text("mine"));
       },
       "(it has NOTES.TXT)"},
      {"a built disk with a file added",
       [&](const std::string& disk) {
         built(disk);
         WriteFileBytes(disk + "/mine.doc", Text("mine"));
       },
       "(it has mine.doc)"},
      {"a built disk with a folder in auxf",
       [&](const std::string& disk) {
         // The builder refuses subdirectories in the auxiliary folder, so a folder inside auxf
         // cannot have come from it. The search for foreign entries therefore has to look below
         // the top level.
         built(disk);
         fs::create_directory(disk + "/auxf/keep");
       },
       "(it has auxf/keep)"},
      {"files with the programs' names only",
       [](const std::string& disk) {
         // A familiar file name is no proof of a built disk. The folder has nothing foreign in it,
         // but it lacks zephyr_q.inc, and that alone must keep it from being replaced.
         fs::create_directory(disk);
         WriteFileBytes(disk + "/starter", Text("mine"));
       },
       "(it has no zephyr_q.inc)"},
      {"a file", [](const std::string& disk) { WriteFileBytes(disk, Text("mine")); }, "exists and is not a folder"},
  };
  for (const ForceCase& c : cases) {
    SCOPED_TRACE(c.What);
    Workshop workshop;
    diskbuilder::DiskOptions options = workshop.Options();
    options.Force = true;
    c.Setup(options.Target);
    // Taken after the setup, so it includes whatever stood at the target, and a refusal must leave
    // precisely that.
    const auto before = Snapshot(workshop.Dir.Path);
    const Build build = RunBuild(options);
    if (c.Refusal == nullptr) {
      ASSERT_TRUE(build.Ok) << build.Error;
      // The exact list also proves that nothing of the old disk was merged in: OLD.exe or
      // zephyr_q.bat would show up here.
      EXPECT_EQ(Listing(options.Target), (std::vector<std::string>{"DEPLOYR.OVL", "INSTALL.BAT", "SHOW.exe", "auxf",
                                                                   "command", "deployr", "starter", "zephyr_q.inc"}));
      EXPECT_EQ(Listing(workshop.Out), std::vector<std::string>{"disk"});  // the old disk is gone whole
      continue;
    }
    EXPECT_FALSE(build.Ok);
    EXPECT_NE(build.Error.find(c.Refusal), std::string::npos) << build.Error;
    EXPECT_EQ(Snapshot(workshop.Dir.Path), before);
  }
}

TEST(DiskBuilder, HostNamesInTheUtf8FormOfCodePage437AreMembersAndAuxiliaryFiles) {
  Workshop workshop;
  WriteFileBytes(workshop.Demo + "/ÄBC.TXT", Text("umlaut"));
  // The é is outside a to z and so stays lower case while the letters around it are raised, which
  // is why the file is looked for as CAFé.TXT below.
  WriteFileBytes(workshop.Aux + "/café.txt", Text("accent"));
  diskbuilder::DiskOptions options = workshop.Options();
  const Build build = RunBuild(options);
  ASSERT_TRUE(build.Ok) << build.Error;
  EXPECT_NE(build.Out.find("  ÄBC.TXT "), std::string::npos) << build.Out;  // shown in the host's form
  // In the archive the name is code page 437 (Ä is 8Eh), upper-cased as DOS names are: a to z only.
  const arctester::ArchiveIndex index = Index(options.Target + "/SHOW.exe");
  std::vector<std::string> names;
  for (const auto& member : index.Members) names.push_back(member.StoredName);
  // The literal is split because a hex escape takes in as many hex digits as follow, and B and C
  // are hex digits. Written in one piece it would no longer be the byte 8Eh followed by BC.
  EXPECT_NE(std::find(names.begin(), names.end(), "\x8E" "BC.TXT"), names.end());
  // On the disk an auxiliary file keeps the host form of its DOS name.
  EXPECT_EQ(ReadFileBytes(options.Target + "/auxf/CAFé.TXT"), Text("accent"));
}

// --- What a disk holds --------------------------------------------------------

TEST(DiskBuilder, DisksOfEveryMethodHoldTheFilesTheMarkerAndThePrograms) {
  // Pairs of layout and method: false is the ARC layout, true the ZIP layout. Naming a method
  // turns off the choice of the smallest, so each decoder gets exercised.
  const std::vector<std::pair<bool, std::uint16_t>> cases = {
      {false, 2}, {false, 10}, {false, 11}, {true, 101}, {true, 106}, {true, 107}, {true, 108}, {true, 109}};
  for (const auto& [zip, method] : cases) {
    SCOPED_TRACE(method);
    Workshop workshop;
    diskbuilder::DiskOptions options = workshop.Options();
    options.ZipLayout = zip;
    options.Method = method;
    const Build build = RunBuild(options);
    ASSERT_TRUE(build.Ok) << build.Error;
    const std::string disk = options.Target;
    EXPECT_EQ(Listing(workshop.Out), std::vector<std::string>{"disk"});  // no work directory left
    EXPECT_EQ(Listing(disk), (std::vector<std::string>{"DEPLOYR.OVL", "INSTALL.BAT", "SHOW.exe", "auxf", "command",
                                                        "deployr", "starter", "zephyr_q.inc"}));
    // The second line is the space requirement. A little over 35,000 bytes is a small part of a
    // megabyte, and rounding up makes it 1, not 0.
    EXPECT_EQ(ReadFileBytes(disk + "/zephyr_q.inc"), Text("SHOW.PAK\r\n1\r\n"));
    EXPECT_EQ(ReadFileBytes(disk + "/INSTALL.BAT"), Text("@echo off\r\nstarter\r\nA:\r\nzephyr_q\r\n"));
    EXPECT_EQ(ReadFileBytes(disk + "/auxf/README.TXT"), Text("read me\r\n"));
    EXPECT_EQ(ReadFileBytes(disk + "/deployr"), ReadFileBytes(workshop.Programs + "/deployr"));
    EXPECT_EQ(ReadFileBytes(disk + "/command"), ReadFileBytes(workshop.Programs + "/command"));
    EXPECT_EQ(ReadFileBytes(disk + "/DEPLOYR.OVL"), ReadFileBytes(workshop.Programs + "/DEPLOYR.OVL"));
    EXPECT_EQ(::access((disk + "/starter").c_str(), X_OK), 0);
    EXPECT_EQ(::access((disk + "/DEPLOYR.OVL").c_str(), X_OK), 0);  // the programs run it

    const arctester::ArchiveIndex index = Index(disk + "/SHOW.exe");
    EXPECT_EQ(index.ZipLayout, zip);
    EXPECT_TRUE(arctester::EndsCleanly(index));
    std::vector<std::string> names;
    for (const auto& member : index.Members) {
      names.push_back(member.StoredName);
      // A named method holds for each member, even for the empty file and the noise, where packing
      // gains nothing.
      EXPECT_EQ(member.Header.Method, method) << member.StoredName;
    }
    // The demo's files come in the order of their DOS names, with slides.txt raised to upper case.
    // The marker is appended after them, which is why SHOW.DFL stands behind SLIDES.TXT.
    EXPECT_EQ(names, (std::vector<std::string>{"EMPTY", "NOISE.BIN", "SHOW.BAT", "SLIDES.TXT", "SHOW.DFL"}));
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    // The expected pair is computed, not written out, because the DOS fields hold local time and
    // depend on the time zone of the host. Whether the conversion itself is right is checked by
    // the test of host times further down. Member 2 is SHOW.BAT, the one file with a fixed time.
    diskbuilder::PackDosDateTime(773665343, date, time);
    EXPECT_EQ(index.Members[2].Header.Date, date);
    EXPECT_EQ(index.Members[2].Header.Time, time);

    std::ostringstream out;
    std::ostringstream err;
    // Extracting with the tester closes the circle: the contents are compared with what the
    // workshop generated, not with anything the builder reported.
    ASSERT_EQ(arctester::RunArctest({"extract", disk + "/SHOW.exe", workshop.Dir / "x"}, out, err), 0) << out.str();
    EXPECT_EQ(ReadFileBytes(workshop.Dir / "x/SLIDES.TXT"), Repetitive(30000));
    EXPECT_EQ(ReadFileBytes(workshop.Dir / "x/NOISE.BIN"), Noise(5000, 1));
    EXPECT_EQ(ReadFileBytes(workshop.Dir / "x/EMPTY"), Bytes{});
    EXPECT_EQ(ReadFileBytes(workshop.Dir / "x/SHOW.DFL"), Text("Removal marker of the SHOW demo\r\n"));
  }
}

// Without the install batch the disk has none, and a demo may bring a file
// of that name, which is then one of its members.
TEST(DiskBuilder, WithoutTheInstallBatchTheDemoMayHoldOne) {
  Workshop workshop;
  WriteFileBytes(workshop.Demo + "/INSTALL.BAT", Text("@echo off\r\necho the demo's own\r\n"));
  diskbuilder::DiskOptions options = workshop.Options();
  // This switch alone makes the difference: with the default, the same file in the demo folder is
  // refused, as the table of refusals shows.
  options.InstallBatch = false;
  const Build build = RunBuild(options);
  ASSERT_TRUE(build.Ok) << build.Error;
  EXPECT_EQ(Listing(options.Target),
            (std::vector<std::string>{"DEPLOYR.OVL", "SHOW.exe", "auxf", "command", "deployr", "starter",
                                      "zephyr_q.inc"}));
  std::vector<std::string> members;
  // The index is a temporary, but the loop binds a reference to its member, and that keeps the
  // whole index alive until the loop ends.
  for (const auto& member : Index(options.Target + "/SHOW.exe").Members) members.push_back(member.StoredName);
  EXPECT_NE(std::find(members.begin(), members.end(), "INSTALL.BAT"), members.end());
}

TEST(DiskBuilder, BestTakesTheSmallestMethodPerMemberAndStoredWhenNothingIsSmaller) {
  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "arc");
    Workshop workshop;
    // No method is set here, and that is what asks the builder to choose for each member.
    diskbuilder::DiskOptions options = workshop.Options();
    options.ZipLayout = zip;
    ASSERT_TRUE(RunBuild(options).Ok);
    const arctester::ArchiveIndex index = Index(options.Target + "/SHOW.exe");
    // The four files of the demo folder and the added marker.
    ASSERT_EQ(index.Members.size(), 5u);
    for (const auto& member : index.Members) {
      SCOPED_TRACE(member.StoredName);
      // The marker exists only in the archive, so its text is given here. The other members are
      // read back from the demo folder, where slides.txt has its lower-case host name.
      const Bytes data = member.StoredName == "SHOW.DFL" ? Text("Removal marker of the SHOW demo\r\n")
                                                          : ReadFileBytes(workshop.Demo + "/" + (member.StoredName == "SLIDES.TXT" ? "slides.txt" : member.StoredName));
      // Starts at the largest value, so the first method tried sets the minimum. Only the sizes
      // are compared below, so it does not matter which method wins when two give the same size.
      std::size_t smallest = SIZE_MAX;
      for (std::uint16_t method : LayoutMethods(zip)) {
        smallest = std::min(smallest, diskbuilder::PackWith(method, data).size());
      }
      EXPECT_EQ(member.Header.CompressedSize, smallest);
      if (zip) {
        // Storing is not among the ZIP layout's methods, so even the noise and the empty file must
        // carry a packing method there.
        EXPECT_NE(member.Header.Method, 100);
      } else if (member.StoredName == "NOISE.BIN" || member.StoredName == "EMPTY") {
        EXPECT_EQ(member.Header.Method, 2);  // nothing beats stored
      }
    }
  }
}

TEST(DiskBuilder, TheMarkerIsNotAddedWhenTheDemoOrTheAuxFilesHoldIt) {
  for (const bool inAux : {false, true}) {
    Workshop workshop;
    // The name is lower case on purpose: the builder has to recognise the marker by its DOS name,
    // not by the spelling on the host.
    WriteFileBytes((inAux ? workshop.Aux : workshop.Demo) + "/show.dfl", Text("mine"));
    diskbuilder::DiskOptions options = workshop.Options();
    const Build build = RunBuild(options);
    ASSERT_TRUE(build.Ok) << build.Error;
    const arctester::ArchiveIndex index = Index(options.Target + "/SHOW.exe");
    const auto markers = std::count_if(index.Members.begin(), index.Members.end(),
                                       [](const auto& m) { return m.StoredName == "SHOW.DFL"; });
    // In the demo folder the file becomes an ordinary member, and exactly one shows that no second
    // was added. In the auxiliary folder it stays outside the archive, hence none.
    EXPECT_EQ(markers, inAux ? 0 : 1);
    EXPECT_EQ(build.Out.find("added removal marker"), std::string::npos);
  }
}

TEST(DiskBuilder, SpaceLineImageAndForce) {
  Workshop workshop;
  // One value repeated packs to very little, yet the space requirement is reckoned from the
  // unpacked sizes. This file is what lifts it from 1 to 3.
  WriteFileBytes(workshop.Demo + "/BIG.BIN", Bytes(2500000, 7));
  diskbuilder::DiskOptions options = workshop.Options();
  options.ImageSize = 1124;
  ASSERT_TRUE(RunBuild(options).Ok);
  // 2,535,000 and some bytes: 3 megabytes of 1,000,000.
  EXPECT_EQ(ReadFileBytes(options.Target + "/zephyr_q.inc"), Text("SHOW.PAK\r\n3\r\n"));
  arctester::ArchiveIndex index = Index(options.Target + "/SHOW.exe");
  EXPECT_TRUE(index.BehindImage);
  // With only a size given, the archive must begin right behind that many bytes of image.
  EXPECT_EQ(index.ArchiveStart, 1124u);
  EXPECT_EQ(index.Members.size(), 6u);
  EXPECT_TRUE(arctester::EndsCleanly(index));

  // --force replaces the disk with one of the stated space and the image of a real executable header.
  Bytes stub(1000, 0);
  // An executable header gives its image length as the number of 512-byte pages and the bytes used
  // in the last one, here 1 x 512 + 88 = 600. The file has 1000 bytes, so the 400 that remain
  // belong to no image and must not be copied.
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[2] = 0x58;  // 600 = 512 + 88: 2 pages, 88 bytes in the last
  stub[4] = 2;
  WriteFileBytes(workshop.Dir / "stub.exe", stub);
  // Cleared so that the image comes from the file alone.
  options.ImageSize = 0;
  options.ImageFile = workshop.Dir / "stub.exe";
  // A stated requirement takes the place of the computed one: the marker file must say 7 although
  // the files still come to 3.
  options.SpaceMegabytes = 7;
  // Run with the final options except for force, so the next run differs in that one setting.
  EXPECT_FALSE(RunBuild(options).Ok);  // it exists
  options.Force = true;
  const Build build = RunBuild(options);
  ASSERT_TRUE(build.Ok) << build.Error;
  EXPECT_NE(build.Out.find("400 bytes after its image"), std::string::npos) << build.Out;
  EXPECT_EQ(ReadFileBytes(options.Target + "/zephyr_q.inc"), Text("SHOW.PAK\r\n7\r\n"));
  index = Index(options.Target + "/SHOW.exe");
  EXPECT_EQ(index.ArchiveStart, 600u);
  EXPECT_EQ(index.Members.size(), 6u);
  const Bytes archive = ReadFileBytes(options.Target + "/SHOW.exe");
  // The image must be carried over byte for byte, and the archive starts directly after it.
  EXPECT_TRUE(std::equal(archive.begin(), archive.begin() + 600, stub.begin()));
  EXPECT_EQ(Listing(workshop.Out), std::vector<std::string>{"disk"});

  // A trailing separator names the same directory.
  options.Target = workshop.Out + "/disk2/";
  ASSERT_TRUE(RunBuild(options).Ok);
  EXPECT_EQ(Listing(workshop.Out), (std::vector<std::string>{"disk", "disk2"}));
}

TEST(DiskBuilder, HostTimesBecomeDosDatesAndTimes) {
  // DOS keeps seconds in steps of two and counts years from 1980 in seven bits, so the last year
  // is 1980 + 127 = 2107. The rows cover an odd second (43 / 2 = 21, read back as 42), both ends
  // of the range and a time before it, which becomes the first moment DOS can express.
  const struct {
    int Year, Month, Day, Hour, Minute, Second;
    const char* Date;
    const char* Time;
  } cases[] = {
      {1994, 7, 14, 13, 5, 43, "1994-07-14", "13:05:42"},  // odd seconds go down
      {1980, 1, 1, 0, 0, 0, "1980-01-01", "00:00:00"},
      {1975, 6, 1, 12, 0, 0, "1980-01-01", "00:00:00"},  // before DOS's first day
      {2107, 12, 31, 23, 59, 59, "2107-12-31", "23:59:58"},
  };
  for (const auto& c : cases) {
    std::tm local{};
    local.tm_year = c.Year - 1900;
    local.tm_mon = c.Month - 1;
    local.tm_mday = c.Day;
    local.tm_hour = c.Hour;
    local.tm_min = c.Minute;
    local.tm_sec = c.Second;
    // Lets mktime work out whether summer time applies. A fixed 0 would shift the July row by an
    // hour in zones that have it.
    local.tm_isdst = -1;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    // The fields are turned into a time stamp as local time and must come back as the same local
    // time, so the table does not depend on the host's time zone.
    diskbuilder::PackDosDateTime(std::mktime(&local), date, time);
    EXPECT_EQ(arctester::FormatDosDate(date), c.Date) << c.Year;
    EXPECT_EQ(arctester::FormatDosTime(time), c.Time) << c.Year;
  }
}

// The member checksum as the layout keeps it.
std::uint32_t MemberCrc(bool zipLayout, const Bytes& data) {
  // The 32-bit checksum starts with all bits set and is inverted at the end, outside the helper.
  // The 16-bit one starts at 0, needs no final step and is widened to the common return type.
  return zipLayout ? Crc32Zip(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu : Crc16Arc(0, data.data(), data.size());
}

// The check beside the packing takes a right stream in pieces of any size
// and refuses every stream that does not give back exactly the file.
TEST(DiskBuilder, TheCheckBesideThePackingTakesOnlyAStreamThatGivesBackTheFile) {
  TempDir dir;
  Bytes data = Repetitive(50000);
  const Bytes noise = Noise(30000, 7);
  // Gives 80000 bytes in three stretches: 20000 repetitive, 30000 noise, 30000 repetitive. The
  // methods thus have to cope with a change of character in both directions.
  data.insert(data.begin() + 20000, noise.begin(), noise.end());
  const std::string source = dir / "SOURCE.DAT";
  WriteFileBytes(source, data);
  Bytes changed = data;
  // Position 60000 lies in the last repetitive stretch, where the phrase has a blank. Flipping 20h
  // turns it into a zero byte, and the size stays the same.
  changed[60000] ^= 0x20;
  const std::string other = dir / "OTHER.DAT";  // the same size, one byte apart
  WriteFileBytes(other, changed);
  const auto size = static_cast<std::uint32_t>(data.size());
  for (const auto& [method, zip] : {std::pair{2, false}, {10, false}, {11, false}, {101, true}, {106, true}, {109, true}}) {
    SCOPED_TRACE(method);
    const auto m = static_cast<std::uint16_t>(method);
    const Bytes packed = diskbuilder::PackWith(m, data);
    const std::uint32_t crc = MemberCrc(zip, data);
    // From single bytes up to the whole stream at once, so a code that is cut by the end of a
    // piece must be carried over correctly into the next.
    for (std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{32768}, packed.size()}) {
      EXPECT_TRUE(diskbuilder::PackedDecodesBack(m, zip, packed, piece, source, size, crc)) << piece;
    }
    Bytes flipped = packed;
    // The middle is chosen because damage at the very end may fall into padding and change
    // nothing.
    flipped[flipped.size() / 2] ^= 0x10;
    // (A last byte of padding alone, or bytes after an end code, are not
    // faults: the installer reads the stream just as well.)
    const Bytes half(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    // The table holds references to the buffers and paths above and must not outlive them. Each
    // row spoils one input and keeps the others right. In the last row the stream and checksum
    // agree with each other, so only a comparison with the file itself can refuse it.
    const struct {
      const char* What;
      const Bytes& Packed;
      const std::string& Source;
      std::uint32_t Crc;
    } refused[] = {
        {"a flipped bit", flipped, source, crc},
        {"half the stream", half, source, crc},
        {"another checksum", packed, source, crc ^ 1u},
        {"a file one byte apart", packed, other, crc},
    };
    for (const auto& r : refused) {
      EXPECT_FALSE(diskbuilder::PackedDecodesBack(m, zip, r.Packed, 4096, r.Source, size, r.Crc)) << r.What;
    }
  }
}

// Method 101 on a run of one byte long enough to fill the dictionary with
// one chain, then noise: the encoder stops clearing, then clears deeply;
// the check decodes the stream as the installer would.
TEST(DiskBuilder, TheCheckPassesMethod101OnALongRunAndWhatFollows) {
  TempDir dir;
  // 40 MiB of zero bytes, 41943040 in all, followed below by 1 MiB of noise.
  Bytes data(std::size_t{40} << 20, 0);
  const Bytes noise = Noise(std::size_t{1} << 20, 5);
  data.insert(data.end(), noise.begin(), noise.end());
  const std::string source = dir / "RUN.DAT";
  WriteFileBytes(source, data);
  const Bytes packed = diskbuilder::PackWith(101, data);
  // The limit is 42991616 / 20 = 2149580 bytes. The noise alone accounts for about a million, so
  // the bound holds only if the long run shrinks to a small fraction of its length.
  EXPECT_LT(packed.size(), data.size() / 20);
  EXPECT_TRUE(diskbuilder::PackedDecodesBack(101, true, packed, std::size_t{1} << 16, source,
                                             static_cast<std::uint32_t>(data.size()), MemberCrc(true, data)));
}

// A check that stops at the first block lets the packer hand over far more
// than the bytes that may wait for it.
TEST(DiskBuilder, TheCheckStoppingEarlyDoesNotHoldUpThePacker) {
  TempDir dir;
  // Noise of 6 MiB, handed over in pieces of 64 KiB, makes 96 pieces. The fault sits in the first,
  // so nearly all of the stream is still to come when the check has its answer.
  const Bytes data = Noise(std::size_t{6} << 20, 3);
  const std::string source = dir / "BIG.DAT";
  WriteFileBytes(source, data);
  Bytes packed = data;  // stored
  // With the stored method the stream is the file itself, so this changes the first decoded byte
  // and the comparison fails at once.
  packed[0] ^= 1;
  // The expectation is also that the call returns at all: a packer left waiting for a check that
  // has stopped reading would show up as a test that hangs, not as a wrong result.
  EXPECT_FALSE(diskbuilder::PackedDecodesBack(2, false, packed, std::size_t{1} << 16, source,
                                              static_cast<std::uint32_t>(data.size()), MemberCrc(false, data)));
}

}  // namespace
