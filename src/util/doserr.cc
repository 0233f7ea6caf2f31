/*
 * Maps a host errno to a DOS number by a linear search of a small table; several host errors share
 * one DOS number.
 */
#include "util/doserr.h"

#include <cerrno>

namespace vorn {

namespace {

struct ErrnoToDos {
  int err;
  int dos;
};

// What DOS would have said for what the host reports.
constexpr ErrnoToDos kErrnoToDos[] = {
    {ENOENT, kDosFileNotFound},       {ENOTDIR, kDosPathNotFound},
    {ENAMETOOLONG, kDosPathNotFound}, {ELOOP, kDosPathNotFound},
    {EMFILE, kDosTooManyOpenFiles},   {ENFILE, kDosTooManyOpenFiles},
    {EACCES, kDosAccessDenied},       {EPERM, kDosAccessDenied},
    {EISDIR, kDosAccessDenied},       {EROFS, kDosAccessDenied},
    {ENOMEM, kDosInsufficientMemory}, {ENODEV, kDosInvalidDrive},
    {ENXIO, kDosDriveNotReady},       {ENOMEDIUM, kDosDriveNotReady},
};

}  // namespace

int DosErrorFromErrno(int err) {
  // Zero has no table row, so without this test success would come back as kDosGeneralFailure.
  if (err == 0) return kDosOk;
  for (const ErrnoToDos& e : kErrnoToDos)
    if (e.err == err) return e.dos;
  // An errno without a row still gives a nonzero result.
  return kDosGeneralFailure;
}

}  // namespace vorn
