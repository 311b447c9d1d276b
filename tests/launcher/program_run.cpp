/*
 * Builds one shell command line from quoted pieces: env with its settings, the program, its
 * arguments, then the redirections. The keys go into a scratch file first, and the output is read
 * through a pipe to its end before the exit status is collected.
 */
#include "tests/launcher/program_run.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "tests/common/test_files.h"

namespace testing_support {
namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
      // escaped quote added and the word reopened: a'b becomes 'a'\''b'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::string& keys) {
  TempDir scratch;
  const std::string keyFile = scratch / "keys";
  // The unnamed stream dies at the end of this statement, which flushes and closes the file before
  // the shell opens it.
  std::ofstream(keyFile, std::ios::binary) << keys;
  std::string command =
      "env -u DOS_DRIVES -u DOS_PATH -u DOS_COMSPEC -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_SCREEN "
      "-u DOS_VERSION -u DOS_MEMORY -u DOS_HEAP DOS_FAST=1";
  // env applies assignments from left to right, so an entry for DOS_FAST given here replaces the 1
  // above.
  for (const std::string& entry : environment) command += " " + Quote(entry);
  command += " " + Quote(program);
  for (const std::string& argument : arguments) command += " " + Quote(argument);
  command += " < " + Quote(keyFile) + " 2>&1";
  ProgramOutcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) outcome.Output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
