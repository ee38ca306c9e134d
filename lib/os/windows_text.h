// Strings across the Windows API boundary: the program works in UTF-8, Windows in
// UTF-16 (wchar_t is 16 bits there).
#pragma once

#include <string>
#include <string_view>

#include "lib/base/utf8.h"

namespace os {

inline std::wstring toWide(std::string_view text) {
  const std::u16string wide = base::utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string fromWide(std::wstring_view text) {
  return base::utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

}  // namespace os
