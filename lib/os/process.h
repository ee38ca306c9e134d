// What main() gets from the operating system, in the program's terms.
#pragma once

#include <string>
#include <vector>

namespace os {

// The arguments after the program's name, as UTF-8. POSIX systems hand them over as
// bytes in argv; Windows keeps the command line in UTF-16, and converts it for argv
// through the console's code page, which loses characters, so it is read from there
// (an unpaired surrogate becomes U+FFFD).
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace os
