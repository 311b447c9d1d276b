// libFuzzer target for the machine state that a parent program hands to a
// child (and back): the input is the channel's content, read by LoadState
// into a started machine. What it takes must be a state the machine can
// be in (a drive A to Z, current directories of 8.3 names inside their
// drives), the state written back must read as the same state and be
// written again byte for byte, and the clock it continues from must still
// give a time of day.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/common/fuzz_machine.h"
#include "fuzz/common/require.h"
#include "platform/dos/dos_host.h"
#include "platform/dos/channel.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/machine_state.h"
#include "platform/machine/machine.h"

namespace {

using fuzz_checks::Require;

constexpr std::size_t kLargestInput = 65536;

int TheChannel() {
  static const int fd = [] {
    const int made = channel::CreateChannel();
    if (made < 0) fuzz_checks::Fail("no channel can be made");
    return made;
  }();
  return fd;
}

std::string Saved() {
  Require(machine::SaveState(TheChannel()), "the state cannot be written");
  std::string text;
  Require(channel::ReadChannel(TheChannel(), text, kLargestInput), "the written state cannot be read");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  fuzz_machine::Start();
  Require(channel::WriteChannel(TheChannel(), std::string_view(reinterpret_cast<const char*>(data), size)),
          "the channel cannot be written");
  machine::LoadState(TheChannel());

  const machine::State& state = machine::Machine();
  Require(state.Current.Drive >= 0 && state.Current.Drive < 26, "a current drive beyond A to Z taken");
  for (const auto& directory : state.Current.Directory) {
    for (const std::string& name : directory) {
      std::string again;
      Require(name != "." && name != ".." && dos_names::NormaliseName(name, false, again) && again == name,
              "a current directory with a name that is not its own 8.3 form");
    }
  }
  const dos::TimeOfDay time = dos::GetTime();
  Require(time.Hour < 24 && time.Minute < 60 && time.Second < 60 && time.Hundredths < 100,
          "the continued clock gives no time of day");

  const std::string written = Saved();
  const dos_names::CurrentDirectories place = state.Current;
  const std::uint64_t clock = dos::SkippedMilliseconds();
  machine::LoadState(TheChannel());
  Require(dos::SkippedMilliseconds() == clock, "the written state reads as another clock");
  Require(state.Current.Drive == place.Drive, "the written state reads as another drive");
  for (int i = 0; i < 26; ++i) {
    Require(state.Current.Directory[i] == place.Directory[i], "the written state reads as other directories");
  }
  Require(Saved() == written, "the written state is written otherwise");
  fuzz_machine::Stop();
  return 0;
}
