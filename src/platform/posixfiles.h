// The real file system: the one implementation of Files. The simulated host
// uses it too, on a temporary tree, with SimFiles faking only what a test
// cannot arrange on a real disk.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vorn {

class PosixFiles : public Files {
 public:
  int Stat(const std::string& path, FileInfo* info) override;
  int ListDirectory(const std::string& path, std::vector<DirEntry>* entries) override;
  int OpenRead(const std::string& path, int* handle) override;
  int OpenWrite(const std::string& path, bool append, int* handle) override;
  int64_t Read(int handle, void* buffer, int64_t size) override;
  int64_t Write(int handle, const void* data, int64_t size) override;
  int Close(int handle) override;
  int SetModifiedTime(const std::string& path, int64_t sec, int64_t nsec) override;
  int LinkStat(const std::string& path, FileInfo* info) override;
  int OpenNoFollow(const std::string& path, FileOpen how, int* handle) override;
  int HandleStat(int handle, FileInfo* info) override;
  int SetHandleModifiedTime(int handle, int64_t sec, int64_t nsec) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int SetPermissions(const std::string& path, uint32_t mode) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int MakeDirectory(const std::string& path) override;
  bool Accessible(const std::string& path, int access_mode) override;
  int64_t FreeBytes(const std::string& path) override;
  bool OnMemoryFileSystem(const std::string& path) override;
  bool AllowsExecution(const std::string& path) override;
};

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
