#include "lib/base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/base/utf8.h"

namespace base {
namespace {

struct QuoteCase {
  std::string_view input;
  std::string_view want;
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, Quotes) { EXPECT_EQ(quote(GetParam().input), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    testing::Values(
        QuoteCase{"", R"("")"}, QuoteCase{"plain text", R"("plain text")"},
        QuoteCase{R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        QuoteCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        QuoteCase{std::string_view("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
        // Each byte of a broken sequence is escaped on its own.
        QuoteCase{"a\xff"
                  "b",
                  R"("a\xffb")"},
        QuoteCase{"\xe2\x82", R"("\xe2\x82")"}, QuoteCase{"\xc0\xaf", R"("\xc0\xaf")"},
        QuoteCase{"\xed\xa0\x80", R"("\xed\xa0\x80")"},
        // Printable non-ASCII stays as it is, the replacement character included.
        QuoteCase{"café — 中 😀 \xef\xbf\xbd", "\"café — 中 😀 \xef\xbf\xbd\""},
        // U+0020 is the only space kept; other spaces, format characters, private
        // use and unassigned code points are escaped.
        QuoteCase{"\u0085\u00a0\u2028\u200b\ufeff", R"("\u0085\u00a0\u2028\u200b\ufeff")"},
        QuoteCase{"\u0378", R"("\u0378")"}, QuoteCase{"\U000E0001", R"("\U000e0001")"},
        QuoteCase{"\U000F0000", R"("\U000f0000")"}));

TEST(IsSpaceTest, FollowsTheWhiteSpaceProperty) {
  for (char32_t rune : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                        U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u3000'}) {
    EXPECT_TRUE(isSpace(rune)) << std::hex << static_cast<unsigned>(rune);
  }
  for (char32_t rune : {U'\0', U'a', U'\x1c', U'\u180e', U'\u200b', U'\ufeff', kReplacementChar}) {
    EXPECT_FALSE(isSpace(rune)) << std::hex << static_cast<unsigned>(rune);
  }
}

struct TrimCase {
  std::string_view input;
  std::string_view want;
};

class TrimSpaceTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimSpaceTest, Trims) { EXPECT_EQ(trimSpace(GetParam().input), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, TrimSpaceTest,
                         testing::Values(TrimCase{"", ""}, TrimCase{" \t\n\v\f\r", ""},
                                         TrimCase{"  a  b  ", "a  b"},
                                         TrimCase{"\u00a0tok\u3000", "tok"},
                                         TrimCase{"\u0085tok\u0085\n", "tok"},
                                         // Zero width space is not White_Space.
                                         TrimCase{"\u200btok\u200b", "\u200btok\u200b"},
                                         // Invalid bytes are kept, even next to space.
                                         TrimCase{" \xff tok \xc2 ", "\xff tok \xc2"}));

// The end is trimmed walking backwards; it must agree with a forward decoding about
// where runes begin and which bytes are invalid.
INSTANTIATE_TEST_SUITE_P(BytesAtTheEnd, TrimSpaceTest,
                         testing::Values(TrimCase{"tok\x80", "tok\x80"},
                                         TrimCase{"tok\xe3\x80", "tok\xe3\x80"},
                                         TrimCase{"tok\xe3 ", "tok\xe3"},
                                         TrimCase{"tok\u2028\u2029", "tok"},
                                         TrimCase{"\x80\x80\x80\x80\u3000", "\x80\x80\x80\x80"},
                                         TrimCase{"\xf0\x80\x80\x80 ", "\xf0\x80\x80\x80"}));

TEST(FoldNameTest, MatchesNamesRegardlessOfCase) {
  const struct {
    std::string_view name;
    std::string_view want;
  } cases[] = {
      {"token", "TOKEN"},
      {"ToKeN_1", "TOKEN_1"},
      {"to\u212Aen", "TOKEN"},                       // Kelvin sign: lower is k, upper of that is K
      {"\u0130", "I"},                               // capital I with dot above: lower is i
      {"\u017F", "S"},                               // long s: upper is S
      {"\u0100\u0101", "\u0100\u0100"},              // pairs that alternate upper, lower
      {"\u03C2\u03C3\u03A3", "\u03A3\u03A3\u03A3"},  // final sigma
      {"stra\u00DFe", "STRA\u00DFE"},                // sharp s has no simple upper case
      {"caf\u00E9", "CAF\u00C9"},
      {"\U00010428", "\U00010400"},  // Deseret, outside the BMP
      {"a\xff", "A\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(foldName(c.name), c.want) << quote(c.name);
}

TEST(DecodeRuneTest, RejectsMalformedSequencesOneByteAtATime) {
  const struct {
    std::string_view text;
    char32_t rune;
    std::size_t width;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xc3\xa9", U'\u00e9', 2, true},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4, true},
      {"\xc0\x80", kReplacementChar, 1, false},          // overlong NUL
      {"\xe0\x80\xaf", kReplacementChar, 1, false},      // overlong slash
      {"\xed\xa0\x80", kReplacementChar, 1, false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", kReplacementChar, 1, false},  // above U+10FFFF
      {"\xe2\x82", kReplacementChar, 1, false},          // truncated
      {"\x80", kReplacementChar, 1, false},              // lone continuation
  };
  for (const auto& c : cases) {
    const DecodedRune d = decodeRune(c.text, 0);
    EXPECT_EQ(d.rune, c.rune) << quote(c.text);
    EXPECT_EQ(d.width, c.width) << quote(c.text);
    EXPECT_EQ(d.valid, c.valid) << quote(c.text);
  }
}

TEST(IncompleteUtf8TailTest, KeepsOnlyWhatTheNextBytesCanComplete) {
  const struct {
    std::string_view text;
    std::size_t tail;
  } cases[] = {
      {"", 0},
      {"caf\xc3\xa9", 0},       // whole
      {"caf\xc3", 1},           // é cut after its lead
      {"\xe2\x80", 2},          // — cut before its last byte
      {"a\xf0\x9f\x98", 3},     // 😀 cut before its last byte
      {"\xf0\x9f\x98\x80", 0},  // 😀 whole
      {"\x80\x80\x80", 0},      // continuation bytes with no lead: nothing to wait for
      {"\xc0", 0},              // never valid: shown now, not held back
      {"\xf5\x80", 0},          // beyond U+10FFFF
      {"\xe2\x80\x94\xe6", 1},  // a whole — then the lead of 漢
  };
  for (const auto& c : cases) EXPECT_EQ(incompleteUtf8Tail(c.text), c.tail) << quote(c.text);
}

TEST(ToValidUtf8Test, ReplacesEachInvalidByte) {
  EXPECT_EQ(toValidUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(toValidUtf8("a\xe2\x82z"), "a\xef\xbf\xbd\xef\xbf\xbdz");
  EXPECT_EQ(toValidUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Utf16Test, ConvertsBothWaysAndRepairsBrokenInput) {
  const std::string mixed = "caf\xC3\xA9 \xE2\x80\x94 \xE6\xBC\xA2 \xF0\x9F\x98\x80";
  const std::u16string wide = u"caf\u00E9 \u2014 \u6F22 \U0001F600";
  EXPECT_EQ(utf16ToUtf8(wide), mixed);
  EXPECT_EQ(utf8ToUtf16(mixed), wide);

  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(utf16ToUtf8(u"a\xD800z"), "a" + replacement + "z");              // lone high
  EXPECT_EQ(utf16ToUtf8(u"\xDC00\xD800"), replacement + replacement);        // reversed pair
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD83D))), replacement);  // high at the end
  EXPECT_EQ(utf8ToUtf16("a\xFF\xC3"), u"a\uFFFD\uFFFD");
}

}  // namespace
}  // namespace base
