#include "platform/dos/machine_state.h"

namespace machine {

State& Machine() {
  static State state;
  return state;
}

const MachineConfig& Config() { return Machine().Config; }

void ForgetDriveUsage() {
  for (std::int64_t& usage : Machine().DriveUsage) usage = -1;
}

}  // namespace machine
