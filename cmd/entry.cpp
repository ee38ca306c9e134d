// The process entry point, kept apart from run() so that tests can link the program.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/main.h"
#include "lib/base/terminal.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto env = base::Environment::fromProcess();
  const brindlecove::Context ctx{
      .env = env,
      .in = &std::cin,
      .inputIsTerminal = base::isTerminal(base::StdStream::input),
      .errorIsTerminal = base::isTerminal(base::StdStream::error),
  };
  const int code = brindlecove::run(ctx, args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
