// The DOS error numbers, in one place.
//
// The programs speak DOS results: 0 for success, -1 for yes where a truth
// value is asked, otherwise the number DOS would have given. Callers compare
// against these names; the numbers are the ones the configuration windows and
// the send list were written against, so they must not change.
#pragma once

namespace vorn {

enum DosError : int {
  kDosOk = 0,
  kDosYes = -1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInsufficientMemory = 8,
  kDosInvalidDrive = 15,
  kDosNoMoreFiles = 18,
  kDosDriveNotReady = 21,
  kDosGeneralFailure = 31,  // 19 + critical error 12
};

// The DOS number for a host errno value (0 stays 0).
int DosErrorFromErrno(int err);

}  // namespace vorn
