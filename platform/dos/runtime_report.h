// The run time's error report in words, for the host: the screen shows
// "Runtime error 101 at installer/expand.cpp:43." as DOS's run time wrote
// it; after the run, the outermost program writes one line on standard
// error that says what the number means and what it was about:
//
//   deployr: run-time error 101 (disk full: drive C:) at installer/expand.cpp:43
//
// What an error is about comes from the DOS call that the program made
// last, as DOS's extended error keeps its locus: the drive for the errors
// of a whole disk (full, write-protected, not ready), the file or
// directory for the others, a device where there is no file (the keys).
#pragma once

#include <string>
#include <string_view>

namespace runtime {

struct ErrorSubject {
  int Drive = -1;      // 0 = A; -1: none
  std::string Path;    // the DOS path, as canonical ("A:\ZEPHYR_Q.BAT"); "" none
  std::string Device;  // a device instead of a drive ("standard input"); "" none
};

// The meaning of an error number in words ("disk full"); empty for a
// number the table does not know.
std::string_view ErrorWords(int code);

// The host's line: "PROGRAM: run-time error N (WORDS: SUBJECT) at PLACE";
// without a subject "(WORDS)", and for a number without words no
// parentheses at all. Control characters of a path are shown as "?", so
// that the line stays one line.
std::string HostErrorLine(std::string_view program, int code, const ErrorSubject& subject, std::string_view place);

}  // namespace runtime
