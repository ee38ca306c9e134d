/*
 * Checks the JSON reader from outside, through parse and parseInPlace, and then the handling of
 * the trees it yields: writing, copying, comparing and destroying them. Most tests run a table of
 * inputs through one loop and print the input or a name on a mismatch, so a new case is usually
 * just a new row. Failures are compared by their whole message, which makes the wording and the
 * byte named in it part of the contract. For parseInPlace there is no table of expected values:
 * parse on the same text supplies them.
 */
#include "lib/json/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json_test_util.h"

namespace json {
namespace {

// Spelled out here instead of using kEndOfInput from the reader, so that a change of the reader's
// wording makes these tests fail.
const std::string kEnd = "unexpected end of JSON input";

// Returns a marker when the text is accepted, so a wrongly accepted input shows up as an ordinary
// mismatch and error() is not called on a result that holds a value.
std::string parseError(std::string_view text, const ReadOptions& options = {}) {
  auto v = parse(text, options);
  return v ? "<no error>" : v.error().message();
}

// Builds from the innermost array outwards in a loop, moving the tree into each new wrapper so
// that no step copies it. The loop starts at 1 because the first empty array is already one level:
// depth 3 gives [[[]]], and depth 0 gives [] just as depth 1 does.
Value nestedArrays(std::size_t depth) {
  Value v = Array{};
  for (std::size_t i = 1; i < depth; ++i) {
    Array outer;
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// ---------------------------------------------------------------- reading

struct ReadCase {
  std::string_view name;
  std::string input;
  Value want;
};

TEST(Parse, ReadsValues) {
  const std::string fffd(kFffd);
  const ReadCase cases[] = {
      {"literals with white space", " \t\n\rtrue \r\n\t", true},
      {"false", "false", false},
      {"null", "null", nullptr},
      {"simple escapes", R"("q\" b\\ s\/ \b\f\n\r\t")", "q\" b\\ s/ \b\f\n\r\t"},
      {"unicode escape", R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {"escaped NUL", R"("a\u0000b")", std::string("a\0b", 3)},
      {"surrogate pair joined", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"("\ud83d")", fffd},
      {"lone low surrogate", R"("\ude00x")", fffd + "x"},
      {"high surrogate then text", R"("\ud83dx")", fffd + "x"},
      {"high surrogate then non-surrogate escape", R"("\ud83d\u0041")", fffd + "A"},
      {"two highs then a low", R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {"low then high", R"("\ude00\ud83d")", fffd + fffd},
      {"invalid byte",
       "\"a\xFF"
       "b\"",
       "a" + fffd + "b"},
      {"truncated sequence, one U+FFFD per byte", "\"\xE2\x82\"", fffd + fffd},
      {"overlong encoding", "\"\xC0\xAF\"", fffd + fffd},
      {"encoded surrogate", "\"\xED\xA0\x80\"", fffd + fffd + fffd},
      {"valid multi-byte and DEL kept", "\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"",
       "\xC3\xA9\xF0\x9F\x98\x80\x7F"},
      {"array", R"([1, "a", [], {}, [null]])", Array{1, "a", Array{}, Object{}, Array{nullptr}}},
      {"object", R"({"a": {"b": [true]}, "": 0})",
       Object{{"a", Object{{"b", Array{true}}}}, {"", 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseOk(c.input), c.want) << c.name;
  }
}

TEST(Parse, RepeatedKeysKeepDocumentOrderAndLastWins) {
  const Value v = parseOk(R"({"a":1,"b":2,"a":3})");
  const Object& o = v.asObject();
  ASSERT_EQ(o.members().size(), 3u);
  EXPECT_EQ(o.members()[0].first, "a");
  EXPECT_EQ(o.members()[1].first, "b");
  EXPECT_EQ(o.members()[2].first, "a");
  // find answers with the last of the repeated members, while members() above still shows both.
  EXPECT_EQ(o.find("a")->asNumber(), 3);
  // The writer emits a repeated key once, at the place of its first occurrence but with its last
  // value.
  EXPECT_EQ(write(v), R"({"a":3,"b":2})");

  const Value copy = v;  // a copy keeps every member, in order
  // Compares the member lists themselves, since find and write would not reveal a lost first "a".
  EXPECT_TRUE(std::ranges::equal(copy.asObject().members(), o.members()));
}

// The string scanner skips ordinary bytes several at a time; a byte that needs a look
// must stop it wherever it falls.
TEST(Parse, SpecialBytesFoundAtEveryOffset) {
  const std::string fffd(kFffd);
  // The opening quote shifts the byte under test to positions 1 to 20 of the text, and the 11
  // letters after it leave ordinary bytes to resume on.
  for (std::size_t offset = 0; offset < 20; ++offset) {
    const std::string before(offset, 'a');
    const std::string after(11, 'z');
    const auto quoted = [&](std::string_view middle) {
      return "\"" + before + std::string(middle) + after + "\"";
    };
    EXPECT_EQ(parseOk(quoted("")), Value(before + after)) << offset;
    // A backslash and an n in the JSON text, not a raw newline, which would be an error.
    EXPECT_EQ(parseOk(quoted("\\n")), Value(before + "\n" + after)) << offset;
    EXPECT_EQ(parseOk(quoted("\xC3\xA9")), Value(before + "\xC3\xA9" + after)) << offset;
    EXPECT_EQ(parseOk(quoted("\xFF")), Value(before + fffd + after)) << offset;
    // The space is the lowest byte allowed unescaped and 0x7F the highest ASCII one; both must
    // pass through unchanged.
    EXPECT_EQ(parseOk(quoted("\x7F~ ")), Value(before + "\x7F~ " + after)) << offset;
    // 0x1F is the last control byte, right below the space, so an off-by-one in the scanner's
    // lower bound shows here.
    EXPECT_EQ(parseError(quoted("\x1F")), "invalid character '\\x1f' in string literal") << offset;
    // Here the closing quote is the byte that moves. The x behind it proves that the string ended
    // exactly there.
    EXPECT_EQ(parseError("\"" + before + "\"x"), "invalid character 'x' after top-level value")
        << offset;
  }
}

struct NumberCase {
  // The number's value decides wantInt, not its spelling: 1E+2 has an integer value, while 1e21 is
  // whole but beyond int64 and so expects nullopt.
  std::string_view input;
  double want;
  std::optional<std::int64_t> wantInt;
};

// The rows cover both integer paths: 123456789012345678 has 18 digits, the most that convertNumber
// adds up itself, and the int64 minimum has 19 and goes through from_chars. For 0.00001e-320 the
// leading exponent is -320 - 4 = -324, not positive, so an out-of-range answer counts as underflow
// and gives zero.
TEST(Parse, Numbers) {
  // About 4.94e-324. Half of it is about 2.47e-324, which is why 3e-324 rounds up to it and 2e-324
  // down to zero.
  constexpr double kMin = std::numeric_limits<double>::denorm_min();
  const NumberCase cases[] = {
      {"10", 10, 10},
      {"0.10", 0.1, std::nullopt},
      {"1.0", 1, 1},  // whole, so it has an integer value too
      {"1E+2", 100, 100},
      {"-1.5e-3", -1.5e-3, std::nullopt},
      {"1e21", 1e21, std::nullopt},
      {"1e-400", 0, 0},
      {"0.00001e-320", 0, 0},
      {"2e-324", 0, 0},  // below half the smallest subnormal
      {"5e-324", kMin, std::nullopt},
      {"3e-324", kMin, std::nullopt},
      {"1e-310", 1e-310, std::nullopt},
      {"0e999999999999", 0, 0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max(), std::nullopt},
      // 20 digits: beyond int64 and beyond a double's precision.
      {"12345678901234567890", 12345678901234567890.0, std::nullopt},
      // Fits int64 exactly but not a double.
      {"9007199254740993", 9007199254740992.0, 9007199254740993},
      {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {"123456789012345678", 123456789012345678.0, 123456789012345678},
  };
  for (const auto& c : cases) {
    const Value v = parseOk(c.input);
    ASSERT_TRUE(v.isNumber()) << c.input;
    // Compared exactly, not within a tolerance, because the conversion has to round correctly.
    EXPECT_EQ(v.asNumber(), c.want) << c.input;
    EXPECT_EQ(v.asInt64(), c.wantInt) << c.input;
  }
}

// The texts reach a negative zero in different ways: -0 by negating the double in the integer
// path, since an integer has no negative zero, -1e-400 through the underflow branch, and the
// others through fast_float.
TEST(Parse, SignOfZeroIsKept) {
  for (std::string_view text : {"-0", "-0.0", "-1e-400", "-0e5"}) {
    const Value v = parseOk(text);
    EXPECT_EQ(v.asNumber(), 0) << text;
    // -0.0 == 0 holds, so the comparison above cannot tell the two zeros apart.
    EXPECT_TRUE(std::signbit(v.asNumber())) << text;
    EXPECT_EQ(v.asInt64(), 0) << text;
  }
  EXPECT_FALSE(std::signbit(parseOk("1e-400").asNumber()));
}

struct ErrorCase {
  std::string input;
  std::string want;
};

// Some messages come from a later step than one might expect. In 01 the number ends after the 0,
// so the 1 is reported as following the top-level value. The 400 nines have a leading exponent of
// 400, hence an overflow, and the message shows the first 40 digits and "...".
TEST(Parse, Errors) {
  const ErrorCase cases[] = {
      // Empty, blank and every kind of truncation read the same.
      {"", kEnd},
      {" \t\r\n", kEnd},
      {"[", kEnd},
      {"[1,", kEnd},
      {"{", kEnd},
      {R"({"a")", kEnd},
      {R"({"a":)", kEnd},
      {R"({"a":1)", kEnd},
      {R"("abc)", kEnd},
      {R"("\)", kEnd},
      {R"("\u12)", kEnd},
      {R"("\ud83d\u)", kEnd},
      {"tru", kEnd},
      {"-", kEnd},
      {"1.", kEnd},
      {"1e", kEnd},
      {"1e+", kEnd},
      // Something other than white space around the value.
      {"\xEF\xBB\xBF{}", "invalid character '\\xef' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"\"a\"\"b\"", "invalid character '\"' after top-level value"},
      {"null\v", "invalid character '\\x0b' after top-level value"},
      // Numbers outside the grammar.
      {"01", "invalid character '1' after top-level value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"-Infinity", "invalid character 'I' in numeric literal"},
      {"-.5", "invalid character '.' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"1e400", "number 1e400 is out of range"},
      {"-1e400", "number -1e400 is out of range"},
      {"[0.5, 1000e306]", "number 1000e306 is out of range"},
      {std::string(400, '9'), "number " + std::string(40, '9') + "... is out of range"},
      // Bad literals.
      {"TRUE", "invalid character 'T' looking for beginning of value"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"x", "invalid character 'x' looking for beginning of value"},
      // Strings.
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\x01\"", "invalid character '\\x01' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\U0041")", "invalid character 'U' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"("\ud83d\uzzzz")", "invalid character 'z' in \\u hexadecimal character escape"},
      // Structure.
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[,1]", "invalid character ',' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"[}", "invalid character '}' looking for beginning of value"},
      {R"({"a":1])", "invalid character ']' after object key:value pair"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseError(c.input), c.want) << "input: " << c.input;
  }
}

TEST(Parse, DepthLimit) {
  const auto arrays = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The default limit is inclusive: 10000 open containers pass and one more fails.
  EXPECT_TRUE(parse(arrays(10000)).has_value());
  EXPECT_EQ(parseError(arrays(10001)), "exceeded max depth");
  EXPECT_EQ(parseError(arrays(100000)), "exceeded max depth");
  // Without closing brackets the text is also truncated, so this shows that the limit is reported
  // on opening a container, before the end of input is reached.
  EXPECT_EQ(parseError(std::string(100000, '[')), "exceeded max depth");

  std::string objects;
  for (int i = 0; i < 10001; ++i) objects += R"({"a":)";
  EXPECT_EQ(parseError(objects), "exceeded max depth");

  const ReadOptions two{.maxDepth = 2};
  // Two containers deep; the number inside does not count as a level.
  EXPECT_TRUE(parse("[{\"a\":1}]", two).has_value());
  EXPECT_EQ(parseError("[[[1]]]", two), "exceeded max depth");
  EXPECT_EQ(parseError("[[[]]]", two), "exceeded max depth");  // empty ones count too
}

TEST(Parse, DeepestValueCanBeWrittenCopiedComparedAndDestroyed) {
  std::string text;
  // Each round opens an object and an array, so 4999 rounds make 9998 levels, and the innermost
  // object brings the tree just under the default limit.
  for (int i = 0; i < 4999; ++i) text += R"({"a":[)";
  text += R"("x",-0,{"b":1,"b":2})";
  for (int i = 0; i < 4999; ++i) text += "]}";
  {
    const Value v = parseOk(text);  // 9999 levels with the innermost object
    std::string want = text;
    // 13 is the length of {"b":1,"b":2}. The text is otherwise in the writer's compact form
    // already, -0 included, so the repeated key is the one difference expected.
    want.replace(want.find(R"({"b":1,"b":2})"), 13, R"({"b":2})");
    EXPECT_TRUE(write(v) == want);  // (EXPECT_EQ would print megabytes on failure)
    EXPECT_GT(indented(v).size(), want.size());
    // Readers of a tool result copy and compare the values they were given.
    Value copy = v;
    EXPECT_TRUE(copy == v);
    EXPECT_TRUE(write(copy) == want);
    copy = v;  // copy assignment replaces one deep tree by another
    EXPECT_TRUE(copy == v);
  }
  // Far deeper than the reader allows, built by hand: still no recursion.
  {
    const Value v = nestedArrays(1'000'000);
    // Two brackets for each level and nothing else.
    EXPECT_EQ(write(v).size(), 2'000'000u);
    const Value copy = v;
    EXPECT_TRUE(copy == v);
    // The two trees differ only at the very bottom, so the comparison has to go all the way down
    // to see it.
    EXPECT_FALSE(copy == nestedArrays(999'999));
  }
  {
    // The same depth with objects, whose members are stored differently from array elements.
    Value v = Object{};
    for (int i = 0; i < 1'000'000; ++i) {
      Object wrapper;
      wrapper.append("k", std::move(v));
      v = std::move(wrapper);
    }
    Value replaced = std::move(v);
    replaced = nullptr;  // assignment destroys the old tree too
    EXPECT_TRUE(replaced.isNull());
  }
}

// parseInPlace decodes a string that makes up more than half of the text into the
// text's own memory; the value and the errors must be those of parse().
TEST(Parse, InPlaceReadsAsParseDoes) {
  const std::string plain(5000, 'p');
  const std::string invalid(5000, '\xFF');  // each byte grows to three when replaced
  // More than the few megabytes after which the text already read is given back.
  std::string manyStrings = "[";
  const std::string row(40, 'r');
  // Each element takes 47 bytes, about 4.7 MB in all, and its escape makes the decoder append in
  // pieces.
  for (int i = 0; i < 100000; ++i) manyStrings += "\"s\\n" + std::to_string(i % 10) + row + "\",";
  manyStrings += "\"" + plain + "\"]";
  const std::vector<std::string> texts = {
      manyStrings,
      "\"" + plain + "\"",
      "{\"content\":[{\"type\":\"text\",\"text\":\"" + plain +
          "\\n\\\"\\u00e9\\ud83d\\ude00\\ud800x\\t\"}],\"isError\":false}",
      "{\"" + plain + "\":[1,2,{\"k\":\"v\"}]}",
      "[\"" + invalid + "\",\"after\"]",
      "[\"ab\\u0041" + invalid + plain + "\",null]",
      "[\"short\",\"" + plain + "\"]",
      "[\"" + plain + "\",\"" + plain + "\"]",
      // errors: in the string, after it, and a string that never ends
      "[\"" + plain + "\\x\"]",
      "[\"" + plain + "\", tru]",
      "[\"" + plain + "\"",
      "[\"" + plain,
      "[\"" + plain + "\x01\"]",
  };
  for (const std::string& text : texts) {
    // Shows just both ends, as one text is megabytes long. Every text must have at least 20
    // characters, or the second substr throws.
    SCOPED_TRACE(text.substr(0, 60) + "..." + text.substr(text.size() - 20));
    auto expected = parse(text);
    // Gets a copy of its own, because parsing in place overwrites the text.
    auto got = parseInPlace(std::string(text));
    // Has to stop the test on a mismatch: the branches below read the value or the error of both
    // results, judging by expected alone.
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (expected) {
      EXPECT_TRUE(*got == *expected);
    } else {
      EXPECT_EQ(got.error().message(), expected.error().message());
    }
  }
}

}  // namespace
}  // namespace json
