/*
 * Splits the process's UTF-16 command line into words and returns them as UTF-8, leaving argc and
 * argv unused.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "lib/os/process.h"
#include "lib/os/windows_text.h"

namespace os {

std::vector<std::string> commandLineArguments(int, char**) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (words == nullptr) return args;
  // Word 0 is the program's name.
  for (int i = 1; i < count; ++i) args.push_back(fromWide(words[i]));
  ::LocalFree(words);
  return args;
}

}  // namespace os
