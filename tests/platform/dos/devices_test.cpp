// DOS's devices in every DOS service, the standard handles and their
// redirection, and the environment, over real host directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace {

using testing_support::ScopedMachine;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Checks that device names reach devices and not host files, whichever service is given the name.
// Each test makes a temporary directory, starts a machine with it mapped as drive C and calls the
// DOS services with DOS paths. Results are judged by the DOS error codes and, in several tests, by
// what the host directory holds afterwards. The directory is declared before the machine, so it is
// destroyed after it and outlives every handle the machine holds. Standard handles belong to the
// running machine, so a redirection stays in force until another handle is forced back.
void WriteHost(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every host name under a directory, so that a test can tell nothing was made.
std::vector<std::string> HostNames(const std::string& root) {
  // Directories are listed too, as paths relative to the root, so a stray directory shows up as
  // clearly as a stray file.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) names.push_back(fs::relative(entry.path(), root));
  // The iterator gives entries in no specified order; sorting lets callers compare against a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DosDevices, NamesAreDevicesInEveryDirectoryWithAnyExtension) {
  TempDir c;
  fs::create_directory(c / "SUB");
  // The content is a sentinel: a create that got through to the host would truncate it, and the
  // check at the end of the test would see that.
  WriteHost(c / "nul.txt", "a host file of a device's name is never opened");
  ScopedMachine machine({{'C', c.Path}});
  struct Case {
    const char* Path;
    dos::Device Device;
  } cases[] = {
      {"NUL", dos::Device::Nul},        {"C:\\SUB\\nul.txt", dos::Device::Nul}, {"nul.TXT", dos::Device::Nul},
      {"con", dos::Device::Con},        {"SUB\\CON.BAT", dos::Device::Con},   {"PRN", dos::Device::Prn},
      {"lpt1.doc", dos::Device::Lpt1},  {"LPT3", dos::Device::Lpt3},          {"AUX", dos::Device::Aux},
      {"COM1", dos::Device::Com1},      {"com4.x", dos::Device::Com4},        {"CLOCK$", dos::Device::Clock},
  };
  for (const Case& k : cases) {
    for (bool create : {false, true}) {
      dos::File file;
      // Create and open must agree: neither reports a missing file, although most of these names
      // have no host file behind them.
      ASSERT_EQ(create ? dos::CreateFile(k.Path, file) : dos::OpenFile(k.Path, dos::Access::ReadWrite, file), dos::kOk)
          << k.Path;
      dos::Device device = dos::Device::None;
      EXPECT_EQ(dos::HandleDevice(file, device), dos::kOk);
      EXPECT_EQ(device, k.Device) << k.Path;
      dos::CloseFile(file);
    }
  }
  // Names that only begin like a device are files.
  dos::File file;
  // One letter more than NUL, and a port number past COM4: both are looked up on the disk and not
  // found there.
  EXPECT_EQ(dos::OpenFile("NULL", dos::Access::Read, file), dos::kFileNotFound);
  EXPECT_EQ(dos::OpenFile("COM5", dos::Access::Read, file), dos::kFileNotFound);
  // The directory must be there, as for a file.
  EXPECT_EQ(dos::OpenFile("C:\\NOPE\\NUL", dos::Access::Read, file), dos::kPathNotFound);
  EXPECT_EQ(dos::CreateFile("C:\\NOPE\\NUL", file), dos::kPathNotFound);
  // All the creates above left no new host entry, neither in the root nor in SUB.
  EXPECT_EQ(HostNames(c.Path), (std::vector<std::string>{"SUB", "nul.txt"}));
  EXPECT_EQ(testing_support::ReadFileText(c / "nul.txt"), "a host file of a device's name is never opened");
}

TEST(DosDevices, WhatEachDeviceDoes) {
  TempDir c;
  ScopedMachine machine({{'C', c.Path, "ro"}});  // a write-protected disk: devices write all the same
  std::uint32_t count = 0;
  char buffer[16] = {};
  dos::File nul;
  ASSERT_EQ(dos::CreateFile("C:\\NUL", nul), dos::kOk);
  // NUL reports every byte as written although none is kept, so a caller that checks the count
  // sees no full disk.
  EXPECT_EQ(dos::WriteFile(nul, "gone", 4, count), dos::kOk);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(dos::ReadFile(nul, buffer, sizeof buffer, count), dos::kOk);
  // Success with a count of zero is how end of file looks to a reader.
  EXPECT_EQ(count, 0u);
  // Starts at 1 so that the zero below must come from the call.
  std::uint32_t size = 1;
  EXPECT_EQ(dos::FileSize(nul, size), dos::kOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(dos::SeekFile(nul, 100), dos::kOk);
  EXPECT_EQ(dos::SetFileDateTime(nul, 0x1C6F, 0x5000), dos::kOk);
  dos::CloseFile(nul);
  // Unlike NUL, these open without error and fail only when data is moved, with different codes
  // for writing and reading.
  for (const char* port : {"PRN", "LPT2", "AUX", "COM1", "CLOCK$"}) {
    dos::File file;
    ASSERT_EQ(dos::OpenFile(port, dos::Access::ReadWrite, file), dos::kOk) << port;
    EXPECT_EQ(dos::WriteFile(file, "x", 1, count), dos::kWriteFault) << port;
    EXPECT_EQ(count, 0u) << port;
    EXPECT_EQ(dos::ReadFile(file, buffer, sizeof buffer, count), dos::kReadFault) << port;
    dos::CloseFile(file);
  }
  dos::File con;
  ASSERT_EQ(dos::OpenFile("CON", dos::Access::Write, con), dos::kOk);
  EXPECT_EQ(dos::WriteFile(con, "on\tscreen", 9, count), dos::kOk);
  EXPECT_EQ(count, 9u);
  // Columns count from 1: two letters leave the cursor at 3, and the six after the tab take it
  // from 9 to 15. Nine bytes thus move it fourteen columns.
  EXPECT_EQ(console::WhereX(), 15);  // "on", a tab to column 9, "screen"
  dos::CloseFile(con);
}

TEST(DosDevices, OtherServicesRefuseThem) {
  TempDir c;
  fs::create_directory(c / "SUB");
  WriteHost(c / "A.TXT", "a");
  ScopedMachine machine({{'C', c.Path}});
  EXPECT_EQ(dos::DeleteFile("NUL"), dos::kAccessDenied);
  EXPECT_EQ(dos::DeleteFile("SUB\\CON.TXT"), dos::kAccessDenied);
  // A.TXT exists, so the refusal comes from the target name; the next line has the device as the
  // source instead.
  EXPECT_EQ(dos::RenameFile("A.TXT", "PRN"), dos::kAccessDenied);
  EXPECT_EQ(dos::RenameFile("NUL", "B.TXT"), dos::kAccessDenied);
  EXPECT_EQ(dos::MakeDirectory("LPT1"), dos::kAccessDenied);
  EXPECT_EQ(dos::RemoveDirectory("NUL"), dos::kAccessDenied);
  // The one different code here: a device is no directory, so changing to it fails as a path that
  // is not there.
  EXPECT_EQ(dos::ChangeDirectory("NUL"), dos::kPathNotFound);
  EXPECT_EQ(dos::ReplaceFile("A.TXT", "NUL"), dos::kAccessDenied);
  EXPECT_EQ(HostNames(c.Path), (std::vector<std::string>{"A.TXT", "SUB"}));
}

TEST(DosDevices, TheDirectorySearchFindsADeviceByItsNameAlone) {
  TempDir c;
  fs::create_directory(c / "SUB");
  ScopedMachine machine({{'C', c.Path}});
  dos::SearchRecord record;
  // A device gives exactly one record, so the following FindNext already reports the end.
  ASSERT_EQ(dos::FindFirst("SUB\\NUL", 0, record), dos::kOk);
  EXPECT_STREQ(record.Name, "NUL");
  EXPECT_EQ(dos::FindNext(record), dos::kNoMoreFiles);
  // The record holds the bare device name in capitals, without the directory or the extension
  // asked for.
  ASSERT_EQ(dos::FindFirst("C:\\con.txt", 0, record), dos::kOk);
  EXPECT_STREQ(record.Name, "CON");
  EXPECT_EQ(dos::FindFirst("NOPE\\NUL", 0, record), dos::kPathNotFound);
  // SUB is empty, so the dot entries are all that a wildcard may return.
  ASSERT_EQ(dos::FindFirst("SUB\\*.*", dos::kDirectory, record), dos::kOk);  // wildcards find no device
  EXPECT_STREQ(record.Name, ".");
  ASSERT_EQ(dos::FindNext(record), dos::kOk);
  EXPECT_STREQ(record.Name, "..");
  EXPECT_EQ(dos::FindNext(record), dos::kNoMoreFiles);
}

TEST(DosHandles, TheStandardHandlesAndTheirRedirection) {
  TempDir c;
  ScopedMachine machine({{'C', c.Path}});
  const dos::File output{dos::kStandardOutput};
  dos::Device device = dos::Device::None;
  for (int handle = 0; handle < 5; ++handle) {
    ASSERT_EQ(dos::HandleDevice(dos::File{handle}, device), dos::kOk);
    // Handles 0 to 2 are the console, 3 is AUX and 4 is PRN.
    EXPECT_EQ(device, handle < 3 ? dos::Device::Con : handle == 3 ? dos::Device::Aux : dos::Device::Prn);
  }
  // Redirected as COMMAND.COM does it: a copy of the handle kept, the file
  // forced onto it, and the copy forced back afterwards.
  dos::File saved;
  ASSERT_EQ(dos::DuplicateHandle(output, saved), dos::kOk);
  dos::File file;
  ASSERT_EQ(dos::CreateFile("C:\\OUT.TXT", file), dos::kOk);
  // The source comes first, the handle to be replaced second.
  ASSERT_EQ(dos::ForceDuplicate(file, output), dos::kOk);
  // Closing the original handle must not close OUT.TXT, which standard output still refers to; the
  // write below depends on it.
  ASSERT_EQ(dos::CloseFile(file), dos::kOk);
  std::uint32_t written = 0;
  ASSERT_EQ(dos::WriteFile(output, "to the file", 11, written), dos::kOk);
  std::string path;
  EXPECT_EQ(dos::HandlePath(output, path), dos::kOk);
  EXPECT_EQ(path, "C:\\OUT.TXT");
  // Restoring the copy ends the redirection; only then is the host file read.
  ASSERT_EQ(dos::ForceDuplicate(saved, output), dos::kOk);
  ASSERT_EQ(dos::CloseFile(saved), dos::kOk);
  ASSERT_EQ(dos::HandleDevice(output, device), dos::kOk);
  EXPECT_EQ(device, dos::Device::Con);
  EXPECT_EQ(testing_support::ReadFileText(c / "OUT.TXT"), "to the file");
  // A closed standard handle is closed; one forced onto again is open.
  dos::File input{dos::kStandardInput};
  ASSERT_EQ(dos::CloseFile(input), dos::kOk);
  // The handle is named by number in a new File, so the check does not depend on what CloseFile
  // left in its argument.
  EXPECT_EQ(dos::HandleDevice(dos::File{dos::kStandardInput}, device), dos::kInvalidHandle);
  dos::File nul;
  ASSERT_EQ(dos::OpenFile("NUL", dos::Access::Read, nul), dos::kOk);
  ASSERT_EQ(dos::ForceDuplicate(nul, dos::File{dos::kStandardInput}), dos::kOk);
  ASSERT_EQ(dos::HandleDevice(dos::File{dos::kStandardInput}, device), dos::kOk);
  EXPECT_EQ(device, dos::Device::Nul);
  // Handle 99 was never opened, so there is nothing to copy.
  EXPECT_EQ(dos::ForceDuplicate(dos::File{99}, output), dos::kInvalidHandle);
}

TEST(DosEnvironment, StartsWithComspecAndPathAndTakesChanges) {
  TempDir c;
  testing_support::ScopedMachine machine({{'C', c.Path}});
  std::string value;
  EXPECT_TRUE(dos::Environment().empty());  // the settings here name neither COMSPEC nor PATH
  EXPECT_FALSE(dos::GetEnvironment("PATH", value));
  dos::SetEnvironment({"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS", "PROMPT=$p$g"});
  // Names are found whatever their case: "Path" finds PATH, and the value comes without the name
  // and the equals sign.
  ASSERT_TRUE(dos::GetEnvironment("Path", value));
  EXPECT_EQ(value, "C:\\DOS");
  EXPECT_EQ(dos::Environment().size(), 3u);
}

}  // namespace
