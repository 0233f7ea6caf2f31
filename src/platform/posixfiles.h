// File operations on the real file system, shared by the real host and the
// simulated one (whose files are real files in a temporary directory).
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace vorn::posix {

int Stat(const std::string& path, FileInfo* info);
int ListDirectory(const std::string& path, std::vector<DirEntry>* entries);
int OpenRead(const std::string& path, int* handle);
int OpenWrite(const std::string& path, bool append, int* handle);
int64_t Read(int handle, void* buffer, int64_t size);
int64_t Write(int handle, const void* data, int64_t size);
int Close(int handle);
int SetModifiedTime(const std::string& path, int64_t sec, int64_t nsec);
int LinkStat(const std::string& path, FileInfo* info);
int OpenNoFollow(const std::string& path, FileOpen how, int* handle);
int HandleStat(int handle, FileInfo* info);
int SetHandleModifiedTime(int handle, int64_t sec, int64_t nsec);
int RenameNoReplace(const std::string& from, const std::string& to);
int SetPermissions(const std::string& path, uint32_t mode);
int Remove(const std::string& path);
int Rename(const std::string& from, const std::string& to);
int MakeDirectory(const std::string& path);
bool Accessible(const std::string& path, int access_mode);
int64_t FreeBytes(const std::string& path);
bool OnMemoryFileSystem(const std::string& path);
bool AllowsExecution(const std::string& path);

}  // namespace vorn::posix
