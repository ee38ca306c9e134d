// The process entry point, kept apart from run() so that tests can link the program.
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/main.h"
#include "lib/base/output.h"
#include "lib/os/cancel.h"
#include "lib/os/process.h"
#include "lib/os/stdio.h"
#include "lib/os/terminal.h"

int main(int argc, char** argv) {
  // First of all, before anything opens a descriptor that could take their numbers.
  os::reserveStandardStreams();
  // Our own buffers rather than std::cout and std::cerr: run() has to learn why the
  // output could not be written, and a message line has to leave in one write so that
  // lines of processes running side by side do not interleave.
  base::OutputBuffer outBuffer(
      [](std::string_view bytes) { return os::writeStandard(os::StdStream::output, bytes); },
      base::OutputBuffer::Flush::whenFull);
  base::OutputBuffer errBuffer(
      [](std::string_view bytes) { return os::writeStandard(os::StdStream::error, bytes); },
      base::OutputBuffer::Flush::eachLine);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);

  const std::vector<std::string> args = os::commandLineArguments(argc, argv);
  const auto env = os::Environment::fromProcess();
  os::CancelSource interruption;
  const brindlecove::Context ctx{
      .env = env,
      .in = &std::cin,
      .inputIsTerminal = os::isTerminal(os::StdStream::input),
      .errorIsTerminal = os::isTerminal(os::StdStream::error),
      .interruption = &interruption,
  };
  const int code = brindlecove::run(ctx, args, out, err);
  err.flush();
  return code;
}
