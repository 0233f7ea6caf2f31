#include "util/dos.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "platform/host.h"
#include "util/runpart.h"
#include "util/textops.h"

namespace vorn {

namespace {

constexpr char kCurrentDrive = 'C';
constexpr char kFirstDrive = 'C';
constexpr char kLastDrive = 'Z';
constexpr const char* kDriveSetting = "VORN_DRIVE_";
constexpr const char* kDefaultDriveC = "/";
// A copy keeps read, write and execute bits, never set-id ones.
constexpr uint32_t kCopiedPermissions = 0777;

DirectorySearch& TheSearch() { return CurrentPart<DirectorySearch>::Get(); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The name up to a zero byte, as the system would take it.
std::string UpToZero(const std::string& name) { return name.substr(0, name.find('\0')); }

// The name as the system takes it: up to a zero byte. DOS also cut it at 63
// characters, which no DOS path ever reached; a Linux path may be longer.
std::string SystemName(const std::string& name) { return UpToZero(name); }

// The non-empty pieces of text between separators.
template <typename IsSep>
std::vector<std::string> Pieces(const std::string& text, IsSep is_sep) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : text) {
    if (is_sep(c)) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return out;
}

std::vector<std::string> DosComponents(const std::string& text) { return Pieces(text, IsSeparator); }
std::vector<std::string> HostComponents(const std::string& path) {
  return Pieces(path, [](char c) { return c == '/'; });
}

// Every piece of text between separators, empty ones included.
std::vector<std::string> Fields(const std::string& text, char sep) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::string JoinHost(const std::string& base, const std::vector<std::string>& parts) {
  std::string path = base == "/" ? "" : base;
  for (const std::string& p : parts) path += "/" + p;
  return path.empty() ? "/" : path;
}

// An absolute host path with ".", ".." and repeated slashes taken out.
std::string NormalizeHostPath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') absolute = TheProcesses().WorkingDirectory() + "/" + path;
  std::vector<std::string> parts;
  for (const std::string& c : HostComponents(absolute)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  return JoinHost("/", parts);
}

bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

struct Drive {
  char letter;
  std::string dir;
};

// Every drive there is, from C:.
std::vector<Drive> AllDrives() {
  std::vector<Drive> drives;
  for (char l = kFirstDrive; l <= kLastDrive; ++l) {
    Drive d{l, ""};
    if (DriveDirectory(l, &d.dir) == kDosOk) drives.push_back(d);
  }
  return drives;
}

// The drive whose directory holds path (normalized), the deepest when
// several do, and the components of path below it. A directory counts by its
// name or as the same directory on disk, so a drive set through a symbolic
// link still holds the real path the system reports.
bool DriveHolding(const std::string& path, const std::vector<Drive>& drives, Drive* drive,
                  std::vector<std::string>* below) {
  const std::vector<std::string> parts = HostComponents(path);
  std::vector<FileInfo> dir_info(drives.size());
  std::vector<bool> dir_known(drives.size());
  for (size_t i = 0; i < drives.size(); ++i)
    dir_known[i] = TheFiles().Stat(drives[i].dir, &dir_info[i]) == 0;
  for (size_t keep = parts.size() + 1; keep-- > 0;) {
    const std::string ancestor = JoinHost("/", {parts.begin(), parts.begin() + keep});
    auto held_by = [&](size_t i) {
      *drive = drives[i];
      below->assign(parts.begin() + keep, parts.end());
      return true;
    };
    for (size_t i = 0; i < drives.size(); ++i)
      if (drives[i].dir == ancestor) return held_by(i);
    FileInfo info;
    if (TheFiles().Stat(ancestor, &info) != 0) continue;
    for (size_t i = 0; i < drives.size(); ++i)
      if (dir_known[i] && SameFile(info, dir_info[i])) return held_by(i);
  }
  return false;
}

std::string WorkingDirectory() { return NormalizeHostPath(TheProcesses().WorkingDirectory()); }

// The name of the entry of dir that name means: an exact match, else the first
// (in name order) that differs only in case.
bool FindOnDisk(const std::string& dir, const std::string& name, std::string* found) {
  FileInfo info;
  if (TheFiles().Stat(JoinHost(dir, {name}), &info) == 0) {
    *found = name;
    return true;
  }
  std::vector<DirEntry> entries;
  if (TheFiles().ListDirectory(dir, &entries) != 0) return false;
  bool any = false;
  for (const DirEntry& e : entries) {
    if (!SameIgnoringCase(e.name, name)) continue;
    if (!any || e.name < *found) *found = e.name;
    any = true;
  }
  return any;
}

// The letter of the drive a drive text names (see DiskFree).
char DriveLetterOf(const std::string& text) {
  if (text.size() >= 2 && text[1] == ':') return text[0];
  if (text.size() == 1 && IsLetter(text[0])) return text[0];
  return kCurrentDrive;
}

// --- Wildcards

bool HasWildcards(const std::string& spec) {
  return spec.find_first_of("*?") != std::string::npos;
}

// Splits at the last dot: name and extension.
void SplitExtension(const std::string& s, std::string* name, std::string* ext) {
  size_t dot = s.rfind('.');
  *name = dot == std::string::npos ? s : s.substr(0, dot);
  *ext = dot == std::string::npos ? "" : s.substr(dot + 1);
}

// One part (name or extension) against its pattern, as DOS matched the
// blank-padded fields: '?' takes any character or the padding after the end,
// '*' takes the rest, and what follows a '*' is ignored.
bool MatchPart(const std::string& pattern, const std::string& part) {
  size_t i = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (i < part.size()) {
      if (p != '?' && Upper(p) != Upper(part[i])) return false;
      ++i;
    } else if (p != '?') {
      return false;
    }
  }
  return i == part.size();
}

bool DosMatch(const std::string& pattern, const std::string& file) {
  std::string pname, pext, fname, fext;
  SplitExtension(pattern, &pname, &pext);
  SplitExtension(file, &fname, &fext);
  return MatchPart(pname, fname) && MatchPart(pext, fext);
}

// Ordinary files always; hidden (dot) names and directories only when asked.
bool Wanted(const DirEntry& e, int attributes) {
  if (e.name[0] == '.' && (attributes & kAttrHidden) == 0) return false;
  if (e.info.is_dir) return (attributes & kAttrDirectory) != 0;
  return e.info.is_regular;
}

const DirEntry* Found() {
  const DirectorySearch& search = TheSearch();
  if (search.current >= search.matches.size()) return nullptr;
  return &search.matches[search.current];
}

void Overwrite(std::string* field, const std::string& text) {
  if (field->size() < text.size()) field->resize(text.size(), ' ');
  field->replace(0, text.size(), text);
}

// The same file on disk, reached by both paths.
bool SameFile(const std::string& a, const std::string& b) {
  FileInfo ia, ib;
  return TheFiles().Stat(a, &ia) == 0 && TheFiles().Stat(b, &ib) == 0 && SameFile(ia, ib);
}

// The components of the working directory below drive C:'s directory; false
// when C: does not hold it.
bool WorkingDirectoryOnC(std::vector<std::string>* below) {
  Drive c{'C', ""};
  DriveDirectory('C', &c.dir);
  Drive holder;
  return DriveHolding(WorkingDirectory(), {c}, &holder, below);
}

}  // namespace

