// The sample demo disk that the build lays out beside the programs: its
// archive holds the demo's source files, packed by the demo-disk builder,
// and the installer's walk unpacks them byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "extraction/methods.h"
#include "installer/archive.h"
#include "platform/dos/dos.h"
#include "tests/common/member_table.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"
#include "tests/extraction/extraction_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;

const std::string kDisk = testing_support::BuiltProgram("disk");
const std::string kSources = std::string(DEPLOYR_SOURCE_DIR) + "/sample";
const char* const kMembers[] = {"PRICES.DAT", "SHOW.BAT", "SHOW.DFL", "SLIDES.TXT"};

TEST(SampleDisk, HoldsTheDescriptionTheArchiveAndTheAuxiliaryDirectory) {
  const std::vector<std::uint8_t> description = ReadFileBytes(kDisk + "/zephyr_q.inc");
  EXPECT_EQ(std::string(description.begin(), description.end()), "SHOW.PAK\r\n1\r\n");
  EXPECT_EQ(ReadFileBytes(kDisk + "/auxf/README.TXT"), ReadFileBytes(kSources + "/auxf/README.TXT"));
  const auto members = testing_support::ReadArcMembers(ReadFileBytes(kDisk + "/SHOW.exe"));
  ASSERT_EQ(members.size(), std::size(kMembers));
  bool compressed = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(kMembers[i]);
    EXPECT_EQ(members[i].Name, kMembers[i]);
    EXPECT_TRUE(MethodAccepted(members[i].Method, false)) << members[i].Method;
    compressed = compressed || members[i].Method != kStoredMethod;
    const auto source = ReadFileBytes(kSources + "/show/" + kMembers[i]);
    EXPECT_EQ(members[i].ExpandedSize, source.size());
    EXPECT_EQ(members[i].Crc, testing_support::Crc16(source));
    EXPECT_EQ(members[i].Date, ((1994 - 1980) << 9) | (3 << 5) | 15);
    EXPECT_EQ(members[i].Time, (10 << 11) | (30 << 5));
  }
  EXPECT_TRUE(compressed);  // the sample shows the installer expanding, not only copying
}

TEST(SampleDisk, ArchiveUnpacksIntoTheDemoDirectory) {
  testing_support::TempDir hardDisk;
  fs::create_directory(hardDisk / "SHOW");
  {
    // The floppy write-protected: the walk never writes to its source.
    testing_support::ScopedMachine machine({{'A', kDisk, "ro"}, {'C', hardDisk.Path}});
    const int exitCode = extraction_testing::RunUntilEnd([] {
      dos::SelectDrive(2);
      ASSERT_EQ(dos::ChangeDirectory("C:\\SHOW"), dos::kOk);
      ExtractArchive("A:\\SHOW.exe");
    });
    EXPECT_EQ(exitCode, extraction_testing::kReturned);
  }
  for (const char* name : kMembers) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(hardDisk / "SHOW" + "/" + name), ReadFileBytes(kSources + "/show/" + name));
  }
}

}  // namespace
