// The DOS file, drive, process and speaker services, on the host's seams.
//
// The programs were written against DOS: drive letters, backslashes, 8.3
// names, find-first/find-next, a command tail. Here drive letters name host
// directories (VORN_DRIVE_C .. VORN_DRIVE_Z; without a setting C: is "/" and
// no other drive exists), C: is the current drive and the working directory is
// its current directory. A DOS name is resolved to a host path one component
// at a time, without regard to case (an exact match first).
//
// Results follow the DOS convention of util/doserr.h: 0, a DOS error number,
// -1 for yes. Nothing here shows a message or ends the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "util/doserr.h"

namespace vorn {

// --- Limits DOS callers rely on
// (A name handed to the system is cut at a zero byte only: paths are as long as Linux allows.)
// FoundName wants room for an 8.3 name.
constexpr int kFoundNameRoom = 12;
// CopyFile moves the file in reads of this size.
constexpr int kCopyChunk = 65535;

// Search attribute bits for FindFirst; 0 finds ordinary files only.
constexpr int kAttrHidden = 0x02;     // also names beginning with a dot
constexpr int kAttrDirectory = 0x10;

// CopyFile results besides 0.
constexpr int kCopyDestinationFailed = -1;  // not created, or not written completely
constexpr int kCopySourceFailed = -2;       // not opened, or a read failed
constexpr int kCopyNoBuffer = -3;           // the copy buffer could not be had

// DriveStatus results.
enum DriveState : int {
  kDriveUsable = 0,
  kDriveUnreadable = 1,  // "the disk is unformatted."
  kDriveNotReady = 2,    // "the drive is empty."
  kDriveMissing = 3,     // "you have no such drive!"
};

// --- Drives and names
// The host directory of drive letter (either case): 0, or kDosInvalidDrive.
int DriveDirectory(char letter, std::string* host_dir);
// Empty, or a line to show once at start-up when the working directory lies
// outside C:'s directory (names without a drive still resolve against it).
std::string WorkingDirectoryWarning();
// A DOS name ("C:\OUT\A.TXT", "D:FOO", "..\IN", "in/a.txt") as a host path.
// 0; kDosPathNotFound when a directory on the way is missing (host_path is
// still filled, missing components as written); kDosInvalidDrive. A final
// component that does not exist is kept as written, so a file can be created.
// ".." never leaves the drive's directory.
int ResolveDosName(const std::string& dos, std::string* host_path);
// A host path as a DOS path on the drive whose directory holds it (the one
// with the longest directory when several do): 0, or kDosInvalidDrive when no
// drive holds it. Relative host paths are taken from the working directory.
int HostToDosName(const std::string& host_path, std::string* dos);

// --- Files and the directory search
// The search of a run: every match of the last FindFirst, in name order.
struct DirectorySearch {
  std::string dir;  // host directory searched
  std::vector<DirEntry> matches;
  size_t current = 0;
};
// -1 when name can be opened for reading; else 2 (its directory exists),
// 3 (path not found, also for an unknown drive) or 5 (present, not readable).
int FileStatus(const std::string& name);
// Starts a search (abandoning any other): 0 and the first match, or
// 3 (no such directory), 2 (no match for a name without wildcards),
// 18 (no match). Name and extension (after the last dot) are matched
// separately with the DOS rules; matches come in name order.
int FindFirst(const std::string& pattern, int attributes);
// 0 and the next match, or 18.
int FindNext();
// Writes the last match's name over the start of *name and returns its length;
// -1 (name unchanged) when *name is shorter than kFoundNameRoom. A long host
// name is written whole: the string grows rather than the name being cut.
int FoundName(std::string* name);
// The last match's size as 16-bit halves (of its low 32 bits).
void FoundSize(int* low, int* high);
// The last match's whole size.
int64_t FoundBytes();
// The last match as a host path (empty when there is none).
std::string FoundHostPath();
// Copies source to destination (replaced) in kCopyChunk reads, carrying the
// modification time and the permission bits over: 0, or one of the kCopy... results. A failed copy
// leaves the destination as far as it got. A file copied onto itself is left
// alone and counts as copied.
int CopyFile(const std::string& source, const std::string& destination);

// --- Drives
// The drive a text names: its first letter when a colon follows or the text
// is that one letter, else (empty, or a relative name) the current drive.
// Free bytes on that drive, 64-bit; -1 for an invalid drive or an error.
int64_t DiskFree(const std::string& drive);
// A DriveState for the drive the text names (as for DiskFree).
int DriveStatus(const std::string& drive);
// The letter code of the first drive from C: whose directory lies on a memory
// file system; the search ends at the first letter without a drive. 0 for none.
int FindRamDisk();

// --- The program
// Writes the running executable's DOS path, in capitals, over the start of
// *path (the string grows when it is too short) and returns its length; 0 when
// the executable lies on no drive.
int ProgramPath(std::string* path);
// The n-th (from 0) entry of the host PATH, written as a DOS path; empty after
// the last, for an empty entry, and without PATH. Host entries that no drive
// holds are left out.
std::string PathEntry(int n);
// The whole PATH as DOS paths joined by ';'.
std::string DosPath();
// A blank followed by the arguments joined by single blanks; empty without
// arguments. No length limit.
std::string CommandTail();
// The falling (or rising) tone of the warnings, 1 Hz a step.
void SpeakerSweep(int from_hz, int to_hz);

}  // namespace vorn
