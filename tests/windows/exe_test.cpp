// brindlecove.exe started the way Windows starts programs: a UTF-16 command line in,
// standard output and error through pipes out. What only shows there: the arguments
// decoded from the command line, and the bytes that reach a pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "lib/os/windows_text.h"
#include "tests/cmd/program_test_util.h"

namespace brindlecove {
namespace {

std::string readAll(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

// Runs the executable with `arguments` appended to its command line as they are.
Outcome runExe(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  EXPECT_TRUE(::CreatePipe(&outRead, &outWrite, &inherit, 0));
  EXPECT_TRUE(::CreatePipe(&errRead, &errWrite, &inherit, 0));
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring commandLine = L"\"" + os::toWide(BRINDLECOVE_EXE) + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  Outcome outcome;
  if (started) {
    std::thread errReader([&] { outcome.err = readAll(errRead); });
    outcome.out = readAll(outRead);
    errReader.join();
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    outcome.code = static_cast<int>(code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  EXPECT_TRUE(started) << "CreateProcessW failed: " << ::GetLastError();
  return outcome;
}

TEST(ExeTest, HelpReachesAPipeByteForByte) {
  const Outcome help = runExe(L"help");
  EXPECT_EQ(help.out, readGolden("help.txt"));  // no "\r" before any "\n"
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.code, 0);

  const Outcome version = runExe(L"version");
  EXPECT_EQ(version.out, "brindlecove " BRINDLECOVE_VERSION "\n");
}

// A usage error shows the words it did not expect exactly as the program received them.
TEST(ExeTest, ArgumentsArriveAsUtf8) {
  const struct {
    std::wstring argument;
    std::string received;
  } cases[] = {
      {L"\"caf\u00e9 \u2014 \u6f22\"", "caf\xc3\xa9 \xe2\x80\x94 \xe6\xbc\xa2"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::wstring(L"a") + wchar_t(0xD800) + L"b",
       "a\xef\xbf\xbd"
       "b"},  // unpaired surrogate
      {L"\"two words\"", "two words"},
  };
  for (const auto& c : cases) {
    const Outcome got = runExe(L"about " + c.argument);
    EXPECT_EQ(got.err, "about: unexpected positional arguments: " + c.received +
                           "\nusage: brindlecove about\n");
    EXPECT_EQ(got.code, 2);
  }
}

}  // namespace
}  // namespace brindlecove
