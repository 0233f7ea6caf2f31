// The simulated host's files, for the tests only: the real file system on a
// temporary tree, with what a test cannot arrange on a real disk set per
// directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/posixfiles.h"

namespace vorn {

// Real files with free space, memory mounts and noexec set per directory by
// a test (the longest directory prefix of a path decides); the rest as it is.
class SimFiles : public PosixFiles {
 public:
  void SetFreeBytes(const std::string& dir, int64_t bytes) { free_bytes_[dir] = bytes; }
  void SetMemoryFileSystem(const std::string& dir, bool yes) { memory_fs_[dir] = yes; }
  void SetAllowsExecution(const std::string& dir, bool yes) { exec_allowed_[dir] = yes; }
  int64_t FreeBytes(const std::string& path) override;
  bool OnMemoryFileSystem(const std::string& path) override;
  bool AllowsExecution(const std::string& path) override;
  // Repeatable: a run in simulated time goes the same way every time.
  uint64_t Unpredictable() override;

 private:
  uint64_t drawn_ = 0;
  std::map<std::string, int64_t> free_bytes_;
  std::map<std::string, bool> memory_fs_;
  std::map<std::string, bool> exec_allowed_;
};

}  // namespace vorn
