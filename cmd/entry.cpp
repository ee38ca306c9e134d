// The process entry point, kept apart from run() so that tests can link the program.
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/main.h"
#include "lib/base/cancel.h"
#include "lib/base/output.h"
#include "lib/base/process.h"
#include "lib/base/stdio.h"
#include "lib/base/terminal.h"

int main(int argc, char** argv) {
  // First of all, before anything opens a descriptor that could take their numbers.
  base::reserveStandardStreams();
  // Our own buffers rather than std::cout and std::cerr: run() has to learn why the
  // output could not be written, and a message line has to leave in one write so that
  // lines of processes running side by side do not interleave.
  base::OutputBuffer outBuffer(
      [](std::string_view bytes) { return base::writeStandard(base::StdStream::output, bytes); },
      base::OutputBuffer::Flush::whenFull);
  base::OutputBuffer errBuffer(
      [](std::string_view bytes) { return base::writeStandard(base::StdStream::error, bytes); },
      base::OutputBuffer::Flush::eachLine);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);

  const std::vector<std::string> args = base::commandLineArguments(argc, argv);
  const auto env = base::Environment::fromProcess();
  base::CancelSource interruption;
  const brindlecove::Context ctx{
      .env = env,
      .in = &std::cin,
      .inputIsTerminal = base::isTerminal(base::StdStream::input),
      .errorIsTerminal = base::isTerminal(base::StdStream::error),
      .interruption = &interruption,
  };
  const int code = brindlecove::run(ctx, args, out, err);
  err.flush();
  return code;
}
