// The run time's error report in words for the host, and what the DOS
// services note for it: the drive and file of the call made last.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/machine_state.h"
#include "platform/dos/runtime_report.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using runtime::ErrorSubject;
using runtime::HostErrorLine;

TEST(RunTimeReport, TheWordsAndWhatTheErrorIsAbout) {
  const ErrorSubject onC{2, "C:\\SHOW\\BIG.DAT", ""};
  const ErrorSubject keys{-1, "", "standard input"};
  const ErrorSubject nothing{};
  const ErrorSubject driveOnly{0, "", ""};
  struct Case {
    int Code;
    ErrorSubject Subject;
    const char* Line;
  } cases[] = {
      // A whole disk's errors name the drive.
      {101, onC, "deployr: run-time error 101 (disk full: drive C:) at installer/expand.cpp:43"},
      {19, onC, "deployr: run-time error 19 (disk write-protected: drive C:) at installer/expand.cpp:43"},
      {21, onC, "deployr: run-time error 21 (drive not ready: drive C:) at installer/expand.cpp:43"},
      // The others name the file, or its drive when no file is known.
      {2, onC, "deployr: run-time error 2 (file not found: C:\\SHOW\\BIG.DAT) at installer/expand.cpp:43"},
      {3, onC, "deployr: run-time error 3 (path not found: C:\\SHOW\\BIG.DAT) at installer/expand.cpp:43"},
      {5, onC, "deployr: run-time error 5 (access denied: C:\\SHOW\\BIG.DAT) at installer/expand.cpp:43"},
      {100, onC, "deployr: run-time error 100 (read past the end: C:\\SHOW\\BIG.DAT) at installer/expand.cpp:43"},
      {5, driveOnly, "deployr: run-time error 5 (access denied: drive A:) at installer/expand.cpp:43"},
      // The keys are a device, not a file.
      {100, keys, "deployr: run-time error 100 (read past the end: standard input) at installer/expand.cpp:43"},
      // Nothing known: the words alone.
      {101, nothing, "deployr: run-time error 101 (disk full) at installer/expand.cpp:43"},
      {2, nothing, "deployr: run-time error 2 (file not found) at installer/expand.cpp:43"},
      // The program's own state names nothing.
      {203, onC, "deployr: run-time error 203 (out of heap memory) at installer/expand.cpp:43"},
      {4, onC, "deployr: run-time error 4 (too many open files) at installer/expand.cpp:43"},
      // A number without words: the number and the place.
      {42, onC, "deployr: run-time error 42 at installer/expand.cpp:43"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostErrorLine("deployr", c.Code, c.Subject, "installer/expand.cpp:43"), c.Line) << c.Code;
  }
}

TEST(RunTimeReport, APathStaysOneLineOfUtf8) {
  // Code page 437 above 127 as UTF-8; control characters as "?".
  const ErrorSubject subject{2, "C:\\\x8E" "BC\n\x1b[2J.TXT", ""};
  EXPECT_EQ(HostErrorLine("starter", 2, subject, "x.cpp:1"),
            "starter: run-time error 2 (file not found: C:\\ÄBC??[2J.TXT) at x.cpp:1");
}

TEST(RunTimeReport, EveryErrorThatEndsAProgramHasWords) {
  for (int code : {2, 3, 5, 6, 15, 19, 21, 29, 30, 31, 100, 101, 203}) {
    EXPECT_FALSE(runtime::ErrorWords(code).empty()) << code;
  }
  EXPECT_TRUE(runtime::ErrorWords(0).empty());
}

// The DOS services note the call's drive and file, by path or by handle;
// a failure leaves the note of the call that failed.
TEST(RunTimeReport, TheDosServicesNoteWhatTheLastCallWorkedOn) {
  testing_support::TempDir a;
  testing_support::TempDir c;
  testing_support::ScopedMachine machine({{'A', a.Path, "ro"}, {'C', c.Path}});
  const runtime::ErrorSubject& last = machine::Machine().LastOperation;

  dos::File file;
  ASSERT_EQ(dos::CreateFile("C:\\sub\\..\\new.txt", file), dos::kOk);
  EXPECT_EQ(last.Drive, 2);
  EXPECT_EQ(last.Path, "C:\\NEW.TXT");
  EXPECT_EQ(dos::CreateFile("A:\\x.bat", file), dos::kWriteProtected);
  EXPECT_EQ(last.Drive, 0);
  EXPECT_EQ(last.Path, "A:\\X.BAT");
  // By handle: the file it was opened by.
  dos::File opened;
  ASSERT_EQ(dos::OpenFile("c:new.txt", dos::Access::ReadWrite, opened), dos::kOk);
  EXPECT_EQ(dos::OpenFile("C:\\MISSING\\Y.TXT", dos::Access::Read, file), dos::kPathNotFound);
  EXPECT_EQ(last.Path, "C:\\MISSING\\Y.TXT");
  std::uint32_t written = 0;
  ASSERT_EQ(dos::WriteFile(opened, "x", 1, written), dos::kOk);
  EXPECT_EQ(last.Drive, 2);
  EXPECT_EQ(last.Path, "C:\\NEW.TXT");
  EXPECT_TRUE(last.Device.empty());
  dos::CloseFile(opened);
  // A drive that is not there; a path DOS cannot read, as given.
  EXPECT_EQ(dos::OpenFile("Q:\\X", dos::Access::Read, file), dos::kInvalidDrive);
  EXPECT_EQ(last.Drive, 16);
  EXPECT_EQ(last.Path, "Q:\\X");
  EXPECT_EQ(dos::OpenFile("1:\\X", dos::Access::Read, file), dos::kInvalidDrive);
  EXPECT_EQ(last.Drive, -1);
  EXPECT_EQ(last.Path, "1:\\X");
}

}  // namespace
