// Shell completion scripts for the program's command words, their flags and the values
// the flag descriptions list. `help <TAB>` completes command words, `login <TAB>`
// offers "-" (read the token from standard input).
#pragma once

#include <string>

namespace docgen {

std::string bashCompletion();
std::string zshCompletion();
std::string fishCompletion();
std::string powershellCompletion();

}  // namespace docgen
