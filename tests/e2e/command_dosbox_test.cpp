// Our command interpreter beside DOSBox's own, on copies of the same
// drives (A a floppy, C and D): both get the same lines typed at their
// interactive prompt, the same keys after them and then EXIT; afterwards
// the same files must remain, with the same contents, and the same text
// must have been shown between the main line and EXIT. Skipped when dosbox
// is not installed.
//
// DOSBox's interpreter reads the typed lines from a file (its output goes
// to another, on an exchange drive of its own); "command /c" would not do,
// as there CALL does not return. Ours shows its final screen, so a case
// shows fewer than 25 rows.
//
// What is compared is normalised only where the two must differ, and each
// case says which lines DOSBox shows otherwise than DOS 6.22 (our
// interpreter shows DOS 6.22's; command_test.cpp checks them): those lines
// are left out on both sides. Names of files are compared without regard
// to case (DOS has none), and a directory listing by the names it lists:
// DOSBox's DIR has a layout, counts and free bytes of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "postinstall/batch_files.h"
#include "tests/common/dosbox_run.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr int kTimeLimit = 30;

// A DOS program, as bytes: it prints "Hello from DOS" and ends with exit code 3.
const std::string kHelloCom = std::string("\xBA\x0C\x01\xB4\x09\xCD\x21\xB8\x03\x4C\xCD\x21", 12) + "Hello from DOS\r\n$";
// One that prints "Run as COM" and ends with 0.
const std::string kRunCom = std::string("\xBA\x0C\x01\xB4\x09\xCD\x21\xB8\x00\x4C\xCD\x21", 12) + "Run as COM\r\n$";

void WriteHost(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One machine's drives.
struct Drives {
  TempDir A, C, D;
  std::string Root(char letter) const { return letter == 'A' ? A.Path : letter == 'C' ? C.Path : D.Path; }
};

// Every file and directory under a drive: upper-case path -> content
// ("<dir>" for a directory).
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    files[name] = entry.is_directory() ? "<dir>" : testing_support::ReadFileText(entry.path());
  }
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What was shown after the prompt with the main line, up to the prompt with EXIT.
std::vector<std::string> Shown(const std::string& output, const std::string& mainLine) {
  const std::vector<std::string> lines = Lines(output);
  auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return EndsWith(line, ">" + mainLine); });
  if (start == lines.end()) return {"(the main line was not shown)"};
  ++start;
  const auto end = std::find_if(start, lines.end(), [](const std::string& line) { return EndsWith(line, ">exit"); });
  return std::vector<std::string>(start, end);
}

// A DIR listing (from its "Directory of" line to its free bytes) as the
// names it lists, sorted: wide rows are names, long rows begin with the
// name and extension in DOS's columns.
std::vector<std::string> ListingsAsNames(const std::vector<std::string>& lines) {
  static const std::regex kDate("[0-9][0-9]-[0-9][0-9]-[0-9][0-9]");
  static const std::regex kCount(" *[0-9]+ [Ff]$");  // what stands before "ile(s)"
  std::vector<std::string> result;
  bool inListing = false;
  std::vector<std::string> names;
  for (const std::string& line : lines) {
    if (line.find("Directory of") != std::string::npos) {
      inListing = true;
      names.clear();
      continue;
    }
    if (!inListing) {
      result.push_back(line);
      continue;
    }
    if (line.find("free") != std::string::npos) {
      std::sort(names.begin(), names.end());
      std::string listed = "listed:";
      for (const std::string& name : names) listed += " " + name;
      result.push_back(listed);
      inListing = false;
    } else if (line.empty()) {
    } else if (const std::size_t counts = line.find("ile(s)"); counts != std::string::npos) {
      // DOSBox writes its count right after the last wide row, without a line end.
      std::istringstream words(std::regex_replace(line.substr(0, counts), kCount, ""));
      for (std::string word; words >> word;) names.push_back(word);
    } else if (std::regex_search(line, kDate)) {
      std::string base = line.substr(0, 8);
      std::string extension = line.size() > 9 ? line.substr(9, 3) : "";
      base.erase(base.find_last_not_of(' ') + 1);
      extension.erase(extension.find_last_not_of(' ') + 1);
      const bool directory = line.find("<DIR>") != std::string::npos;
      const std::string name = extension.empty() ? base : base + "." + extension;
      names.push_back(directory ? "[" + name + "]" : name);
    } else {
      std::istringstream words(line);
      for (std::string word; words >> word;) names.push_back(word);
    }
  }
  return result;
}

