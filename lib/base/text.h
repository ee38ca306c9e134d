// Unicode-aware text helpers: white space and trimming, quoting for messages, and
// the case folding used to match names without regard to case. Invalid UTF-8 is
// never an error here; each function says what it does with a byte that starts no
// valid sequence.
#pragma once

#include <string>
#include <string_view>

namespace base {

// True for characters with the Unicode White_Space property (space, tab, line feed,
// vertical tab, form feed, carriage return, U+0085, U+00A0, U+3000, ...).
bool isSpace(char32_t rune);

// True for graphic characters: general categories L, M, N, P and S, and U+0020, the
// only space among them.
bool isPrint(char32_t rune);

// `text` without its leading and trailing white space. Invalid bytes are not space.
std::string_view trimSpace(std::string_view text);

// `text` in double quotes for a message: \" and \\; \a \b \f \n \r \t \v; other
// characters below U+0020, U+007F and each invalid byte as \xNN; printable
// characters as they are; every other character as \uNNNN or \UNNNNNNNN. Hex digits
// are lower case.
std::string quote(std::string_view text);

// `name` with the case of its letters folded away, so that two names compare equal
// when they differ only in case: ASCII letters become upper case and every other
// character r becomes upper(lower(r)) by the simple case mappings (the Kelvin sign
// U+212A folds to "K"). Invalid bytes become U+FFFD.
std::string foldName(std::string_view name);

}  // namespace base
