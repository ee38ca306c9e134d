/*
 * Copies the argument bytes out of argv unconverted.
 */
#include "lib/os/process.h"

namespace os {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // With argc 0, skipping a name would start the range past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace os
