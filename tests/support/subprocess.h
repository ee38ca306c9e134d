// Runs a program as a child process for tests that need a real process: its standard
// streams set up as a test wants them (captured, closed, a full device, a pipe nobody
// reads), signals sent to it while it runs, and how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
  enum class Output {
    captured,    // a pipe that the test reads
    closed,      // no descriptor at all
    fullDevice,  // /dev/full: every write fails with ENOSPC
    noReader,    // a pipe whose reading end is closed before the child starts
  };
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> env;   // NAME=value, the child's whole environment
  Output out = Output::captured;
  bool closeStdin = false;
  bool ignoreSigpipe = false;  // as a parent that ignores it would hand it down
};

// How a child ended, and what it wrote to the captured streams.
struct ChildOutcome {
  std::string out;  // empty unless Output::captured
  std::string err;
  int exitCode = -1;   // -1 when a signal ended it
  int termSignal = 0;  // the signal that ended it, or 0
};

class Child {
 public:
  // Starts `program`. Throws std::system_error when it cannot.
  Child(const std::string& program, const ChildOptions& options);
  ~Child();  // kills a child that is still running and waits for it
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void signal(int signalNumber) const;
  // Reads the captured streams to their end and waits for the child to end; kills it
  // when `limit` passes first (the outcome then shows SIGKILL).
  ChildOutcome wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
};

}  // namespace testsupport
