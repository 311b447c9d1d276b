// The supervision of a machine with image drives (the disk-image backend
// is drives/image_drive.h): the outermost program runs in a child process
// while this one brings the images in before it and writes them back after
// the last program of the machine, however the machine ends.
#pragma once

#include <functional>
#include <string>

#include "platform/drives/image_drive.h"
#include "platform/machine_config.h"

namespace image_drive {

// Whether a drive of the configuration is a disk image.
bool HasImages(const machine::MachineConfig& config);

// Runs the outermost program of a machine with image drives. The images are
// brought in (a refusal is reported on standard error after `programName`:
// exit code 1, the program does not run); then `program` runs in a child
// process (its own process group, given the terminal when this process has
// it) on the configuration as mapped, and this process waits until every
// process of the machine has ended, however they end, writes the images
// back, removes the working directory and ends as the program did. A
// SIGINT, SIGTERM, SIGHUP or SIGQUIT that reaches this process goes to the
// whole machine; one that arrives while the images are brought in or
// written back stops that, and the run ends by it. Returns the exit code (1
// instead of 0 when a write-back failed, after its report on standard
// error), or ends by the signal that ended the machine.
int RunWithImages(machine::MachineConfig& config, const std::string& programName,
                  const std::function<int()>& program);

}  // namespace image_drive
