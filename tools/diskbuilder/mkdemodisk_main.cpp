// mkdemodisk: writes a demonstration disk as a directory or a floppy image (see --help).
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/diskbuilder/disk_builder.h"
#include "tools/diskbuilder/floppy_image.h"
#include "tools/encoders/encoders.h"
#include "tools/tool_version.h"

namespace {

// The limits, floppy sizes and method numbers here are plain text. They are checked elsewhere, in
// main, in the floppy size table and in the encoder lookup, so a change there has to be repeated
// here.
const char kUsage[] =
    "Usage: mkdemodisk --name NAME [options] DEMO_DIR DISK_DIR\n"
    "  or:  mkdemodisk --name NAME [options] --floppy FILE DEMO_DIR [DISK_DIR]\n"
    "\n"
    "Writes a demonstration disk into the new directory DISK_DIR: the install\n"
    "description file zephyr_q.inc (archive line NAME.PAK and the space line),\n"
    "the demo archive NAME.exe holding the files of DEMO_DIR, the auxiliary\n"
    "directory auxf, the programs starter, deployr and command (the machine's\n"
    "command interpreter, which starter runs) with DEPLOYR.OVL, the code that\n"
    "the three share and run, and INSTALL.BAT, which installs the demo and\n"
    "then starts it. A removal marker NAME.DFL is added when neither folder\n"
    "holds one. Members keep the files' modification times as DOS dates and\n"
    "times.\n"
    "\n"
    "  --name NAME         the demo's name: 1 to 8 DOS characters (stored upper case)\n"
    "  --space MB          the space requirement in megabytes (of 1,000,000 bytes),\n"
    "                      1 to 2147 (no DOS drive offers more); default: the\n"
    "                      files' total size, rounded up\n"
    "  --aux DIR           files copied as they are into auxf\n"
    "  --layout arc|zip    the archive's member header layout (default arc)\n"
    "  --method M          2, 10 or 11 (ARC layout); 101, 106, 107, 108 or 109\n"
    "                      (ZIP layout); best (default): the smallest per member\n"
    "                      (in the ARC layout stored when nothing is smaller)\n"
    "  --image SIZE|FILE   put the archive behind an executable image (ARC layout\n"
    "                      only): a plain one of SIZE bytes, or the image part of\n"
    "                      the DOS executable FILE\n"
    "  --programs DIR      the folder of starter, deployr, command and DEPLOYR.OVL\n"
    "                      (default: the sample disk's folder of this\n"
    "                      installation or build)\n"
    "  --floppy FILE       write the disk as a FAT12 floppy image FILE (with\n"
    "                      mtools), instead of DISK_DIR or beside it; refused\n"
    "                      when the files do not fit\n"
    "  --floppy-size SIZE  the floppy: 360K, 720K, 1.2M, 1.44M or 2.88M (default:\n"
    "                      the smallest that holds the disk)\n"
    "  --force             replace DISK_DIR when it is an empty folder or holds a\n"
    "                      disk that mkdemodisk wrote, and FILE when it is a\n"
    "                      floppy image of a demo disk; anything else is kept\n"
    "  --no-verify         do not decode every packed member back before writing\n"
    "  --no-install-batch  leave out INSTALL.BAT (@echo off, starter, A:, zephyr_q),\n"
    "                      which installs the demo from drive A: and then starts it\n"
    "  -h, --help          this text\n"
    "  --version           the version\n"
    "\n"
    "Both folders may hold only ordinary files with 8.3 DOS names (characters\n"
    "above 127 in their UTF-8 form, as the emulated machine stores them). The\n"
    "disk is written beside DISK_DIR (and FILE) and renamed at the end: a failure\n"
    "leaves nothing. A DISK_DIR that is, contains or lies inside DEMO_DIR, the --aux\n"
    "folder or the programs folder is refused, --force or not.\n"
    "Exit codes: 0 the disk is written; 1 it was refused (the demo's name or\n"
    "files, the folders) or could not be written, the message says why; 2 a bad\n"
    "command line (an unknown option, a missing or malformed value, options\n"
    "that contradict each other).\n";

// The sample disk's folder, which holds the programs, found from this
// program's own folder: the installed layout, else the build tree's
// (bin/ and disk/ side by side).
std::string DefaultProgramsDir() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  const std::filesystem::path folder = std::filesystem::path(std::string(self, static_cast<std::size_t>(length))).parent_path();
  std::filesystem::path found;
  // The installed layout is tried before the build tree's. With the program in /work/build/bin,
  // "../disk" becomes /work/build/disk once the path is normalized.
  for (const char* relative : {DEPLOYR_INSTALLED_DISK_FROM_BIN, "../disk"}) {
    const std::filesystem::path candidate = (folder / relative).lexically_normal();
    std::error_code code;
    if (found.empty()) found = candidate;  // named in the message when neither is there
    // The error_code overload makes a missing or unreadable candidate count as no directory
    // instead of throwing.
    if (std::filesystem::is_directory(candidate, code)) return candidate.string();
  }
  return found.string();
}

