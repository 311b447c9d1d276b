#include "platform/dos/runtime_report.h"

#include "platform/cp437.h"

namespace runtime {
namespace {

// What an error names besides its words.
enum class Names {
  Nothing,  // the program's own state (handles, memory)
  Drive,    // the whole disk
  File,     // the file or directory of the call (its drive when none is known)
};

struct Meaning {
  int Code;
  const char* Words;
  Names Subject;
};

// DOS's error codes that reach the run time's report, and the run time's
// own (100, 101, 203).
constexpr Meaning kMeanings[] = {
    {1, "invalid function", Names::Nothing},
    {2, "file not found", Names::File},
    {3, "path not found", Names::File},
    {4, "too many open files", Names::Nothing},
    {5, "access denied", Names::File},
    {6, "invalid file handle", Names::Nothing},
    {8, "not enough memory", Names::Nothing},
    {11, "invalid format", Names::File},
    {12, "invalid file access code", Names::File},
    {15, "invalid drive", Names::Drive},
    {16, "cannot remove the current directory", Names::File},
    {17, "not the same drive", Names::File},
    {18, "no more files", Names::File},
    {19, "disk write-protected", Names::Drive},
    {21, "drive not ready", Names::Drive},
    {25, "seek error", Names::Drive},
    {29, "write fault", Names::Drive},
    {30, "read fault", Names::Drive},
    {31, "general failure", Names::Drive},
    {32, "sharing violation", Names::File},
    {80, "file exists", Names::File},
    {100, "read past the end", Names::File},
    {101, "disk full", Names::Drive},
    {203, "out of heap memory", Names::Nothing},
};

const Meaning* Find(int code) {
  for (const Meaning& meaning : kMeanings) {
    if (meaning.Code == code) return &meaning;
  }
  return nullptr;
}

std::string DriveText(int drive) { return "drive " + std::string(1, static_cast<char>('A' + drive)) + ":"; }

// A DOS path for one line of host text: code page 437 as UTF-8, control
// characters as "?".
std::string PathText(std::string_view path) {
  std::string shown;
  for (char c : path) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return cp437::Cp437ToUtf8(shown);
}

std::string SubjectText(Names names, const ErrorSubject& subject) {
  if (!subject.Device.empty()) return names == Names::Nothing ? "" : subject.Device;
  const bool drive = subject.Drive >= 0 && subject.Drive < 26;
  switch (names) {
    case Names::Nothing: return "";
    case Names::Drive: return drive ? DriveText(subject.Drive) : "";
    case Names::File:
      if (!subject.Path.empty()) return PathText(subject.Path);
      return drive ? DriveText(subject.Drive) : "";
  }
  return "";
}

}  // namespace

std::string_view ErrorWords(int code) {
  const Meaning* meaning = Find(code);
  return meaning == nullptr ? std::string_view() : std::string_view(meaning->Words);
}

std::string HostErrorLine(std::string_view program, int code, const ErrorSubject& subject, std::string_view place) {
  std::string line = std::string(program) + ": run-time error " + std::to_string(code);
  if (const Meaning* meaning = Find(code)) {
    line += " (";
    line += meaning->Words;
    const std::string about = SubjectText(meaning->Subject, subject);
    if (!about.empty()) line += ": " + about;
    line += ")";
  }
  line += " at ";
  line += place;
  return line;
}

}  // namespace runtime
