#include "platform/dos/dos_names.h"

#include <gtest/gtest.h>

#include "platform/dos/dos.h"

namespace {

struct CanonicalCase {
  const char* Path;
  int Error;
  const char* Expected;  // drive letter, ":" and the parts joined by "\"
};

std::string Joined(const dos_names::CanonicalPath& path) {
  std::string text = std::string(1, static_cast<char>('A' + path.Drive)) + ":";
  for (const std::string& part : path.Parts) text += "\\" + part;
  return text;
}

TEST(Canonicalise, ResolvesDrivesSeparatorsDotsAndTheCurrentDirectory) {
  dos_names::CurrentDirectories current;
  current.Drive = 2;  // C
  current.Directory[2] = {"WORK", "SUB"};
  current.Directory[3] = {"GAMES"};
  const CanonicalCase cases[] = {
      {"C:\\DEMO", 0, "C:\\DEMO"},
      {"c:/demo/file.txt", 0, "C:\\demo\\file.txt"},
      {"FILE.TXT", 0, "C:\\WORK\\SUB\\FILE.TXT"},
      {"..\\X", 0, "C:\\WORK\\X"},
      {"D:X", 0, "D:\\GAMES\\X"},
      {"D:", 0, "D:\\GAMES"},
      {"\\", 0, "C:"},
      {"C:\\..\\..\\x", 0, "C:\\x"},
      {"C:\\A\\.\\B\\..\\C", 0, "C:\\A\\C"},
      {"C:\\A\\\\B\\", 0, "C:\\A\\B"},
      {"C:\\LONGNAME1.TEXT", 0, "C:\\LONGNAME.TEX"},
      {"C:\\NAME .EXT", 0, "C:\\NAME.EXT"},
      // Cut to 8 and 3 first, then the padding blanks dropped: the result is
      // its own 8.3 form, and an all-blank base is no name.
      {"C:\\ABCDEFG  X.TXT", 0, "C:\\ABCDEFG.TXT"},
      {"C:\\NAME.   X", 0, "C:\\NAME"},
      {"C:\\NAME.A  X", 0, "C:\\NAME.A"},
      {"C:\\A B.C D", 0, "C:\\A B.C D"},
      {"C:\\        X", dos::kPathNotFound, ""},
      {"C:\\A.B.C", dos::kPathNotFound, ""},
      {"C:\\A*B", dos::kPathNotFound, ""},
      {"C:\\A?B", dos::kPathNotFound, ""},
      {"C:\\A|B", dos::kPathNotFound, ""},
      {"C:\\...", dos::kPathNotFound, ""},
      {"C:\\.TXT", dos::kPathNotFound, ""},
      {"1:\\X", dos::kInvalidDrive, ""},
  };
  for (const CanonicalCase& c : cases) {
    dos_names::CanonicalPath result;
    const int error = dos_names::Canonicalise(c.Path, current, false, result);
    EXPECT_EQ(error, c.Error) << c.Path;
    if (error == 0) {
      EXPECT_EQ(Joined(result), c.Expected) << c.Path;
    }
  }
}

TEST(Canonicalise, AllowsWildcardsInTheLastNameOnly) {
  dos_names::CurrentDirectories current;
  dos_names::CanonicalPath result;
  EXPECT_EQ(dos_names::Canonicalise("C:\\AUXF\\*.*", current, true, result), 0);
  EXPECT_EQ(Joined(result), "C:\\AUXF\\*.*");
  EXPECT_EQ(dos_names::Canonicalise("C:\\A*\\X", current, true, result), dos::kPathNotFound);
}

TEST(PatternMatching, FollowsTheDirectoryEntryForm) {
  struct {
    const char* Pattern;
    const char* Name;
    bool Matches;
  } cases[] = {
      {"*.*", "README.TXT", true}, {"*.*", "README", true},   {"*", "README", true},
      {"*", "README.TXT", false},  {"*.TXT", "a.txt", true},  {"?.TXT", "AB.TXT", false},
      {"A?.*", "AB.C", true},      {"READ*.T*", "READ.TXT", true}, {"*.*", ".", true},
      {"*.*", "..", true},         {"X.TXT", "X.TXT", true},  {"X.TXT", "X.TX", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_names::MatchesPattern(c.Name, dos_names::PatternForm(c.Pattern)), c.Matches)
        << c.Pattern << " ~ " << c.Name;
  }
}

}  // namespace
