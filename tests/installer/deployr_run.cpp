/*
 * Turns a test's setup into one run of the built program and hands back its exit code, output and
 * parsed final screen. Tests write their disk files first, run, then compare the screen with a pen
 * that starts from the banner.
 */
#include "tests/installer/deployr_run.h"

#include <fstream>

#include "tests/common/program_run.h"
#include "tests/common/test_files.h"

namespace installer_testing {

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps CR, LF and Ctrl-Z as given on any host.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

DeployrRun RunDeployr(const DeployrSetup& setup) {
  testing_support::ProgramRun program;
  program.Program = testing_support::BuiltProgram("disk/deployr");
  program.Arguments = setup.Arguments;
  program.Environment = {std::string("DOS_FAST=") + (setup.Fast ? "1" : "0"), "DOS_DRIVES=" + setup.Drives};
  program.Environment.insert(program.Environment.end(), setup.Environment.begin(), setup.Environment.end());
  program.Keys = setup.Keys;
  program.ReadScreen = true;
  const testing_support::ProgramOutcome outcome = testing_support::RunProgram(program);

  DeployrRun run;
  run.ExitCode = outcome.ExitCode;
  run.Output = outcome.Output;
  // Exit code and output are already filled in here, so a test can still report them without a
  // screen.
  if (!outcome.HaveScreenFile) {
    run.ScreenError = "no screen file";
    return run;
  }
  run.HaveScreen = ParseScreenImage(outcome.ScreenFile, run.Screen, run.ScreenError);
  return run;
}

ScreenPen BannerPen() {
  ScreenPen pen;
  DrawBanner(pen);
  return pen;
}

}  // namespace installer_testing
