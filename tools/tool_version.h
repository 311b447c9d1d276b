// The --version line of the tools, in the form the programs' run time uses.
#pragma once

#include <ostream>
#include <string_view>

namespace tools {

inline void WriteVersion(std::ostream& out, std::string_view name) {
  out << name << " (deployr) " << DEPLOYR_VERSION << "\n";
}

}  // namespace tools
