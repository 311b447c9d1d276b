#include "tests/installer/deployr_run.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/common/test_files.h"

namespace installer_testing {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

DeployrRun RunDeployr(const DeployrSetup& setup) {
  testing_support::TempDir scratch;
  const std::string keyFile = scratch / "keys";
  const std::string screenFile = scratch / "screen";
  WriteBytes(keyFile, setup.Keys);
  std::string command = "env -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_VERSION -u DOS_MEMORY DOS_FAST=" +
                        std::string(setup.Fast ? "1" : "0") + " DOS_SCREEN=" + Quote(screenFile) +
                        " DOS_DRIVES=" + Quote(setup.Drives) + " " + setup.Environment + " " +
                        Quote(testing_support::BuiltProgram("disk/deployr"));
  for (const std::string& argument : setup.Arguments) command += " " + Quote(argument);
  command += " < " + Quote(keyFile) + " 2>&1";

  DeployrRun run;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.Output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::ifstream in(screenFile, std::ios::binary);
  if (!in) {
    run.ScreenError = "no screen file";
    return run;
  }
  std::stringstream content;
  content << in.rdbuf();
  run.HaveScreen = ParseScreenImage(content.str(), run.Screen, run.ScreenError);
  return run;
}

ScreenPen BannerPen() {
  ScreenPen pen;
  DrawBanner(pen);
  return pen;
}

}  // namespace installer_testing
