// What a program of the machine hands to one it starts, beside the drives
// and directories: its environment and its standard handles. They travel
// as lines of the machine state (the hand-over channel of
// machine/machine.h): "env NAME=value", and "handle N device NAME" or
// "handle N file FD DRIVE READ WRITE PROTECTED PATH" for a handle open on a
// file, whose host descriptor the child inherits at that number. Not for
// the programs' own code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The outermost program's start: its standard handles on the console
// (input, output, error), AUX and PRN; its environment the given entries.
void StartInheritance(const std::vector<std::string>& environment);

// The lines for a program about to be started, and the host descriptors
// it must inherit at their numbers.
std::string InheritedStateLines();
std::vector<int> InheritedDescriptors();

// One line of the state a parent handed over, when it is one of these
// (key "env" or "handle"); false for any other key. A handle whose
// descriptor is no regular file this process holds is left on the console.
bool TakeInheritedLine(std::string_view key, const std::string& rest);

// After a child that shared this program's standard handles has ended:
// their places are where the child left them (a file written through one
// ends where the writes ended).
void AfterChild();

// After a program outside the machine (DOSBox) wrote to the files of the
// standard handles open for writing: each one's place is the file's end.
void AfterWriterOutside();

// Closes the standard handles' files as the program ends.
void CloseStandardHandles();

}  // namespace dos
