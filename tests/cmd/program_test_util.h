// Helpers shared by the tests that run the program's units with argument vectors.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecove {

// The verdict that ends the message of every failure once the program has tried to reach
// the service: tools/call never left, or it left and the tool may have run.
inline constexpr std::string_view kNotSent = "The tool call was not sent, so the tool did not run.";
inline constexpr std::string_view kMayHaveRun =
    "The service may have run the tool: check the result before running the command again.";

// What one run wrote to each stream, and its exit code.
struct Outcome {
  std::string out;
  std::string err;
  int code = -1;
};

// The exact bytes of tests/golden/<name>.
inline std::string readGolden(const std::string& name) {
  // Appended rather than joined with +: GCC 12 at -O1 sees the moved temporary of
  // `std::string(...) + "/"` as read past its end (-Warray-bounds, a false alarm).
  std::string path = GOLDEN_DIR;
  path += '/';
  path += name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing golden file " << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An argument vector as a failure message shows it, each argument cut to 40 bytes.
inline std::string describeArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a.substr(0, 40) + "]";
  return out;
}

}  // namespace brindlecove
