/*
 * Carries out file operations as direct system calls and reports the outcome as a number: mostly 0
 * or an errno value, while Read and Write give a byte count or a negated errno. Handles are plain
 * file descriptors, which the caller passes back to Read, Write, HandleStat and in the end Close.
 * SimFiles looks in its per-directory tables first and falls through to the real call when no
 * directory there covers the path.
 */
#include "platform/posixfiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include <linux/magic.h>

namespace vorn {

namespace {

// Shared by the path, link and handle lookups, so their results can be compared by device and
// inode. Ownership goes by the effective user ID; mode keeps the permission, set-ID and sticky
// bits but not the file type.
void FillInfo(const struct stat& st, FileInfo* info) {
  info->is_dir = S_ISDIR(st.st_mode);
  info->is_regular = S_ISREG(st.st_mode);
  info->is_link = S_ISLNK(st.st_mode);
  info->owned = st.st_uid == ::geteuid();
  info->links = st.st_nlink;
  info->size = st.st_size;
  info->mtime_sec = st.st_mtim.tv_sec;
  info->mtime_nsec = st.st_mtim.tv_nsec;
  info->device = st.st_dev;
  info->inode = st.st_ino;
  info->mode = st.st_mode & 07777;
}

constexpr long kRamfsMagic = 0x858458f6;

}  // namespace

int PosixFiles::Stat(const std::string& path, FileInfo* info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int PosixFiles::ListDirectory(const std::string& path, std::vector<DirEntry>* entries) {
  entries->clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return errno;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    struct stat st {};
    // Flags of 0 follow links, so a link is listed with its target's details. A dangling link
    // still gets an entry, its info left as a new DirEntry has it.
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0) FillInfo(st, &entry.info);
    entries->push_back(entry);
  }
  ::closedir(dir);
  return 0;
}

int PosixFiles::OpenRead(const std::string& path, int* handle) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st {};
  // Linux opens a directory for reading without complaint; the error would otherwise come only
  // with the first read.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  *handle = fd;
  return 0;
}

int PosixFiles::OpenWrite(const std::string& path, bool append, int* handle) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd;
  do fd = ::open(path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *handle = fd;
  return 0;
}

int64_t PosixFiles::Read(int handle, void* buffer, int64_t size) {
  ssize_t n;
  do n = ::read(handle, buffer, static_cast<size_t>(size));
  while (n < 0 && errno == EINTR);
  // 0 means the end of the file, so errors have to be negative to stay apart from counts.
  return n < 0 ? -errno : n;
}

int64_t PosixFiles::Write(int handle, const void* data, int64_t size) {
  const char* p = static_cast<const char*>(data);
  int64_t done = 0;
  while (done < size) {
    ssize_t n = ::write(handle, p + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already written count more than the error: if 60 of 100 go out and the disk is then
      // full, the result is 60. A caller must compare the result with size.
      return done > 0 ? done : -errno;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one opened since.
int PosixFiles::Close(int handle) { return ::close(handle) == 0 ? 0 : errno; }

int PosixFiles::SetModifiedTime(const std::string& path, int64_t sec, int64_t nsec) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; only the second entry, the modification time, is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = sec;
  times[1].tv_nsec = nsec;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

// Describes a link itself, so is_link can come out true here, while Stat follows the link to its
// target.
int PosixFiles::LinkStat(const std::string& path, FileInfo* info) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

// O_NOFOLLOW refuses a link only as the last part of the path; links among the parent directories
// are still followed. kRead and kAppend need an existing file, kCreateNew fails with EEXIST on
// one.
int PosixFiles::OpenNoFollow(const std::string& path, FileOpen how, int* handle) {
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;  // a planted FIFO must not hang the open
  switch (how) {
    case FileOpen::kRead: flags |= O_RDONLY; break;
    case FileOpen::kAppend: flags |= O_WRONLY | O_APPEND; break;
    case FileOpen::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  int fd;
  do fd = ::open(path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st {};
  // The type is checked on the open descriptor, so the file judged is the file used. If fstat
  // fails, st is still zeroed and the result is EINVAL.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  // Plain blocking writes from here on.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *handle = fd;
  return 0;
}

int PosixFiles::HandleStat(int handle, FileInfo* info) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int PosixFiles::SetHandleModifiedTime(int handle, int64_t sec, int64_t nsec) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = sec;
  times[1].tv_nsec = nsec;
  return ::futimens(handle, times) == 0 ? 0 : errno;
}

int PosixFiles::RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS are how an unsupported flag or call shows itself; other errors, such as
  // EEXIST, are the final answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without it: a hard link fails on an existing name just as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Neither (a file system without links): only where nothing is seen now.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixFiles::SetPermissions(const std::string& path, uint32_t mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

int PosixFiles::Remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int PosixFiles::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixFiles::MakeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

// access() judges by the real user ID, unlike the owned field, which goes by the effective one.
bool PosixFiles::Accessible(const std::string& path, int access_mode) {
  return ::access(path.c_str(), access_mode) == 0;
}

int64_t PosixFiles::FreeBytes(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return -1;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

bool PosixFiles::OnMemoryFileSystem(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return false;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == kRamfsMagic;
}

bool PosixFiles::AllowsExecution(const std::string& path) {
  struct statvfs vfs {};
  // A path that cannot be examined counts as not allowing execution.
  if (::statvfs(path.c_str(), &vfs) != 0) return false;
  return (vfs.f_flag & ST_NOEXEC) == 0;
}

uint64_t Files::Unpredictable() {
  std::random_device source;
  // Each draw gives 32 bits: one fills the upper half, the other the lower.
  return (static_cast<uint64_t>(source()) << 32) ^ source();
}

namespace {

// The value set for the longest directory prefix of path, if any.
template <typename T>
const T* Override(const std::map<std::string, T>& table, const std::string& path) {
  const T* best = nullptr;
  size_t best_len = 0;
  for (const auto& [dir, value] : table) {
    // The prefix must end at a path boundary: "/tmp/a" covers "/tmp/a" and "/tmp/a/x" but not
    // "/tmp/ab". A table entry that itself ends in "/" already brings its boundary along.
    bool under = path.compare(0, dir.size(), dir) == 0 &&
                 (path.size() == dir.size() || path[dir.size()] == '/' || dir.back() == '/');
    // With "/tmp" and "/tmp/a" both set, "/tmp/a/x" takes the value of "/tmp/a", as 6 characters
    // beat 4.
    if (under && dir.size() >= best_len) {
      best = &value;
      best_len = dir.size();
    }
  }
  return best;
}

}  // namespace

uint64_t SimFiles::Unpredictable() {
  // splitmix64 of a count: every number different, the same ones every run.
  uint64_t z = (++drawn_) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

int64_t SimFiles::FreeBytes(const std::string& path) {
  // Override returns a pointer so that a stored 0 or false still counts as set; only null leads to
  // the real file system.
  if (const int64_t* v = Override(free_bytes_, path)) return *v;
  return PosixFiles::FreeBytes(path);
}

bool SimFiles::OnMemoryFileSystem(const std::string& path) {
  if (const bool* v = Override(memory_fs_, path)) return *v;
  return PosixFiles::OnMemoryFileSystem(path);
}

bool SimFiles::AllowsExecution(const std::string& path) {
  if (const bool* v = Override(exec_allowed_, path)) return *v;
  return PosixFiles::AllowsExecution(path);
}

}  // namespace vorn
