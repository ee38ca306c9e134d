// What the fuzz targets share: a check that stops the run with a message libFuzzer
// keeps next to the crashing input, and a reader of UTF-8 validity for the checks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "lib/base/utf8.h"

namespace fuzzcheck {

// Aborts, so that libFuzzer saves the input; a property that fails is a finding just
// like a crash.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

inline bool isValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const base::DecodedRune r = base::decodeRune(text, pos);
    if (!r.valid) return false;
    pos += r.width;
  }
  return true;
}

}  // namespace fuzzcheck

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzzcheck::fail(#condition, __FILE__, __LINE__))
