// Helpers shared by the tests of lib/json.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "lib/json/json.h"

namespace json {

// U+FFFD as UTF-8, what an invalid byte of a string reads as.
inline constexpr std::string_view kFffd = "\xEF\xBF\xBD";

inline Value parseOk(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << "input: " << text.substr(0, 200)
                             << "\nerror: " << v.error().message();
  return v ? std::move(*v) : Value();
}

inline std::string indented(const Value& v) {
  return write(v, {.indent = true, .escapeHtml = true});
}

}  // namespace json
