// libFuzzer target for the readers of mtools' output: mdir's listing,
// minfo's geometry and mattrib's lines, each given the whole input.
//
// A listing that parses must be consistent with its own totals: its
// entries, with the "." and ".." it dropped, are the files the totals
// count, and their sizes add up (without overflow) to the totals' bytes;
// no short name has a lower-case letter, no directory a size; and a
// listing whose names are valid 8.3 names, written again in mdir's columns
// (a formatter written here from mdir's layout, hours below 10 with their
// leading blank), must read back as the same listing. A geometry that parses has its three sizes, and reads back
// the same from minfo's lines for them. An attribute line that parses
// names a path from the root with the four attribute bits only, and reads
// back the same from mattrib's form.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/common/require.h"
#include "platform/cp437.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/mtools.h"

namespace {

using fuzz_checks::Require;

constexpr std::size_t kLargestInput = 65536;

// UTF-8 characters of a text (mdir's columns count characters).
std::size_t Characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string Padded(std::string_view text, std::size_t width) {
  return std::string(text) + std::string(width > Characters(text) ? width - Characters(text) : 0, ' ');
}

// A number in groups of three digits set apart by blanks ("1 455 616").
std::string Grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  return grouped;
}

std::string Number(int value, int width, char fill) {
  std::string text = std::to_string(value);
  return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, fill) + text;
}

std::string EntryLine(const mtools::ListedEntry& entry) {
  const bool dots = entry.Name == "." || entry.Name == "..";
  const std::size_t dot = dots ? std::string::npos : entry.Name.find('.');
  const std::string base = entry.Name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : entry.Name.substr(dot + 1);
  std::string line = Padded(base, 8) + " " + Padded(extension, 3) + " ";
  if (entry.Directory) {
    line += "<DIR>    ";
  } else {
    const std::string size = std::to_string(entry.Size);
    line += std::string(size.size() < 9 ? 9 - size.size() : 1, ' ') + size;
  }
  line += " " + Number(entry.Year, 4, '0') + "-" + Number(entry.Month, 2, '0') + "-" + Number(entry.Day, 2, '0') +
          "  " + Number(entry.Hour, 2, ' ') + ":" + Number(entry.Minute, 2, '0') + " ";
  if (!entry.LongName.empty()) line += " " + entry.LongName;
  return line + "\n";
}

// The listing in mdir's form, with `dots` directory entries "." and "..".
std::string Written(const mtools::Listing& listing, std::uint64_t dots) {
  std::string text = listing.HasLabel ? " Volume in drive : is " + listing.Label + "\n" : " Volume in drive : has no label\n";
  text += " Volume Serial Number is 1234-ABCD\nDirectory for ::/\n\n";
  for (std::uint64_t i = 0; i < dots; ++i) {
    mtools::ListedEntry dot;
    dot.Name = i == 0 ? "." : "..";
    dot.Directory = true;
    text += EntryLine(dot);
  }
  for (const mtools::ListedEntry& entry : listing.Entries) text += EntryLine(entry);
  if (listing.Files == 0) {
    text += "No files\n";
  } else {
    text += "        " + std::to_string(listing.Files) + (listing.Files == 1 ? " file " : " files ") +
            Grouped(listing.Bytes) + " bytes\n";
  }
  if (listing.FreeBytes >= 0) text += "  " + Grouped(static_cast<std::uint64_t>(listing.FreeBytes)) + " bytes free\n";
  return text + "\n";
}

bool SameEntry(const mtools::ListedEntry& a, const mtools::ListedEntry& b) {
  return a.Name == b.Name && a.LongName == b.LongName && a.Directory == b.Directory && a.Size == b.Size &&
         a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute;
}

void CheckListing(const std::string& text) {
  mtools::Listing listing;
  std::string error;
  if (!mtools::ParseListing(text, listing, error)) {
    Require(!error.empty(), "a refused listing without its reason");
    return;
  }
  Require(listing.Files >= listing.Entries.size() && listing.Files - listing.Entries.size() <= 2,
          "a listing's entries are not the files its totals count");
  unsigned __int128 bytes = 0;
  bool writable = true;  // every name a valid 8.3 name, so that its columns can be written again
  for (const mtools::ListedEntry& entry : listing.Entries) {
    bytes += entry.Size;
    Require(!entry.Directory || entry.Size == 0, "a directory entry with a size");
    Require(entry.Name == dos_names::UpperAscii(entry.Name), "a short name with a lower-case letter");
    std::string name;
    std::string normal;
    writable = writable && cp437::Utf8ToCp437(entry.Name, name) && dos_names::NormaliseName(name, false, normal) &&
               normal == name;
  }
  Require(bytes == listing.Bytes, "a listing's sizes do not add up to its totals");
  if (!writable) return;
  const std::string written = Written(listing, listing.Files - listing.Entries.size());
  mtools::Listing again;
  Require(mtools::ParseListing(written, again, error), "a listing written in mdir's form is refused");
  Require(again.HasLabel == listing.HasLabel && again.Label == listing.Label && again.Files == listing.Files &&
              again.Bytes == listing.Bytes && again.FreeBytes == listing.FreeBytes &&
              again.Entries.size() == listing.Entries.size(),
          "a listing written in mdir's form reads as another");
  for (std::size_t i = 0; i < again.Entries.size(); ++i) {
    Require(SameEntry(again.Entries[i], listing.Entries[i]), "an entry written in mdir's form reads as another");
  }
}

void CheckGeometry(const std::string& text) {
  mtools::Geometry geometry;
  if (!mtools::ParseGeometry(text, geometry)) return;
  Require(geometry.SectorBytes != 0 && geometry.ClusterSectors != 0 && geometry.TotalSectors != 0,
          "a geometry without its sizes");
  const std::string written = "sector size: " + std::to_string(geometry.SectorBytes) + " bytes\ncluster size: " +
                              std::to_string(geometry.ClusterSectors) +
                              " sectors\nmax available root directory slots: " +
                              std::to_string(geometry.RootEntries) + "\nsmall size: 0 sectors\nbig size: " +
                              std::to_string(geometry.TotalSectors) + " sectors\n";
  mtools::Geometry again;
  Require(mtools::ParseGeometry(written, again) && again.SectorBytes == geometry.SectorBytes &&
              again.ClusterSectors == geometry.ClusterSectors && again.RootEntries == geometry.RootEntries &&
              again.TotalSectors == geometry.TotalSectors,
          "a geometry written in minfo's form reads as another");
}

void CheckAttributeLines(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string path;
    std::uint8_t attributes = 0;
    if (!mtools::ParseAttributeLine(line, path, attributes)) continue;
    Require(!path.empty() && path.front() == '/', "an attribute line's path not from the root");
    constexpr std::uint8_t kFour = dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive;
    Require((attributes & ~kFour) == 0, "an attribute line with other bits than the four");
    std::string written = "  ";
    written += attributes & dos::kArchive ? 'A' : ' ';
    written += "   ";
    written += attributes & dos::kSystem ? 'S' : ' ';
    written += attributes & dos::kHidden ? 'H' : ' ';
    written += attributes & dos::kReadOnly ? 'R' : ' ';
    written += "     ::" + path;
    std::string pathAgain;
    std::uint8_t attributesAgain = 0;
    Require(mtools::ParseAttributeLine(written, pathAgain, attributesAgain) && pathAgain == path &&
                attributesAgain == attributes,
            "an attribute line written in mattrib's form reads as another");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckListing(text);
  CheckGeometry(text);
  CheckAttributeLines(text);
  return 0;
}
