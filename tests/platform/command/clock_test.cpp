// DATE and TIME, and PROMPT's $D and $T, with the host's clock started at a
// time of the test's choosing (faketime; the tests skip without it): the
// clock shown, set for the run, followed by the programs started
// afterwards and by the files written.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/platform/command/interpreter_run.h"

namespace {

using testing_support::InterpreterDisk;
using testing_support::ProgramOutcome;

constexpr const char* kMorning = "1994-03-15 09:05:00";  // a Tuesday, an hour below 10

TEST(Clock, DateShowsAndSetsTheDate) {
  if (testing_support::FindFaketime().empty()) GTEST_SKIP() << "faketime is not installed";
  InterpreterDisk disk;
  struct Case {
    const char* Lines;
    const char* Keys;
    const char* Shown;
  } cases[] = {
      {"@date\r\n", "\r", "Current date is Tue 03-15-1994\nEnter new date (mm-dd-yy):\n"},
      {"@date 12-31-99\r\n@date\r\n", "\r", "Current date is Fri 12-31-1999\nEnter new date (mm-dd-yy):\n"},
      {"@date 2/29/2000\r\n@date\r\n", "\r", "Current date is Tue 02-29-2000\nEnter new date (mm-dd-yy):\n"},
      {"@date 1.2.80\r\n@date\r\n", "\r", "Current date is Wed 01-02-1980\nEnter new date (mm-dd-yy):\n"},
      {"@date 02-29-95\r\n@date\r\n", "12-25-95\r\r",
       "Invalid date\nEnter new date (mm-dd-yy): 12-25-95\n"
       "Current date is Mon 12-25-1995\nEnter new date (mm-dd-yy):\n"},
      {"@date\r\n", "13-01-94\r1-1-1979\r6-30\r",
       "Current date is Tue 03-15-1994\nEnter new date (mm-dd-yy): 13-01-94\nInvalid date\n"
       "Enter new date (mm-dd-yy): 1-1-1979\nInvalid date\nEnter new date (mm-dd-yy): 6-30\n"},
      // The date set is the one a program started afterwards finds.
      {"@date 01-01-95\r\n@command /c date\r\n", "\r", "Current date is Sun 01-01-1995\nEnter new date (mm-dd-yy):\n"},
      {"@date 01-01-95\r\n@prompt $d\r\necho x\r\n", "", "\nSun 01-01-1995echo x\nx\n"},
  };
  for (const auto& c : cases) {
    const ProgramOutcome outcome = disk.RunBatchAt(kMorning, c.Lines, c.Keys);
    EXPECT_EQ(outcome.Output, c.Shown) << c.Lines << "\n" << testing_support::Ending(outcome);
  }
}

TEST(Clock, TimeShowsAndSetsTheTime) {
  if (testing_support::FindFaketime().empty()) GTEST_SKIP() << "faketime is not installed";
  InterpreterDisk disk;
  struct Case {
    const char* Lines;
    const char* Keys;
    const char* Shown;  // a pattern: the hundredths (and the seconds' last digit) move on
  } cases[] = {
      {"@time\r\n", "\r", "Current time is  9:05:0\\d\\.\\d\\da\nEnter new time:\n"},
      {"@time 14:30\r\n@time\r\n", "\r", "Current time is  2:30:0\\d\\.\\d\\dp\nEnter new time:\n"},
      {"@time 12:00a\r\n@time\r\n", "\r", "Current time is 12:00:0\\d\\.\\d\\da\nEnter new time:\n"},
      {"@time 11.59.30p\r\n@time\r\n", "\r", "Current time is 11:59:3\\d\\.\\d\\dp\nEnter new time:\n"},
      {"@time 25:00\r\n", "7:45\r", "Invalid time\nEnter new time: 7:45\n"},
      {"@time 10:61\r\n@time x\r\n", "\r\r", "Invalid time\nEnter new time:\nInvalid time\nEnter new time:\n"},
      {"@time 23:15\r\n@prompt $t$g\r\necho x\r\n", "", "\n23:15:0\\d\\.\\d\\d>echo x\nx\n"},
  };
  for (const auto& c : cases) {
    const ProgramOutcome outcome = disk.RunBatchAt(kMorning, c.Lines, c.Keys);
    EXPECT_TRUE(std::regex_match(outcome.Output, std::regex(c.Shown))) << c.Lines << "\n" << outcome.Output;
  }
}

TEST(Clock, FilesWrittenTakeTheDateSet) {
  // The clock set is the clock, whatever the host's says.
  InterpreterDisk disk;
  disk.Write("T.BAT", "@date 06-01-95\r\n@time 08:20\r\n@echo x > NEW.TXT\r\n@dir NEW.TXT > DIR.TXT\r\n");
  disk.Run({"/c", "T.BAT"}, "", {"TZ=UTC"});
  EXPECT_NE(disk.Read("DIR.TXT").find("NEW      TXT             4 06-01-95   8:20a"), std::string::npos)
      << disk.Read("DIR.TXT");
  // Without DATE a file has the host's date.
  if (testing_support::FindFaketime().empty()) GTEST_SKIP() << "faketime is not installed";
  disk.RunBatchAt(kMorning, "@echo x > NEW.TXT\r\n@dir NEW.TXT > DIR.TXT\r\n");
  EXPECT_NE(disk.Read("DIR.TXT").find("NEW      TXT             4 03-15-94   9:05a"), std::string::npos)
      << disk.Read("DIR.TXT");
}

}  // namespace
