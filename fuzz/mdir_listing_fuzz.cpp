// The mdir listing parser over arbitrary text: never crashing; what it
// accepts adds up to the totals it read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/drives/mtools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mtools::Listing listing;
  std::string error;
  if (mtools::ParseListing(std::string(reinterpret_cast<const char*>(data), size), listing, error)) {
    std::uint64_t bytes = 0;
    for (const mtools::ListedEntry& entry : listing.Entries) bytes += entry.Size;
    if (bytes > listing.Bytes || listing.Entries.size() > listing.Files) std::abort();
  }
  return 0;
}
