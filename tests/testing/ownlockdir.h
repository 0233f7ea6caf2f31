// A lock directory of the test program's own for the ports it opens, so
// that no lock file of another run (or a stale one whose process number has
// been taken again) can stand in its way, and none of its own is left behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vorn::test {

class OwnLockDir {
 public:
  OwnLockDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vorn-locks.XXXXXX").string();
    if (::mkdtemp(templ.data()) != nullptr) dir_ = templ;
    ::setenv("VORN_LOCK_DIR", dir_.c_str(), 1);
  }
  ~OwnLockDir() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  OwnLockDir(const OwnLockDir&) = delete;
  OwnLockDir& operator=(const OwnLockDir&) = delete;

 private:
  std::string dir_;
};

}  // namespace vorn::test
