// What the image drive's tests share: a TMPDIR of the test's own, images
// brought in through a drive map, the mapped drive as a test machine sees
// it, and a file written through the DOS services.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/image_drive.h"
#include "platform/machine/machine.h"
#include "tests/common/disk_images.h"
#include "tests/common/test_files.h"
#include "tests/common/test_machine.h"

namespace testing_support {

// TMPDIR pointed at a directory of the test's own while it lives.
struct ScopedTmpdir {
  TempDir Dir;
  std::string Previous;
  bool HadPrevious = false;
  ScopedTmpdir() {
    if (const char* previous = std::getenv("TMPDIR")) {
      Previous = previous;
      HadPrevious = true;
    }
    ::setenv("TMPDIR", Dir.Path.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (HadPrevious) {
      ::setenv("TMPDIR", Previous.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;
  bool Empty() const { return std::filesystem::is_empty(Dir.Path); }
};

inline machine::MachineConfig MapImage(const std::string& entry) {
  machine::MachineConfig config;
  std::string error;
  EXPECT_TRUE(machine::ParseDriveMap(entry, config, error)) << error;
  return config;
}

// A drive map with its images brought in (TMPDIR as the test has set it).
struct BroughtIn {
  machine::MachineConfig Config;
  image_drive::Images Images;
  bool Ok = false;
  std::string Error;
};

inline BroughtIn BringIn(const std::string& entries) {
  BroughtIn result;
  result.Config = MapImage(entries);
  result.Ok = image_drive::BringIn(result.Config, result.Images, result.Error);
  return result;
}

// The mapped drive A as a test machine sees it.
inline DriveSpec MappedDrive(const machine::DriveMapping& mapping) {
  std::string options = "size=" + std::to_string(mapping.Capacity) + ",cluster=" + std::to_string(mapping.ClusterBytes);
  if (mapping.ReadOnly) options += ",ro";
  return {'A', mapping.HostDir, options};
}

inline int WriteDos(const std::string& path, const std::string& bytes) {
  dos::File file;
  if (const int error = dos::CreateFile(path, file)) return error;
  std::uint32_t written = 0;
  const int error = dos::WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), written);
  dos::CloseFile(file);
  return error != 0 ? error : written == bytes.size() ? 0 : -1;
}

}  // namespace testing_support

#define REQUIRE_MTOOLS() \
  if (!testing_support::HaveMtools()) GTEST_SKIP() << "mtools is not installed"