// --- Drives and names

int DriveDirectory(char letter, std::string* host_dir) {
  const char l = Upper(letter);
  if (l < kFirstDrive || l > kLastDrive) return kDosInvalidDrive;
  std::string dir;
  if (!TheProcesses().GetEnv(std::string(kDriveSetting) + l, &dir) || dir.empty()) {
    if (l != 'C') return kDosInvalidDrive;
    dir = kDefaultDriveC;
  }
  *host_dir = NormalizeHostPath(dir);
  return kDosOk;
}

std::string WorkingDirectoryWarning() {
  std::vector<std::string> below;
  if (WorkingDirectoryOnC(&below)) return "";
  std::string c;
  DriveDirectory('C', &c);
  const std::string cwd = WorkingDirectory();
  return "The working directory " + cwd + " lies outside drive C: (" + c +
         "): relative names are taken from it.";
}

int ResolveDosName(const std::string& dos_name, std::string* host_path) {
  const std::string dos = UpToZero(dos_name);
  char letter = kCurrentDrive;
  size_t start = 0;
  if (dos.size() >= 2 && dos[1] == ':') {
    letter = dos[0];
    start = 2;
  }
  std::string root;
  if (DriveDirectory(letter, &root) != kDosOk) {
    host_path->clear();
    return kDosInvalidDrive;
  }
  const std::string rest = dos.substr(start);

  // Where the walk starts, and the floor that ".." stops at.
  std::string floor = root;
  std::vector<std::string> parts;
  const bool rooted = !rest.empty() && IsSeparator(rest[0]);
  if (!rooted && Upper(letter) == kCurrentDrive && !WorkingDirectoryOnC(&parts))
    floor = WorkingDirectory();

  constexpr size_t kNone = std::string::npos;
  size_t missing = kNone;  // index of the first part not on disk
  for (const std::string& c : DosComponents(rest)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      if (missing != kNone && missing >= parts.size()) missing = kNone;
      continue;
    }
    std::string found;
    if (missing == kNone && FindOnDisk(JoinHost(floor, parts), c, &found)) {
      parts.push_back(found);
      continue;
    }
    if (missing == kNone) missing = parts.size();
    parts.push_back(c);
  }
  *host_path = JoinHost(floor, parts);
  return missing != kNone && missing + 1 < parts.size() ? kDosPathNotFound : kDosOk;
}

