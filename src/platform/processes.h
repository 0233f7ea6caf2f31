// The program's process: its arguments and environment, the outside programs
// it runs (the transfer program) and its one way out.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// The variable that gives the transfer program the open activity log's host
// path, to which it appends a line for each file.
constexpr char kLogPathVariable[] = "VORN_LOG";
// The date (mm-dd-yyyy) the log was last dated at, the opening line's or a
// later day's, as the writer and the programs it starts know it: whoever
// writes first on a later day dates the log anew.
constexpr char kLogDateVariable[] = "VORN_LOG_DATE";

// The variable that names the descriptor on which the transfer program
// reads the password: a pipe it inherits, so that the password is in no
// command line and no environment.
constexpr char kPasswordFdVariable[] = "VORN_PASSFD";

// The outcome of running an outside program.
struct RunResult {
  int start_error = 0;    // 0 when it started, else an errno value
  std::string reason;     // what went wrong when it did not start
  int exit_status = -1;   // its exit status; 128 + the signal that ended it, as a shell says
};

class Processes {
 public:
  virtual ~Processes() = default;

  // The value of an environment variable; false when it is not set.
  virtual bool GetEnv(const std::string& name, std::string* value) = 0;
  virtual std::string WorkingDirectory() = 0;
  // The running executable's absolute host path.
  virtual std::string ExecutablePath() = 0;
  // The arguments after the program's name.
  virtual std::vector<std::string> Arguments() = 0;

  // Runs exe with args (no shell), the terminal handed over in its normal mode
  // and taken back after, the open serial port inherited with its descriptor
  // in VORN_COMFD; waits for it to end.
  virtual RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args) = 0;
  // Sets an environment variable that outside programs inherit; an empty
  // value removes it.
  virtual void SetChildEnv(const std::string& name, const std::string& value) = 0;
  // The text the next programs run read on an inherited pipe, its
  // descriptor in VORN_PASSFD; empty: none (and no VORN_PASSFD).
  virtual void SetChildSecret(const std::string& text) = 0;
  // Reads an inherited descriptor to its end and closes it: 0, or an errno value.
  virtual int ReadInherited(int fd, std::string* text) = 0;

  // Ends the program with status: the terminal is given back first. The
  // simulated host throws SimHost::Exited instead, so a test can go on.
  [[noreturn]] virtual void Exit(int status) = 0;
};

// The process of this program run.
Processes& TheProcesses();

}  // namespace vorn
