// DOS's numbers that every room of the platform may use: its error codes,
// the attribute bits of a directory entry and the version record. A leaf:
// it includes nothing of the platform, so the drive backends below the DOS
// services speak the same codes as the services themselves.
#pragma once

#include <cstdint>

namespace dos {

// DOS's own error codes.
enum Error : int {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kInvalidFormat = 11,
  kInvalidDrive = 15,
  kRemoveCurrentDirectory = 16,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kWriteProtected = 19,
  kNotReady = 21,
  kSeekError = 25,
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kFileExists = 80,
};

// File attribute bits of the directory search.
enum Attribute : std::uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolumeLabel = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
};

// The DOS version that the machine reports.
struct Version {
  std::uint8_t Major = 0;
  std::uint8_t Minor = 0;
};

}  // namespace dos
