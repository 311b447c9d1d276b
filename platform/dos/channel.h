// The hand-over channel between a program and a child it starts in the
// same emulated machine: an unnamed host file (memfd, or an O_TMPFILE file
// under TMPDIR where the kernel has no memfd) that the child inherits as a
// descriptor. No name on the host leads to it, so it can neither be aimed at
// another file nor be left behind: it goes with the last descriptor, on
// every way a program ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace channel {

// A new channel, open for reading and writing and closed on exec (the
// child gets its own copy through the spawn); -1 when none can be made.
int CreateChannel();

// Whether a descriptor is the kind a channel is: an unnamed regular file,
// open for reading and writing. A descriptor that any name leads to is not.
bool IsChannel(int fd);

// A setting's value as a channel descriptor: a decimal number naming an
// open channel. False for anything else.
bool ParseChannel(const char* text, int& fd);

// Replaces the channel's content.
bool WriteChannel(int fd, std::string_view text);
// The channel's content, at most `limit` bytes (false beyond).
bool ReadChannel(int fd, std::string& text, std::size_t limit);

}  // namespace channel
