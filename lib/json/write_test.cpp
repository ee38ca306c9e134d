/*
 * Pins down the exact text the JSON writers produce, since callers may depend on every byte. The
 * tests feed single doubles and strings to appendNumber and appendString, then whole values to
 * write(), and lastly drive a Writer by hand. Where a document is easier to state as text it is
 * parsed first, so those tests rely on the reader as well. Expected outputs are literals, except
 * that random doubles are read back and the hand-driven envelope is compared with write().
 */
#include "lib/json/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json_test_util.h"

namespace json {
namespace {

// ---------------------------------------------------------------- writing

TEST(Write, Numbers) {
  // The neighbours of 1e-6 and 1e21 fix where plain notation gives way to an exponent. For
  // 123456789012345678901.0 the shortest digits are the 17 of 12345678901234568 with exponent 20,
  // so 20 + 1 - 17 = 4 zeros fill it up.
  const struct {
    double value;
    std::string_view want;
  } cases[] = {
      {1.0, "1"},
      {100, "100"},
      {2.50, "2.5"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1e100, "1e+100"},
      {0.000001, "0.000001"},
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e-7, "1e-7"},
      {2.5e-7, "2.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that the number is appended and that a minus sign lands after the
    // text already there.
    std::string out = "x";
    appendNumber(out, c.value);
    EXPECT_EQ(out, "x" + std::string(c.want)) << c.want;
    EXPECT_EQ(write(c.value), c.want);
  }
}

TEST(Write, NumbersReadBackAsTheSameDouble) {
  // The fixed seed gives the same patterns in every run, so a failure can be repeated.
  std::mt19937_64 bits(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t pattern = bits();
    double d;
    // Random bits rather than a random range reach every size of exponent, subnormals included.
    // The infinities and NaNs among them have no JSON form and are skipped.
    std::memcpy(&d, &pattern, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = write(d);
    const double back = parseOk(text).asNumber();
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(&d, &back, sizeof d), 0) << text;
  }
}

TEST(Write, Strings) {
  const std::string fffd(kFffd);
  // Some literals are split in two because a hex escape takes in every hex digit that follows, so
  // a "b" right after \xFF would become part of it. The control characters need an explicit
  // length, as the text starts with a NUL. The truncated sequence gives two escapes, one for each
  // of its bytes.
  const struct {
    std::string_view name;
    std::string text;
    bool escapeHtml;
    std::string want;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", false, R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", false, R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f", 3), false, R"("\u0000\u0001\u001f")"},
      {"DEL and slash as they are", "\x7f/", false, "\"\x7f/\""},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       false, R"("a\u2028b\u2029")"},
      {"html characters kept", "<&>", false, R"("<&>")"},
      {"html characters escaped", "<&>", true, R"("\u003c\u0026\u003e")"},
      {"invalid byte",
       "a\xFF"
       "b",
       false, R"("a\ufffdb")"},
      {"truncated sequence", "\xE2\x82", false, R"("\ufffd\ufffd")"},
      {"replacement character itself kept", fffd, false, "\"" + fffd + "\""},
      {"non-ASCII kept", "\xC3\xA9\xF0\x9F\x98\x80", true, "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"empty", "", false, R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendString(out, c.text, c.escapeHtml);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(Write, KeysSortedByBytesAtEveryDepth) {
  // The second "b" replaces the first, nested content and all. Order is by unsigned byte: B
  // (0x42), a (0x61), b, ~ (0x7E), then é, whose first byte is 0xC3.
  const Value v = parseOk(
      R"({"b":{"d":1,"c":[{"z":0,"y":{"q":1,"p":2}}]},"a":[],"B":"x","~":1,"\u00e9":2,"b":{"d":9}})");
  EXPECT_EQ(write(v), R"({"B":"x","a":[],"b":{"d":9},"~":1,"é":2})");
  // The nested objects above vanish with the first "b", so sorting inside arrays and deeper
  // objects is checked on its own.
  const Value inner = parseOk(R"({"k":{"d":1,"c":[{"z":0,"y":{"q":1,"p":2}}]}})");
  EXPECT_EQ(write(inner), R"({"k":{"c":[{"y":{"p":2,"q":1},"z":0}],"d":1}})");
}

TEST(Write, Layouts) {
  const Value v = Object{
      {"s", "<a&b>"},
      {"e", Object{}},
      {"n", Array{1, nullptr, Array{}, Object{{"x", false}}}},
  };
  EXPECT_EQ(write(v), R"({"e":{},"n":[1,null,[],{"x":false}],"s":"<a&b>"})");
  // The line break before a closing bracket is written only if the container had a member, so
  // empty ones stay closed up at any depth.
  EXPECT_EQ(indented(v),
            "{\n"
            "  \"e\": {},\n"
            "  \"n\": [\n"
            "    1,\n"
            "    null,\n"
            "    [],\n"
            "    {\n"
            "      \"x\": false\n"
            "    }\n"
            "  ],\n"
            "  \"s\": \"\\u003ca\\u0026b\\u003e\"\n"
            "}");
  EXPECT_EQ(indented(Object{}), "{}");
  EXPECT_EQ(indented(Array{}), "[]");
  EXPECT_EQ(indented("x"), "\"x\"");
  EXPECT_EQ(write(nullptr), "null");
}

// The streaming writer, driven by hand, must give the bytes of write() for the same
// structure, in both layouts; here the envelope of a flagged tool result.
TEST(Writer, SameBytesAsWrite) {
  // Deliberately out of key order: value() sorts it when it is written into the hand-driven
  // envelope below.
  const Value structured = Object{{"b", Array{true, nullptr}}, {"a", 1}};
  const Value whole = Object{
      {"content", Array{Object{{"text", "ok"}, {"type", "text"}}}},
      {"isError", true},
      {"structuredContent", structured},
  };
  for (const bool indent : {false, true}) {
    std::string out;
    Writer w(out, {.indent = indent, .escapeHtml = true});
    // key() writes names in the order of the calls, so the envelope must be given in sorted order
    // here to match write().
    w.beginObject();
    w.key("content");
    w.beginArray();
    w.beginObject();
    w.key("text");
    w.string("ok");
    w.key("type");
    w.string("text");
    w.endObject();
    w.endArray();
    w.key("isError");
    w.boolean(true);
    w.key("structuredContent");
    w.value(structured);
    w.endObject();
    EXPECT_EQ(out, write(whole, {.indent = indent, .escapeHtml = true})) << indent;
  }
}

TEST(Writer, CallerOrderAndScalars) {
  std::string out = "prefix ";
  Writer w(out, {.indent = true, .escapeHtml = false});
  w.beginObject();
  // "z<" comes before "a" in the output as well, and its '<' stays as it is because escapeHtml is
  // off.
  w.key("z<");
  // Integers are formatted as integers, not by way of a double, so all 19 digits come out exact.
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.key("a");
  w.number(0.5);
  w.key("e");
  w.beginArray();
  w.endArray();
  w.key("n");
  w.null();
  w.endObject();
  EXPECT_EQ(out,
            "prefix {\n"
            "  \"z<\": -9223372036854775808,\n"
            "  \"a\": 0.5,\n"
            "  \"e\": [],\n"
            "  \"n\": null\n"
            "}");
}

}  // namespace
}  // namespace json
