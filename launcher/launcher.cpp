// starter. Notes:
// - Only argument 1 is examined; "debug" counts in lower case only.
// - The PATH walk appends ";" and takes the text before each ";" as an
//   entry; an empty entry names the current directory, and a final lone
//   ";" ends the walk untried. A PATH of 255 characters has no room for
//   the appended ";": its last entry then runs to the end of the text and
//   is tried like any other, after which the walk ends (the text is used
//   up). A last entry of one character without its ";" is not tried, as the
//   walk only goes on while the text is longer than one character.
// - The command interpreter's result is never examined: starter ends with 0.
#include "launcher/launcher.h"

#include <string>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "postinstall/batch_files.h"
#include "support/exit_codes.h"
#include "support/probes.h"

namespace {

constexpr std::uint32_t kBusyPasses = 700000;

void DebugLine(bool debugMode, std::string_view label, const ShortText& text) {
  if (debugMode) console::WriteLine(std::string(label) + std::string(text.View()));
}

ShortText EnvironmentValue(std::string_view name) {
  std::string value;
  if (!dos::GetEnvironment(name, value)) return ShortText();
  return ShortText(value);  // at most 255 characters
}

// The pause of debug mode: not tied to a clock.
void BusyLoop() {
  volatile std::uint32_t product = 0;
  for (std::uint32_t counter = 1; counter <= kBusyPasses; ++counter) product = counter * 3;
  (void)product;
}

}  // namespace

ShortText FindScratchDir(bool debugMode) {
  ShortText text = EnvironmentValue("PATH");
  DebugLine(debugMode, "PI:Raw Wholepath is: ", text);
  const std::size_t equals = text.View().find('=');
  if (equals != std::string_view::npos) text = text.View().substr(equals + 1);
  DebugLine(debugMode, "PI:The Wholepath is: ", text);
  text += ';';  // nothing is appended to a text of 255 characters
  DebugLine(debugMode, "PI:The Wholepath is: ", text);
  while (text.size() > 1) {
    const std::size_t semicolon = text.View().find(';');
    const std::size_t length = semicolon == std::string_view::npos ? text.size() : semicolon;
    ShortText entry = text.View().substr(0, length);
    if (!entry.empty() && entry.Last() != '\\') entry += '\\';
    DebugLine(debugMode, "PI:Scratch path is: ", entry);
    if (WriteScratchBatch(entry)) return entry;
    text = semicolon == std::string_view::npos ? std::string_view() : text.View().substr(semicolon + 1);
  }
  return ShortText();
}

ShortText CommandTail(const LauncherState& state) {
  ShortText tail = "/c " + state.SourceRoot + "deployr " + state.SourceRoot.View() + " " + state.ScratchDir.View();
  if (state.DebugMode) tail += " debug";
  return tail;
}

void RunLauncher() {
  StartSupportLibrary();
  LauncherState state;
  state.DebugMode = runtime::ParamCount() >= 1 && runtime::ParamStr(1) == "debug";
  state.SourceDrive = FindSourceDrive("zephyr_q.inc");
  if (state.SourceDrive == -1) {
    console::WriteLine("Cannot find Demo disk with correct files");
    runtime::EndProgram(kExitNormal);
  }
  state.SourceRoot += static_cast<char>(state.SourceDrive + 64);
  state.SourceRoot += ":\\";
  state.ScratchDir = FindScratchDir(state.DebugMode);
  if (state.DebugMode) {
    DebugLine(true, "PI:COMSPEC is: ", EnvironmentValue("COMSPEC"));
    BusyLoop();
  }
  // The run time hands its interrupt vectors back around the execution
  // (the platform's Execute); the interpreter's result is not examined.
  int exitCode = 0;
  dos::Execute(EnvironmentValue("COMSPEC").View(), CommandTail(state).View(), exitCode);
  runtime::EndProgram(kExitNormal);
}