// Accepts digits only, so a sign, a space or a fraction is refused, and `value` is then left as it
// was.
bool ParseWhole(const std::string& text, long long& value) {
  // Twelve digits are at most 999,999,999,999, which a long long holds, so stoll below cannot
  // throw for range.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoll(text);
  return true;
}

// Returns the exit code for a bad command line, so that main can report and leave in one
// statement.
int Usage(const std::string& message) {
  std::cerr << "mkdemodisk: " << message << "\nTry 'mkdemodisk --help'.\n";
  return 2;
}

}  // namespace

// Reads the arguments from left to right into `options`, then checks the combinations, and only
// then starts the build. Checks that involve two options wait until after the loop, so the options
// may come in any order. A repeated option overrides its earlier value. --help and --version act
// as soon as they are reached, so an error further left is reported instead of them.
int main(int argc, char** argv) {
  diskbuilder::DiskOptions options;
  std::string positional[2];
  int positionals = 0;
  bool haveName = false;
  bool haveFloppySize = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--version") {
      tools::WriteVersion(std::cout, "mkdemodisk");
      return 0;
    }
    const bool takesValue = argument == "--name" || argument == "--space" || argument == "--aux" ||
                            argument == "--layout" || argument == "--method" || argument == "--image" ||
                            argument == "--programs" || argument == "--floppy" || argument == "--floppy-size";
    if (takesValue) {
      if (i + 1 >= argc) return Usage(argument + " needs a value");
      // The next argument is taken as it stands, even when it begins with a dash, and the loop
      // then skips it.
      const std::string value = argv[++i];
      long long number = 0;
      if (argument == "--name") {
        options.DemoName = value;
        haveName = true;
      } else if (argument == "--space") {
        if (!ParseWhole(value, number) || number < 1) {
          return Usage("--space takes a whole number of megabytes from 1 to 2147, not " + value);
        }
        // 2147 megabytes are 2,147,000,000 bytes, still within the 2,147,483,647 a drive can
        // report; 2148 megabytes would exceed it. The separate message tells the user why.
        if (number > diskbuilder::kLargestSpaceMegabytes) {
          return Usage("--space " + value + " asks for more than any DOS drive offers: a drive's free space reads "
                       "at most 2,147,483,647 bytes, so the installer would refuse every drive above 2147");
        }
        options.SpaceMegabytes = number;
      } else if (argument == "--aux") {
        options.AuxDir = value;
      } else if (argument == "--layout") {
        if (value != "arc" && value != "zip") return Usage("--layout is arc or zip, not " + value);
        options.ZipLayout = value == "zip";
      } else if (argument == "--method") {
        if (value == "best") {
          options.Method = diskbuilder::kBestMethod;
        } else if (ParseWhole(value, number) && number > 0 && number < 1000) {
          options.Method = static_cast<std::uint16_t>(number);
        } else {
          return Usage("--method is a method number or best, not " + value);
        }
      } else if (argument == "--image") {
        // A value of up to 12 digits is a size, and anything else names a file. A file called 4096
        // therefore has to be given as ./4096.
        if (ParseWhole(value, number)) {
          // Refusing 0 here also lets an ImageSize above 0 mean that a size was given, which the
          // layout check further down relies on.
          if (number < 28 || number > 0x7FFFFFFF) return Usage("--image SIZE takes 28 bytes or more, not " + value);
          options.ImageSize = static_cast<std::uint32_t>(number);
        } else {
          options.ImageFile = value;
        }
      } else if (argument == "--floppy") {
        // An empty FloppyImage stands for no floppy in the checks after the loop, so an empty name
        // cannot be let through.
        if (value.empty()) return Usage("--floppy needs a file name");
        options.FloppyImage = value;
      } else if (argument == "--floppy-size") {
        options.FloppyKilobytes = diskbuilder::FloppyKilobytes(value);
        // 0 would later mean the smallest floppy that holds the disk, so a mistyped size must stop
        // here and not quietly turn into that default.
        if (options.FloppyKilobytes == 0) {
          return Usage("--floppy-size is 360K, 720K, 1.2M, 1.44M or 2.88M, not " + value);
        }
        haveFloppySize = true;
      } else {
        // Only --programs is left at this point. An option newly added to takesValue needs its own
        // branch above, or its value would land here.
        options.ProgramsDir = value;
      }
    } else if (argument == "--force") {
      options.Force = true;
    } else if (argument == "--no-verify") {
      options.Verify = false;
    } else if (argument == "--no-install-batch") {
      options.InstallBatch = false;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return Usage("unknown option " + argument);
    } else {
      // Checked before storing, because `positional` has room for just two.
      if (positionals == 2) return Usage("more than a DEMO_DIR and a DISK_DIR given");
      positional[positionals++] = argument;
    }
  }
  // Tests whether the option was given, not what it says: an empty name gets past this point.
  if (!haveName) return Usage("no demo name given (--name NAME)");
  if (haveFloppySize && options.FloppyImage.empty()) return Usage("--floppy-size goes with --floppy FILE");
  // With --floppy the DISK_DIR may be left out; without it, both folders are needed.
  if (positionals < (options.FloppyImage.empty() ? 2 : 1)) {
    return Usage(options.FloppyImage.empty() ? "a DEMO_DIR and a DISK_DIR are needed" : "a DEMO_DIR is needed");
  }
  // The first lookup covers the chosen layout, the one below both layouts, which tells an unknown
  // number from one of the other layout. With the default layout, 106 is missed here but found
  // below, so the message suggests --layout zip; 5 is found by neither.
  if (options.Method != diskbuilder::kBestMethod && encoders::FindEncoder(options.Method, options.ZipLayout) == nullptr) {
    const std::string method = "method " + std::to_string(options.Method);
    if (encoders::FindEncoder(options.Method) == nullptr) {
      return Usage(method + " is no method of either layout: " + encoders::MethodList(false, " or ") + " (ARC), " +
                   encoders::MethodList(true, " or ") + " (ZIP), or best");
    }
    const std::string layout = "(" + encoders::MethodList(options.ZipLayout, ", ") + ")";
    // The method is known to exist by now, so it must belong to the layout that was not chosen.
    return Usage(method + " does not belong to the " +
                 (options.ZipLayout ? "ZIP layout " + layout + "; it is one of the ARC layout's, the default"
                                    : "ARC layout " + layout + "; it is one of the ZIP layout's: add --layout zip"));
  }
  if (options.ZipLayout && (options.ImageSize > 0 || !options.ImageFile.empty())) {
    return Usage("--image goes with the ARC layout only: the installer never reads a file that begins with \"MZ\" as "
                 "a ZIP archive");
  }
  options.DemoDir = positional[0];
  // Stays empty when only DEMO_DIR was given, which the count check allows only together with
  // --floppy.
  options.Target = positional[1];
  // Looked up only when --programs gave no folder, so a given folder is used without regard to
  // where this program lies.
  if (options.ProgramsDir.empty()) options.ProgramsDir = DefaultProgramsDir();
  std::string error;
  // The command line was sound, so a failure from here on gives exit code 1, not the 2 of Usage.
  if (!diskbuilder::BuildDemoDisk(options, std::cout, error)) {
    std::cerr << "mkdemodisk: " << error << "\n";
    return 1;
  }
  return 0;
}
