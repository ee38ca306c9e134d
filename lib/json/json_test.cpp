#include "lib/json/json.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json_test_util.h"

namespace json {
namespace {

// ---------------------------------------------------------------- objects and values

TEST(Object, SetFindAndSorted) {
  Object o;
  o.append("b", 1);
  o.append("a", 2);
  o.append("b", 3);
  o.set("b", 4);  // replaces the last "b"
  o.set("c", 5);
  ASSERT_EQ(o.members().size(), 4u);
  EXPECT_EQ(o.members()[0].second, Value(1));
  EXPECT_EQ(o.find("b")->asNumber(), 4);
  EXPECT_EQ(o.find("z"), nullptr);

  std::vector<std::string> keys;
  std::vector<double> values;
  for (const Object::Member* m : o.sorted()) {
    keys.emplace_back(m->first);
    values.push_back(m->second.asNumber());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(values, (std::vector<double>{2, 4, 5}));
}

// Large objects take another sorting path than small ones.
TEST(Object, SortedLargeObjectKeepsLastOfEachKey) {
  Object o;
  for (int i = 39; i >= 0; --i) o.append("k" + std::to_string(100 + i), i);
  o.append("k105", "last");
  std::string want = "{";
  for (int i = 0; i < 40; ++i) {
    want += "\"k" + std::to_string(100 + i) + "\":" + (i == 5 ? "\"last\"" : std::to_string(i));
    want += i == 39 ? "}" : ",";
  }
  EXPECT_EQ(write(o), want);
}

TEST(Object, EqualityIgnoresOrderAndShadowedMembers) {
  EXPECT_EQ((Object{{"a", 1}, {"b", 2}}), (Object{{"b", 2}, {"a", 1}}));
  EXPECT_EQ((Object{{"a", 0}, {"a", 1}}), (Object{{"a", 1}}));
  EXPECT_NE((Object{{"a", 1}}), (Object{{"a", 1}, {"b", 1}}));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(Array{1}), Value(Array{1, 1}));
}

TEST(Value, AsInt64) {
  EXPECT_EQ(Value(2.0).asInt64(), 2);
  EXPECT_EQ(Value(-9223372036854775808.0).asInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Value(9223372036854775808.0).asInt64(), std::nullopt);
  EXPECT_EQ(Value(2.5).asInt64(), std::nullopt);
  EXPECT_EQ(Value("2").asInt64(), std::nullopt);
  EXPECT_EQ(Value::number(1e19, std::nullopt).asInt64(), std::nullopt);
  EXPECT_EQ(Value::number(3, 3).asInt64(), 3);
}

// Texts of up to 15 bytes are held inline and longer ones apart: both sides of the
// boundary, as keys and as strings, copied, moved, taken and read back.
TEST(Value, StringsEitherSideOfTheInlineLimit) {
  for (const std::size_t size : {0u, 1u, 15u, 16u, 100u}) {
    SCOPED_TRACE(size);
    const std::string text(size, 'k');
    Value v(text);
    Value copy = v;
    EXPECT_EQ(copy.asString(), text);
    Value moved = std::move(copy);
    EXPECT_EQ(moved.asString(), text);
    EXPECT_EQ(moved.takeString(), text);
    EXPECT_EQ(moved.asString(), "");
    EXPECT_EQ(v.asString(), text);

    Object o;
    o.set(text, Value(1));
    o.set(text, v);
    Object other = o;
    ASSERT_NE(other.find(text), nullptr);
    EXPECT_EQ(*other.find(text), v);
    const std::string json = write(Value(other));
    EXPECT_EQ(json, "{\"" + text + "\":\"" + text + "\"}");
    EXPECT_EQ(parse(json).value(), Value(other));
  }
}

// ---------------------------------------------------------------- round trips

TEST(RoundTrip, CanonicalTextsComeBackUnchanged) {
  const std::string_view compact[] = {
      R"({"a":[1,2.5,-0,1e+21,1e-7,"x<y"],"b":null,"c":{"d":true,"e":false}})",
      R"(["\u0001\b\f\n\r\t\"\\","é😀\u2028"])",
      R"([[[[]]],{},[{}]])",
      R"(123456789012345680000)",
  };
  for (std::string_view text : compact) EXPECT_EQ(write(parseOk(text)), text);

  const std::string pretty =
      "{\n  \"a\": [\n    1,\n    \"\\u003c\\u0026\\u003e\"\n  ],\n  \"b\": {}\n}";
  EXPECT_EQ(indented(parseOk(pretty)), pretty);
}

TEST(RoundTrip, WrittenTextReadsBackEqual) {
  const Value v = Object{
      {"text", "ctl\x01 <&> \xE2\x80\xA8 end"},
      {"nums", Array{0.1, -0.0, 1e300, 5e-324, 1e-6, 123456789.125}},
      {"nested", Object{{"k", Array{Object{{"z", 1}, {"a", 2}}}}}},
  };
  for (const bool indent : {false, true}) {
    const std::string text = write(v, {.indent = indent, .escapeHtml = indent});
    const Value back = parseOk(text);
    EXPECT_EQ(write(back, {.indent = indent, .escapeHtml = indent}), text);
    EXPECT_EQ(back.asObject().find("nums")->asArray(), v.asObject().find("nums")->asArray());
  }
}

}  // namespace
}  // namespace json