struct Comparison {
  std::vector<std::string> Differs = {};  // lines with these texts are shown otherwise by DOSBox
  bool DropBlankLines = false;       // DOSBox shows no empty line before an echoed prompt, DOS 6.22 does
};

std::vector<std::string> Normalised(const std::vector<std::string>& shown, const Comparison& comparison) {
  std::vector<std::string> kept;
  for (const std::string& line : ListingsAsNames(shown)) {
    if (comparison.DropBlankLines && line.empty()) continue;
    bool differs = false;
    for (const std::string& text : comparison.Differs) differs = differs || line.find(text) != std::string::npos;
    if (!differs) kept.push_back(line);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  return kept;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The typed lines with CR after each, the keys, then EXIT (more than once,
// should a key be left over).
std::string InputOf(const std::vector<std::string>& lines, const std::string& keys) {
  std::string typed;
  for (const std::string& line : lines) typed += line + "\r";
  return typed + keys + "exit\rexit\rexit\r";
}

struct Typing {
  Typing(std::vector<std::string> lines, std::string keys = "") : Lines(std::move(lines)), Keys(keys), DosBoxKeys(keys) {}
  Typing(std::vector<std::string> lines, std::string keys, std::string dosBoxKeys)
      : Lines(std::move(lines)), Keys(std::move(keys)), DosBoxKeys(std::move(dosBoxKeys)) {}
  std::vector<std::string> Lines;  // typed at the prompt; the last is the main line
  std::string Keys;                // after the main line
  std::string DosBoxKeys;          // the same, but where DOSBox's interpreter asks nothing that ours asks
};

struct Outcome {
  std::vector<std::string> Shown;
  std::map<std::string, std::string> Files[3];  // A, C, D
};

Outcome RunOurs(const Drives& drives, const Typing& run) {
  TempDir home;  // for the DOSBox that runs our DOS programs
  testing_support::ProgramRun program;
  program.Program = BuiltProgram("bin/command");
  program.Environment = {"DOS_DRIVES=A=" + drives.A.Path + ";C=" + drives.C.Path + ";D=" + drives.D.Path,
                         "HOME=" + home.Path, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  const std::vector<std::string> dosbox = testing_support::DosBoxSettings();
  program.Environment.insert(program.Environment.end(), dosbox.begin(), dosbox.end());
  program.Keys = InputOf(run.Lines, run.Keys);
  program.TimeoutSeconds = kTimeLimit;
  const testing_support::ProgramOutcome outcome = testing_support::RunProgram(program);
  Outcome result;
  result.Shown = outcome.TimedOut ? std::vector<std::string>{"(hung)"} : Shown(outcome.Output, run.Lines.back());
  result.Files[0] = Files(drives.A.Path);
  result.Files[1] = Files(drives.C.Path);
  result.Files[2] = Files(drives.D.Path);
  return result;
}

Outcome RunDosBoxes(const std::string& dosbox, const Drives& drives, const Typing& run) {
  TempDir exchange;
  WriteHost(exchange / "IN.TXT", InputOf(run.Lines, run.DosBoxKeys));
  const bool ended = testing_support::RunInDosBox(
      dosbox, {{'A', drives.A.Path, true}, {'C', drives.C.Path}, {'D', drives.D.Path}, {'Y', exchange.Path}},
      {"c:", "command < Y:\\IN.TXT > Y:\\OUT.TXT"}, kTimeLimit);
  Outcome result;
  result.Shown = ended ? Shown(testing_support::ReadFileText(exchange / "OUT.TXT"), run.Lines.back())
                       : std::vector<std::string>{"(hung)"};
  result.Files[0] = Files(drives.A.Path);
  result.Files[1] = Files(drives.C.Path);
  result.Files[2] = Files(drives.D.Path);
  return result;
}

// Both interpreters on copies of the template's drives.
void ExpectSameAsDosBox(const std::string& dosbox, const Drives& template_, const Typing& run, const Comparison& comparison,
                        const std::string& name) {
  Drives ours;
  Drives theirs;
  for (const Drives* copy : {&ours, &theirs}) {
    for (char letter : {'A', 'C', 'D'}) {
      fs::copy(template_.Root(letter), copy->Root(letter), fs::copy_options::recursive);
    }
  }
  const Outcome mine = RunOurs(ours, run);
  const Outcome reference = RunDosBoxes(dosbox, theirs, run);
  EXPECT_EQ(Joined(Normalised(mine.Shown, comparison)), Joined(Normalised(reference.Shown, comparison)))
      << name << "\nours:\n" << Joined(mine.Shown) << "DOSBox's:\n" << Joined(reference.Shown);
  for (int drive = 0; drive < 3; ++drive) {
    EXPECT_EQ(mine.Files[drive], reference.Files[drive]) << name << ": the files of drive " << "ACD"[drive];
  }
}

struct Case {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Files;  // on drive C: path, content ("/" at the end: a directory)
  Typing Input;
  Comparison Compare;
};

void ExpectCasesAsInDosBox(const std::vector<Case>& cases) {
  const std::string dosbox = testing_support::FindDosBox();
  if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed";
  for (const Case& c : cases) {
    Drives template_;
    for (const auto& [path, content] : c.Files) {
      if (EndsWith(path, "/")) {
        fs::create_directories(template_.C / path);
      } else {
        WriteHost(template_.C / path, content);
      }
    }
    ExpectSameAsDosBox(dosbox, template_, c.Input, c.Compare, c.Name);
  }
}

TEST(CommandBesideDosBox, EchoVariablesAndParameters) {
  ExpectCasesAsInDosBox({
      {"echo",
       {{"T.BAT", "@echo off\r\necho one\r\necho.\r\necho  two  spaces\r\necho 100%% sure\r\necho 50% off\r\n"}},
       {{"T.BAT"}},
       {}},
      {"variables",
       {{"T.BAT", "@echo off\r\nset NAME=demo\r\necho [%NAME%] [%name%] [%UNSET%]\r\nset NAME=\r\necho [%NAME%]\r\n"}},
       {{"T.BAT"}},
       {}},
      {"parameters and SHIFT",
       {{"T.BAT", "@echo off\r\necho %0 %1 %2 %3 [%4]\r\nshift\r\necho %0 %1 %2 [%3]\r\nshift\r\nshift\r\nshift\r\n"
                  "echo [%0] [%1]\r\n"}},
       {{"T.BAT a b c"}},
       {}},
      {"echo on: each line shown after the prompt",
       {{"T.BAT", "echo hello\r\nrem a note\r\n"}},
       {{"T.BAT"}},
       {{}, true}},
  });
}

TEST(CommandBesideDosBox, IfAndGoto) {
  const std::string ifs =
      "@echo off\r\nif \"%1\"==\"/r\" echo joined\r\nif \"%1\" == \"/r\" echo spaced\r\n"
      "if not \"%1\"==\"/r\" echo not r\r\nif \"%1\"==\"/R\" echo upper\r\nif \"%1\" == \"\" echo empty\r\n";
  ExpectCasesAsInDosBox({
      {"IF strings with /r", {{"T.BAT", ifs}}, {{"T.BAT /r"}}, {}},
      {"IF strings without an argument", {{"T.BAT", ifs}}, {{"T.BAT"}}, {}},
      {"IF EXIST",
       {{"A.TXT", "a"},
        {"SUB/F.TXT", "f"},
        {"T.BAT", "@echo off\r\nif exist A.TXT echo a\r\nif exist *.TXT echo some\r\nif not exist Q.TXT echo no q\r\n"
                  "if exist SUB\\F.TXT echo in sub\r\nif exist SUB\\NUL echo sub is there\r\n"
                  "if not exist NOPE\\NUL echo no nope\r\n"}},
       {{"T.BAT"}},
       {}},
      {"GOTO and labels",
       {{"T.BAT", "@echo off\r\ngoto Forward\r\necho skipped\r\n:forward\r\necho at forward\r\ngoto :end\r\n"
                  "echo skipped too\r\n:end"}},
       {{"T.BAT"}},
       {}},
      {"GOTO a label that is not there ends the batch",
       {{"T.BAT", "@echo off\r\necho before\r\ngoto nowhere\r\necho after\r\n"}},
       {{"T.BAT"}},
       {{"abel"}}},  // DOS 6.22: "Label not found"
  });
}

TEST(CommandBesideDosBox, BatchFilesCallAndChain) {
  ExpectCasesAsInDosBox({
      {"CALL returns, a batch file started by name does not",
       {{"T.BAT", "@echo off\r\necho start\r\ncall S.BAT one\r\necho back\r\nU two\r\necho never\r\n"},
        {"S.BAT", "@echo off\r\necho in S %1\r\n"},
        {"U.BAT", "@echo off\r\necho in U %1\r\n"}},
       {{"T.BAT"}},
       {}},
      {"a program by name: .COM before .BAT, along PATH",
       {{"BIN/RUN.COM", kRunCom},
        {"BIN/RUN.BAT", "@echo run bat\r\n"},
        {"T.BAT", "@echo off\r\npath C:\\BIN\r\nRUN\r\nRUN.BAT\r\n"}},
       {{"T.BAT"}},
       {}},
      {"ERRORLEVEL after a DOS program",
       {{"HELLO.COM", kHelloCom},
        {"T.BAT", "@echo off\r\nHELLO\r\nif errorlevel 3 echo three\r\nif errorlevel 4 echo four\r\n"
                  "if not errorlevel 3 echo below three\r\nif not errorlevel 4 echo below four\r\n"}},
       {{"T.BAT"}},
       {}},
      {"PAUSE",
       {{"T.BAT", "@echo off\r\necho before\r\npause\r\necho after\r\n"}},
       {{"T.BAT"}, "x"},
       {{"Press any key"}}},  // DOS 6.22: "Press any key to continue . . ."
  });
}

TEST(CommandBesideDosBox, DrivesDirectoriesAndFiles) {
  ExpectCasesAsInDosBox({
      {"CD, MD and RD",
       {{"T.BAT", "@echo off\r\nmd NEW\r\ncd NEW\r\ncd\r\nmkdir INNER\r\nchdir ..\r\ncd\r\nrd NEW\\INNER\r\nmd KEEP\r\n"
                  "rmdir KEEP\r\nmd KEEP2\r\ncd \\NEW\r\n"}},
       {{"T.BAT"}},
       {}},
      {"drives and their directories",
       {{"SUB/", ""}, {"T.BAT", "@echo off\r\nA:\r\ncd\r\ncd C:\\SUB\r\nC:\r\ncd\r\nD:\\\r\ncd\r\n"}},
       {{"T.BAT"}},
       {}},
      {"DEL with wildcards",
       {{"X.TMP", "x"}, {"Y.TMP", "y"}, {"KEEP.TXT", "k"}, {"SUB/Z.TMP", "z"}, {"SUB/W.TXT", "w"},
        {"T.BAT", "@echo off\r\ndel *.TMP\r\nerase SUB\\Z.TMP\r\n"}},
       {{"T.BAT"}},
       {}},
      {"DEL *.* (DOS 6.22 asks first)",
       {{"SUB/F.TXT", "f"}, {"SUB/G.DAT", "g"}, {"KEEP.TXT", "k"}, {"T.BAT", "@echo off\r\ncd SUB\r\ndel *.*\r\ncd ..\r\n"}},
       {{"T.BAT"}, "y\r", ""},
       {{"All files in directory", "Are you sure"}}},
      {"TYPE",
       {{"A.TXT", "alpha\r\nbeta\x1ahidden\r\n"}, {"T.BAT", "@echo off\r\ntype A.TXT\r\necho.\r\n"}},
       {{"T.BAT"}},
       {}},
      {"COPY and REN",
       {{"A.TXT", "alpha\r\n"}, {"B.DAT", "beta"}, {"SUB/", ""},
        {"T.BAT", "@echo off\r\ncopy A.TXT COPY.TXT\r\ncopy *.TXT SUB\r\ncopy B.DAT SUB\\C.DAT\r\nren B.DAT B.OLD\r\n"}},
       {{"T.BAT"}},
       {{"copied", ".TXT", ".DAT"}}},  // DOS 6.22 names the files only when a wildcard copies them
      // DOSBox's interpreter loses its own redirection after one in the
      // batch file (what follows is not captured): the files tell.
      {"redirection",
       {{"T.BAT", "@echo off\r\necho to file> OUT1.TXT\r\necho more>> OUT1.TXT\r\necho gone > NUL\r\n"}},
       {{"T.BAT"}},
       {}},
      {"DIR and DIR /W list the same names",
       {{"A.TXT", "a"}, {"SUB/F.TXT", "f"}, {"SUB/G.DAT", "gg"}, {"SUB/INNER/", ""}, {"T.BAT", "@echo off\r\ndir SUB\r\ndir /w SUB\r\n"}},
       {{"T.BAT"}},
       {{"Volume"}, true}},  // DOS 6.22 names the volume; DOSBox does not
  });
}

// (DOSBox's interpreter has no FOR and no pipes: batch_language_test.cpp
// and redirection_test.cpp check ours against DOS 6.22's words.)
TEST(CommandBesideDosBox, JoinedFilesAndRedirectedPrograms) {
  ExpectCasesAsInDosBox({
      {"COPY joins binary files exactly",
       {{"DEMO.1", std::string("PK\x03\x04one\x1a\x00", 9)}, {"DEMO.2", std::string("\x1a two", 5)},
        {"T.BAT", "@echo off\r\ncopy /b DEMO.1+DEMO.2 DEMO.ZIP > NUL\r\n"}},
       {{"T.BAT"}},
       {}},
      // (What DOSBox's interpreter shows after a redirection is lost, as
      // above: the files tell.)
      {"a DOS program's output redirected, its exit code kept",
       {{"HELLO.COM", kHelloCom},
        {"T.BAT", "@echo off\r\nHELLO > OUT.TXT\r\nif errorlevel 3 echo three> LEVEL.TXT\r\nHELLO >> OUT.TXT\r\n"
                  "HELLO > NUL\r\n"}},
       {{"T.BAT"}},
       {}},
  });
}

// The installed demo of the typical run as the installer's and starter's
// own writers leave it: the launch batch on floppy A, C:\SHOW1 with the demo
// (a batch file), the removal marker and a data file, the de-installation
// and removal batches, and starter's scratch batch in D:\DOS.
struct InstalledDemo {
  Drives Template;
  explicit InstalledDemo(bool marked = true) {
    WriteHost(Template.C / "SHOW1/SHOW.BAT", "@echo off\r\necho The SHOW demo runs\r\n");
    if (marked) WriteHost(Template.C / "SHOW1/SHOW.DFL", "marker");
    WriteHost(Template.C / "SHOW1/DATA.DAT", std::string(1000, 'd'));
    WriteHost(Template.C / "KEEP.TXT", "another file of drive C");
    fs::create_directories(Template.D / "DOS");
    testing_support::ScopedMachine machine({{'A', Template.A.Path}, {'C', Template.C.Path}, {'D', Template.D.Path}});
    WriteLaunchBatch(true, "A:\\", 'C', "C:\\SHOW1", "SHOW");
    WriteDeinstallBatch("C:\\SHOW1");
    WriteRemovalBatch('C', "C:\\SHOW1", "SHOW");
    WriteScratchBatch("D:\\DOS\\");
  }
};

// What the removal shows otherwise in DOSBox: DOS 6.22's pause, the volume
// line of DIR, its question before deleting every file, and the "Batch file
// missing" after the batch file has deleted itself with lines left to read.
const Comparison kRemoval{{"Press any key", "Volume", "All files in directory", "Are you sure", "Batch file missing"},
                          true};

struct DemoCase {
  const char* Name;
  bool Marked;
  Typing Input;
  Comparison Compare;
};

TEST(CommandBesideDosBox, TheInstallersBatchFiles) {
  const std::string dosbox = testing_support::FindDosBox();
  if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed";
  const DemoCase cases[] = {
      {"removal batch without /r starts the demo", true, {{"SHOW1"}}, {}},
      {"removal with the marker", true, {{"SHOW1 /r"}, "x" "y\r", "x"}, kRemoval},
      {"removal without the marker", false, {{"SHOW1 /r"}}, kRemoval},
      {"removal from another drive", true, {{"A:", "C:\\SHOW1 /r"}}, kRemoval},
      {"DEINSTAL in the demo directory", true, {{"cd SHOW1", "DEINSTAL"}, "x" "y\r", "x"}, kRemoval},
      {"DEINSTAL without the marker", false, {{"cd SHOW1", "DEINSTAL"}}, kRemoval},
      {"starter's scratch batch", true, {{"D:\\DOS\\zephyr_q"}}, {}},
  };
  for (const DemoCase& c : cases) {
    InstalledDemo demo(c.Marked);
    ExpectSameAsDosBox(dosbox, demo.Template, c.Input, c.Compare, c.Name);
  }
}

TEST(CommandBesideDosBox, TheLaunchBatch) {
  // DOSBox's interpreter does not take the switch joined to its argument
  // ("command /cSHOW" opens a shell there, where DOS runs SHOW): its copy
  // gets the blank, ours runs the file as written.
  const std::string dosbox = testing_support::FindDosBox();
  if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed";
  InstalledDemo demo;
  Drives ours;
  Drives theirs;
  for (const Drives* copy : {&ours, &theirs}) {
    for (char letter : {'A', 'C', 'D'}) fs::copy(demo.Template.Root(letter), copy->Root(letter), fs::copy_options::recursive);
  }
  std::string launch = testing_support::ReadFileText(theirs.A / "zephyr_q.bat");
  const std::size_t joined = launch.find("command /cSHOW\r\n");
  ASSERT_NE(joined, std::string::npos);
  WriteHost(theirs.A / "zephyr_q.bat", launch.insert(joined + std::string("command /c").size(), " "));
  const Typing run{{"A:", "zephyr_q"}};
  const Outcome mine = RunOurs(ours, run);
  const Outcome reference = RunDosBoxes(dosbox, theirs, run);
  EXPECT_EQ(Joined(Normalised(mine.Shown, {})), Joined(Normalised(reference.Shown, {})));
  EXPECT_EQ(Joined(Normalised(mine.Shown, {})), "The SHOW demo runs\n");
  for (int drive = 0; drive < 3; ++drive) EXPECT_EQ(mine.Files[drive], reference.Files[drive]) << "ACD"[drive];
  EXPECT_FALSE(fs::exists(ours.A / "zephyr_q.bat"));
}

}  // namespace
