// Every program and tool answers the host's --help and --version before it
// does anything else: the programs of the emulated machine through their
// run time (the machine never starts, so no screen file is written), the
// tools themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramOutcome;

// Checks the text each executable prints for the two host options, running it as a separate
// process through RunWith for every check. One test walks kPrograms and compares the start of the
// help and the whole version output; the other searches the help for phrases about exit codes,
// from a table of its own.
struct Program {
  const char* Path;   // below the build folder
  const char* Name;
  const char* Usage;  // the start of its usage text
};

// A Usage that ends in \n pins the whole first line of the help; one without it, such as "Usage:
// arctest list", lets the line go on.
const Program kPrograms[] = {
    {"disk/starter", "starter", "Usage: starter [debug]\n"},
    {"disk/deployr", "deployr", "Usage: deployr [DIR|debug] [SCRATCH|debug]\n"},
    {"bin/command", "command", "Usage: command [/c LINE]\n"},
    {"bin/mkdemodisk", "mkdemodisk", "Usage: mkdemodisk --name NAME"},
    {"bin/arctest", "arctest", "Usage: arctest list"},
    {"bin/screensvg", "screensvg", "Usage: screensvg SCREEN_FILE [SVG_FILE]"},
};

ProgramOutcome RunWith(const std::string& path, const std::string& option) {
  testing_support::ProgramRun run;
  run.Program = BuiltProgram(path);
  run.Arguments = {option};
  // Set for the HaveScreenFile checks in the first test.
  run.ReadScreen = true;
  run.TimeoutSeconds = 30;
  return testing_support::RunProgram(run);
}

TEST(HostOptions, EveryProgramAnswersHelpAndVersionAndDoesNothingElse) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.Name);
    const ProgramOutcome help = RunWith(program.Path, "--help");
    EXPECT_EQ(help.ExitCode, 0) << testing_support::Ending(help);
    // With position 0, rfind can match only at the very start, so usage text further down gives
    // npos and fails.
    EXPECT_EQ(help.Output.rfind(program.Usage, 0), 0u) << help.Output;
    EXPECT_NE(help.Output.find("--version"), std::string::npos) << help.Output;
    EXPECT_FALSE(help.HaveScreenFile);

    const ProgramOutcome version = RunWith(program.Path, "--version");
    EXPECT_EQ(version.ExitCode, 0) << testing_support::Ending(version);
    // DEPLOYR_VERSION must be a string literal, as it is joined to its neighbours at compile time.
    // Equality also rejects any extra output.
    EXPECT_EQ(version.Output, std::string(program.Name) + " (deployr) " DEPLOYR_VERSION "\n");
    EXPECT_FALSE(version.HaveScreenFile);
  }
}

TEST(HostOptions, TheProgramsHelpStatesTheirExitCodes) {
  const struct {
    const char* Path;
    // A \n inside a phrase is the help's own line break, so rewrapping that help text means
    // changing the phrase here.
    std::vector<const char*> Texts;
  } cases[] = {
      {"disk/starter", {"Exit code: 0, whatever the installer's result"}},
      {"disk/deployr", {"Exit codes: 0 installed", "2 not enough memory", "3 no drive holds zephyr_q.inc",
                        "99 zephyr_q.inc names no archive", "Runtime error N at PLACE.", "exit code 1"}},
      {"bin/mkdemodisk", {"Exit codes: 0 the disk is written; 1 it was refused", "2 a bad\ncommand line"}},
      {"bin/screensvg", {"Exit codes: 0 the picture is written; 1", "2 a bad command line"}},
      {"bin/command", {"Exit code: the ERRORLEVEL", "1 when the /c line names\nnothing that can be run"}},
  };
  for (const auto& c : cases) {
    const ProgramOutcome help = RunWith(c.Path, "--help");
    for (const char* text : c.Texts) EXPECT_NE(help.Output.find(text), std::string::npos) << c.Path << ": " << text;
  }
}

}  // namespace
