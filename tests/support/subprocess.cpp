/*
 * Starts a program with fork and exec, then collects its output and how it ended. The constructor
 * prepares all that the child needs, forks, and keeps just the reading ends of the pipes. wait()
 * drains them until end of file or the time limit and then reaps the child; the destructor kills
 * and reaps one that was not waited for. A positive pid_ marks a child still to be reaped, and a
 * descriptor of -1 means there is nothing to read or close.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testsupport {
namespace {

// Reads errno itself, so nothing that could change it may run between the failed call and this
// one.
[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void makePipe(int fds[2]) {
  // The child keeps only the copies made by dup2(), which do not inherit close-on-exec. A stray
  // writing end in another program would delay end of file for the reader.
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe");
}

// Builds the null-terminated array that execve() expects. The pointers lead into the strings
// themselves, so `strings` must outlive the result unchanged.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child between fork and exec, where only async-signal-safe calls may be made.
[[noreturn]] void execChild(const char* program, char* const argv[], char* const envp[],
                            const ChildOptions& options, int outFd, int errFd) {
  if (options.closeStdin) ::close(STDIN_FILENO);
  if (outFd >= 0) {
    ::dup2(outFd, STDOUT_FILENO);
  } else {
    ::close(STDOUT_FILENO);
  }
  ::dup2(errFd, STDERR_FILENO);
  // An ignored signal stays ignored across exec, so the new program starts with this setting.
  if (options.ignoreSigpipe) ::signal(SIGPIPE, SIG_IGN);
  ::execve(program, argv, envp);
  ::_exit(127);
}

}  // namespace

Child::Child(const std::string& program, const ChildOptions& options) {
  // Arguments and environment are assembled before fork() because allocating memory is not
  // async-signal-safe in the child.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings = options.env;
  const std::vector<char*> argv = pointersTo(argStrings);
  const std::vector<char*> envp = pointersTo(envStrings);

  int errPipe[2];
  makePipe(errPipe);
  int outPipe[2] = {-1, -1};
  int childOut = -1;
  switch (options.out) {
    case ChildOptions::Output::captured:
      makePipe(outPipe);
      childOut = outPipe[1];
      break;
    case ChildOptions::Output::noReader:
      makePipe(outPipe);
      ::close(outPipe[0]);
      // Marks the end as gone, so that neither wait() nor the destructor uses a number that may
      // since belong to another file.
      outPipe[0] = -1;
      childOut = outPipe[1];
      break;
    case ChildOptions::Output::fullDevice:
      childOut = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (childOut < 0) throwErrno("open /dev/full");
      // Kept as a writing end so that the close after fork() covers it; outPipe[0] stays -1, so
      // nothing is captured.
      outPipe[1] = childOut;
      break;
    case ChildOptions::Output::closed:
      break;
  }

  pid_ = ::fork();
  if (pid_ < 0) throwErrno("fork");
  if (pid_ == 0)
    execChild(program.c_str(), argv.data(), envp.data(), options, childOut, errPipe[1]);
  ::close(errPipe[1]);
  // read() reports end of file only when all writing ends are closed, so wait() would run to its
  // limit if the parent kept its own.
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  errFd_ = errPipe[0];
  outFd_ = outPipe[0];
}

Child::~Child() {
  // wait() resets pid_ after reaping, which keeps this from killing an unrelated process that got
  // the same number.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (const int fd : {outFd_, errFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Child::signal(int signalNumber) const { ::kill(pid_, signalNumber); }

ChildOutcome Child::wait(std::chrono::milliseconds limit) {
  ChildOutcome outcome;
  const auto end = std::chrono::steady_clock::now() + limit;
  struct Stream {
    // A reference to the member, so closing a stream in wait() also keeps the destructor from
    // closing it again.
    int& fd;
    std::string& text;
  };
  Stream streams[] = {{outFd_, outcome.out}, {errFd_, outcome.err}};
  for (;;) {
    // Both streams are watched at once: draining one first could hang when the child blocks on the
    // other's full pipe.
    std::vector<pollfd> open;
    for (const Stream& s : streams) {
      if (s.fd >= 0) open.push_back({.fd = s.fd, .events = POLLIN, .revents = 0});
    }
    if (open.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      // What was read so far stays in the outcome.
      break;
    }
    // After an interruption the probes below still run, and the next round computes the remaining
    // time afresh.
    if (::poll(open.data(), open.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
      throwErrno("poll");
    }
    for (Stream& s : streams) {
      if (s.fd < 0) continue;
      char buffer[4096];
      pollfd probe{.fd = s.fd, .events = POLLIN, .revents = 0};
      // One ready stream wakes the poll above for both, so this check keeps read() from blocking
      // on the quiet one.
      if (::poll(&probe, 1, 0) <= 0) continue;
      const ssize_t got = ::read(s.fd, buffer, sizeof buffer);
      if (got > 0) {
        s.text.append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(s.fd);
        s.fd = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // An exit with 3 gives exitCode 3 and termSignal 0; a kill by SIGKILL leaves exitCode at -1 and
  // sets termSignal to 9.
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.termSignal = WTERMSIG(status);
  return outcome;
}

}  // namespace testsupport
