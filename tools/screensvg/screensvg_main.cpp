// screensvg: a DOS_SCREEN file as an SVG picture (see --help).
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/screen_file.h"
#include "tools/screensvg/screen_svg.h"
#include "tools/tool_version.h"

namespace {

// Checks the whole command line first, then reads the screen file into memory, parses it, renders
// it to one string and writes that out. The output file is opened only after parsing and
// rendering, so a bad screen file leaves an existing picture untouched.
const char kUsage[] =
    "Usage: screensvg SCREEN_FILE [SVG_FILE]\n"
    "\n"
    "Renders a screen file, as a program of the emulated machine writes it when\n"
    "DOS_SCREEN names it, as an SVG picture of the PC text screen: the 80 x 25\n"
    "cells of 9 x 16 pixels in their 16 colours, the code page 437 characters\n"
    "and the underline cursor. The picture goes to SVG_FILE, or to standard\n"
    "output.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Exit codes: 0 the picture is written; 1 the screen file cannot be read or\n"
    "is not one, or the picture cannot be written; 2 a bad command line.\n";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& message) {
  std::cerr << "screensvg: " << message << "\nTry 'screensvg --help'.\n";
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Options take effect in the order given and before the arguments are counted: "a b c --help"
  // prints the help, but "--bad --help" ends at the unknown option.
  for (const std::string& argument : arguments) {
    if (argument == "--help") {
      std::cout << kUsage;
      return kExitOk;
    }
    if (argument == "--version") {
      tools::WriteVersion(std::cout, "screensvg");
      return kExitOk;
    }
    // A lone "-" has size 1 and so counts as a file name; "--" is refused as an unknown option.
    if (argument.size() > 1 && argument[0] == '-') return Usage("unknown option " + argument);
  }
  if (arguments.empty() || arguments.size() > 2) return Usage("give a SCREEN_FILE and at most an SVG_FILE");

  std::ifstream in(arguments[0], std::ios::binary);
  if (!in) {
    std::cerr << "screensvg: cannot read " << arguments[0] << ": " << std::strerror(errno) << "\n";
    return kExitFailed;
  }
  std::stringstream text;
  // An empty file sets failbit on text, yet text.str() still gives an empty string for the parser
  // to judge.
  text << in.rdbuf();
  screen::Screen screen;
  if (!screen::ParseScreenFile(text.str(), screen::ScreenFileKind::Screen, screen)) {
    std::cerr << "screensvg: " << arguments[0]
              << " is not a screen file (25 lines of 80 characters, 25 and 25 lines of colours, the cursor)\n";
    return kExitFailed;
  }
  const std::string svg = screensvg::RenderSvg(screen);
  if (arguments.size() == 1) {
    std::cout << svg;
    // Flushing here lets a late write error still reach the exit code.
    return std::cout.flush() ? kExitOk : kExitFailed;
  }
  std::ofstream out(arguments[1], std::ios::binary | std::ios::trunc);
  out << svg;
  // Closing writes out what is still buffered, so the one test below covers opening, writing and
  // this last flush.
  out.close();
  if (!out) {
    std::cerr << "screensvg: cannot write " << arguments[1] << ": " << std::strerror(errno) << "\n";
    return kExitFailed;
  }
  return kExitOk;
}
