// The start-up of both programs, up to the modem: the configuration file, the
// command line, the line settings on the status screen, where the transfer
// program lies, the directories the configuration names, the log, and the
// copy of the transfer program on a RAM disk.
//
// The programs run unattended, so every check that fails ends the program at
// once in the "SORRY...." window; a program that gets past them does not
// check again. Each step is a function of its own, run once, in the order
// RunStartupChecks gives; they complete the run's settings.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// The kinds of directory the start-up checks, each with its own texts.
enum class DirectoryKind { kLog, kProtocol, kReceive, kSend };

// Probe names: looked up, never created.
constexpr const char* kJunkProbe = "Junk.exe";
constexpr const char* kProtocolProbe = "HSlink.exe";
// The transfer program's file name.
constexpr const char* kProtocolProgram = "HSLINK.EXE";

// Free bytes Vorn Host wants on a RAM disk before it copies the transfer program there.
constexpr int64_t kRamDiskRoom = 50000;

// The directory of the running program, ending in a backslash; empty when
// the program lies on no drive (the configuration is then looked for in the
// current directory).
std::string ProgramDir();
// ProgramDir followed by "VORNHOST.CFG" or "VORNCALL.CFG".
std::string ConfigFileName();

// The configuration file exists, or the missing-file message ends the program
// (Vorn Call only wipes the screen then).
void CheckConfigurationFile();
// The configuration's notices on standard error, where a user on the
// terminal can read them before the screen comes back.
void SayConfigNotices(const std::vector<std::string>& notices);
// The command tail applied to TheSettings(), or the command-line window ends the program.
void ApplyCommandLine(const std::string& tail);
// Defaults for the line settings, shown on row 4 as each program shows them.
void CompleteLineSettings();
// With no PROTOCOLPATH: the program's own directory when HSLINK.EXE lies
// beside it, else the first PATH directory that holds it. Along the PATH
// Vorn Host skips empty entries; Vorn Call stops at the first one.
void FindProtocolProgram();
// Returns when the directory (or the send specification's directory) passes;
// otherwise shows the message of its kind and ends the program.
void CheckDirectory(DirectoryKind kind, const std::string& text);
// The protocol, receive and send directories, in that order.
void CheckTransferDirectories();
// The default INIT string when none was configured.
void SettleInitString();
// Unless USERAMDRIVE switched it off: looks for a RAM disk and copies the
// transfer program there; reports on the status line, never stops the program.
void StageProtocol();

// The directory part of a send specification: up to and including its last
// separator; empty for a bare name.
std::string SendDirectory(const std::string& spec);

// Steps 4 to 13 of the start-up, in order: the configuration file, the
// command line, the line settings, the PATH search, the log directory and the
// log, the other directories, the INIT string, the RAM disk.
void RunStartupChecks(const std::string& tail);

}  // namespace vorn
