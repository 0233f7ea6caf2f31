#include "link/files.h"

#include <algorithm>
#include <cerrno>

#include "link/crc32.h"
#include "link/names.h"
#include "platform/host.h"

namespace vorn {

namespace {

constexpr size_t kFileChunk = 65536;
// Unguessable partial names tried before giving up on a file.
constexpr int kSafePartialTries = 8;

// Reads count bytes from handle into the CRC; the bytes read, less at the end of the file.
int64_t CrcFromHandle(int handle, int64_t count, uint32_t* crc) {
  std::string buf(kFileChunk, '\0');
  int64_t done = 0;
  while (done < count) {
    int64_t want = std::min<int64_t>(count - done, static_cast<int64_t>(buf.size()));
    int64_t n = TheFiles().Read(handle, buf.data(), want);
    if (n <= 0) break;
    *crc = Crc32(*crc, buf.data(), static_cast<size_t>(n));
    done += n;
  }
  return done;
}

// The receive directory may be writable by others: only a plain file of ours
// with no other name is a partial we resume, replace or remove.
bool OwnPartial(const FileInfo& info) { return info.is_regular && info.owned && info.links == 1; }

// Opens the partial at path in mode when it is still the partial of ours that
// was seen (its device and inode) and has size bytes; an errno value when it
// is not, and then nothing is left open.
int OpenOwnPartial(const std::string& path, FileOpen mode, uint64_t device, uint64_t inode, int64_t size,
                   int* handle) {
  int err = TheFiles().OpenNoFollow(path, mode, handle);
  if (err != 0) {
    *handle = -1;
    return err;
  }
  FileInfo info;
  if (TheFiles().HandleStat(*handle, &info) != 0 || !OwnPartial(info) || info.device != device ||
      info.inode != inode || info.size != size) {
    TheFiles().Close(*handle);
    *handle = -1;
    return ESTALE;
  }
  return 0;
}

}  // namespace

NameHolder ReceiveDirectory::Holder(const std::string& plain) const {
  FileInfo info;
  if (TheFiles().LinkStat(PathOf(plain), &info) != 0) return NameHolder::kNothing;
  if (info.is_dir) return NameHolder::kDirectory;
  return info.is_regular ? NameHolder::kFile : NameHolder::kOther;
}

bool ReceiveDirectory::FindResume(const std::string& plain, int64_t size, ResumePoint* at) const {
  const std::string partial = PathOf(PartialName(plain));
  FileInfo part;
  int handle = -1;
  if (TheFiles().LinkStat(partial, &part) != 0 || !OwnPartial(part) || part.size <= 0 || part.size > size ||
      OpenOwnPartial(partial, FileOpen::kRead, part.device, part.inode, part.size, &handle) != 0)
    return false;
  uint32_t crc = 0;
  const bool whole = CrcFromHandle(handle, part.size, &crc) == part.size;
  if (whole) *at = ResumePoint{part.size, crc, part.device, part.inode};
  TheFiles().Close(handle);
  return whole;
}

int ReceiveDirectory::OpenResumed(const std::string& plain, const ResumePoint& at, Partial* p) const {
  const std::string partial = PathOf(PartialName(plain));
  // Its bytes too: rewritten in place it keeps its inode and its length.
  int check = -1;
  int err = OpenOwnPartial(partial, FileOpen::kRead, at.device, at.inode, at.offset, &check);
  if (err != 0) return err;
  uint32_t crc = 0;
  const bool same = CrcFromHandle(check, at.offset, &crc) == at.offset && crc == at.crc;
  TheFiles().Close(check);
  if (!same) return ESTALE;
  err = OpenOwnPartial(partial, FileOpen::kAppend, at.device, at.inode, at.offset, &p->handle);
  if (err == 0) p->path = partial;
  return err;
}

int ReceiveDirectory::CreatePartial(const std::string& plain, Partial* p) const {
  std::string partial = PathOf(PartialName(plain));
  FileInfo old;
  if (TheFiles().LinkStat(partial, &old) == 0 && OwnPartial(old)) TheFiles().Remove(partial);
  int err = TheFiles().OpenNoFollow(partial, FileOpen::kCreateNew, &p->handle);
  for (int tries = 0; err == EEXIST && tries < kSafePartialTries; ++tries) {
    partial = PathOf(SafePartialName(plain, TheFiles().Unpredictable()));
    err = TheFiles().OpenNoFollow(partial, FileOpen::kCreateNew, &p->handle);
  }
  if (err != 0) {
    p->handle = -1;
    return err;
  }
  p->path = partial;
  return 0;
}

bool ReceiveDirectory::Write(const Partial& p, const char* data, int64_t n) const {
  for (int64_t done = 0; done < n;) {
    const int64_t w = TheFiles().Write(p.handle, data + done, n - done);
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

int ReceiveDirectory::CloseFinished(Partial* p, int64_t mtime_sec) const {
  // The time goes on the file we wrote, whatever its name has become meanwhile.
  if (mtime_sec > 0) TheFiles().SetHandleModifiedTime(p->handle, mtime_sec, 0);
  const int err = TheFiles().Close(p->handle);
  p->handle = -1;
  return err;
}

int ReceiveDirectory::MoveIntoPlace(Partial* p, const std::string& plain) const {
  const std::string target = PathOf(plain);
  FileInfo there;
  int err = 0;
  if (TheFiles().LinkStat(target, &there) != 0) err = TheFiles().RenameNoReplace(p->path, target);
  else if (!there.is_regular || !overwrite_) err = EEXIST;
  else err = TheFiles().Rename(p->path, target);
  if (err == 0) p->path.clear();
  return err;
}

void ReceiveDirectory::Drop(Partial* p, bool keep) const {
  if (p->handle >= 0) TheFiles().Close(p->handle);
  p->handle = -1;
  if (!keep && !p->path.empty()) TheFiles().Remove(p->path);
  p->path.clear();
}

bool SendFileSource::Open(const std::string& path, const ResumePoint* from, int64_t* offset, uint32_t* crc) {
  *offset = 0;
  *crc = 0;
  if (TheFiles().OpenRead(path, &handle_) != 0) {
    handle_ = -1;
    return false;
  }
  if (from == nullptr) return true;
  uint32_t start_crc = 0;
  const int64_t n = CrcFromHandle(handle_, from->offset, &start_crc);
  if (n == from->offset && start_crc == from->crc) {
    *offset = n;
    *crc = start_crc;
    return true;
  }
  // Not the same beginning: the whole file goes again.
  TheFiles().Close(handle_);
  if (TheFiles().OpenRead(path, &handle_) == 0) return true;
  handle_ = -1;
  return false;
}

int64_t SendFileSource::Read(char* buf, int64_t n) { return TheFiles().Read(handle_, buf, n); }

void SendFileSource::Close() {
  if (handle_ >= 0) TheFiles().Close(handle_);
  handle_ = -1;
}

bool ReadSmallFile(const std::string& path, int64_t size, std::string* content) {
  SendFileSource source;
  int64_t offset = 0;
  uint32_t crc = 0;
  if (!source.Open(path, nullptr, &offset, &crc)) return false;
  // A byte more than it should have shows a file that grew.
  content->resize(static_cast<size_t>(size) + 1);
  int64_t got = 0;
  for (int64_t n = 1; n > 0 && got <= size; got += n) {
    n = source.Read(content->data() + got, size + 1 - got);
    if (n < 0) {
      source.Close();
      return false;
    }
  }
  source.Close();
  content->resize(static_cast<size_t>(got));
  return got == size;
}

}  // namespace vorn