int HostToDosName(const std::string& host_path, std::string* dos) {
  Drive drive;
  std::vector<std::string> parts;
  if (!DriveHolding(NormalizeHostPath(host_path), AllDrives(), &drive, &parts))
    return kDosInvalidDrive;
  std::string out = std::string(1, drive.letter) + ":";
  if (parts.empty()) out += "\\";
  for (const std::string& p : parts) out += "\\" + p;
  *dos = out;
  return kDosOk;
}

// --- Files and the directory search

int FileStatus(const std::string& name) {
  std::string path;
  if (ResolveDosName(SystemName(name), &path) != kDosOk) return kDosPathNotFound;
  Files& files = TheFiles();
  int handle;
  if (files.OpenRead(path, &handle) == 0) {
    files.Close(handle);
    return kDosYes;
  }
  FileInfo info;
  const int err = files.Stat(path, &info);
  if (err == 0) return kDosAccessDenied;
  if (err != ENOENT) return DosErrorFromErrno(err);
  const std::string parent = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  FileInfo dir;
  return files.Stat(parent, &dir) == 0 && dir.is_dir ? kDosFileNotFound : kDosPathNotFound;
}

int FindFirst(const std::string& pattern, int attributes) {
  DirectorySearch& search = TheSearch();
  search = DirectorySearch{};
  const std::string p = SystemName(pattern);
  size_t cut = p.find_last_of("\\/");
  if (cut == std::string::npos && p.size() >= 2 && p[1] == ':') cut = 1;
  const std::string dir_part = cut == std::string::npos ? "" : p.substr(0, cut + 1);
  const std::string spec = cut == std::string::npos ? p : p.substr(cut + 1);

  std::string dir;
  if (ResolveDosName(dir_part, &dir) != kDosOk) return kDosPathNotFound;
  std::vector<DirEntry> entries;
  if (TheFiles().ListDirectory(dir, &entries) != 0) return kDosPathNotFound;
  search.dir = dir;
  for (DirEntry& e : entries)
    if (Wanted(e, attributes) && DosMatch(spec, e.name)) search.matches.push_back(std::move(e));
  if (search.matches.empty()) return HasWildcards(spec) ? kDosNoMoreFiles : kDosFileNotFound;
  std::sort(search.matches.begin(), search.matches.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return kDosOk;
}

int FindNext() {
  DirectorySearch& search = TheSearch();
  if (search.current + 1 >= search.matches.size()) return kDosNoMoreFiles;
  ++search.current;
  return kDosOk;
}

int FoundName(std::string* name) {
  if (name->size() < static_cast<size_t>(kFoundNameRoom)) return -1;
  const DirEntry* e = Found();
  if (e == nullptr) return 0;
  Overwrite(name, e->name);
  return static_cast<int>(e->name.size());
}

std::string FoundHostPath() {
  const DirEntry* e = Found();
  return e == nullptr ? "" : JoinHost(TheSearch().dir, {e->name});
}

int64_t FoundBytes() {
  const DirEntry* e = Found();
  return e == nullptr ? 0 : e->info.size;
}

void FoundSize(int* low, int* high) {
  const uint64_t size = static_cast<uint64_t>(FoundBytes());
  *low = static_cast<int>(size & 0xFFFF);
  *high = static_cast<int>((size >> 16) & 0xFFFF);
}

int CopyFile(const std::string& source, const std::string& destination) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunk]);
  if (!buffer) return kCopyNoBuffer;
  Files& files = TheFiles();
  std::string from, to;
  int in, out;
  FileInfo info;
  if (ResolveDosName(SystemName(source), &from) != kDosOk || files.OpenRead(from, &in) != 0)
    return kCopySourceFailed;
  if (files.Stat(from, &info) != 0) {
    files.Close(in);
    return kCopySourceFailed;
  }
  if (ResolveDosName(SystemName(destination), &to) != kDosOk) {
    files.Close(in);
    return kCopyDestinationFailed;
  }
  // Creating the destination would empty the source.
  if (SameFile(from, to)) {
    files.Close(in);
    return kDosOk;
  }
  if (files.OpenWrite(to, false, &out) != 0) {
    files.Close(in);
    return kCopyDestinationFailed;
  }
  int result = kDosOk;
  // Read until the end comes: a short read need not be the last one.
  for (;;) {
    const int64_t got = files.Read(in, buffer.get(), kCopyChunk);
    if (got == 0) break;
    if (got < 0) {
      result = kCopySourceFailed;
      break;
    }
    if (files.Write(out, buffer.get(), got) != got) {
      result = kCopyDestinationFailed;
      break;
    }
  }
  files.Close(in);
  if (files.Close(out) != 0 && result == kDosOk) result = kCopyDestinationFailed;
  if (result == kDosOk) {
    files.SetModifiedTime(to, info.mtime_sec, info.mtime_nsec);
    // The program staged on a RAM disk must still run from there.
    files.SetPermissions(to, info.mode & kCopiedPermissions);
  }
  return result;
}

// --- Drives

int64_t DiskFree(const std::string& drive) {
  std::string dir;
  if (DriveDirectory(DriveLetterOf(drive), &dir) != kDosOk) return -1;
  return TheFiles().FreeBytes(dir);
}

int DriveStatus(const std::string& drive) {
  std::string dir;
  if (DriveDirectory(DriveLetterOf(drive), &dir) != kDosOk) return kDriveMissing;
  FileInfo info;
  const int err = TheFiles().Stat(dir, &info);
  if (err == ENOENT || err == ENOTDIR || err == EACCES) return kDriveNotReady;
  if (err != 0) return kDriveUnreadable;
  if (!info.is_dir || !TheFiles().Accessible(dir, R_OK | X_OK)) return kDriveNotReady;
  return kDriveUsable;
}

int FindRamDisk() {
  for (char l = kFirstDrive; l <= kLastDrive; ++l) {
    std::string dir;
    if (DriveDirectory(l, &dir) != kDosOk) return 0;
    if (TheFiles().OnMemoryFileSystem(dir)) return l;
  }
  return 0;
}

// --- The program

int ProgramPath(std::string* path) {
  const std::string exe = TheProcesses().ExecutablePath();
  std::string dos;
  if (exe.empty() || HostToDosName(exe, &dos) != kDosOk) return 0;
  dos = Upper(dos);
  Overwrite(path, dos);
  return static_cast<int>(dos.size());
}

std::string DosPath() {
  std::string value;
  if (!TheProcesses().GetEnv("PATH", &value)) return "";
  std::vector<std::string> entries;
  for (const std::string& entry : Fields(value, ':')) {
    std::string dos;
    if (entry.empty() || entry[0] != '/') {
      dos = entry;
      std::replace(dos.begin(), dos.end(), '/', '\\');
    } else if (HostToDosName(entry, &dos) != kDosOk) {
      continue;  // no drive holds it: a DOS name cannot reach it
    }
    if (dos.find(';') != std::string::npos) continue;  // would split in two
    entries.push_back(dos);
  }
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) joined += (i ? ";" : "") + entries[i];
  return joined;
}

std::string PathEntry(int n) {
  if (n < 0) return "";
  const std::vector<std::string> entries = Fields(DosPath(), ';');
  return static_cast<size_t>(n) < entries.size() ? entries[n] : "";
}

std::string CommandTail() {
  std::string tail;
  for (const std::string& a : TheProcesses().Arguments()) tail += " " + a;
  return tail;
}

void SpeakerSweep(int from_hz, int to_hz) { TheSpeaker().SpeakerSweep(from_hz, to_hz); }


}  // namespace vorn
