/*
 * Checks both directions of a tool result's journey: JSON text read into a ToolResult, and a
 * ToolResult written out as the envelope. Most cases run through a chain of helpers, in which
 * readText parses and reads, mustRead turns a failed read into a test failure, and envelopeOf
 * writes what mustRead returned. Reads that must fail are rows of a table fed to one parameterised
 * test, which compares the whole message. The envelope tests compare complete strings, so that
 * indentation, member order and escapes all count, against literals or files under GOLDEN_DIR.
 * Only the test of non-finite numbers starts from results built in code.
 */
#include "lib/mcp/result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace mcp {
namespace {

// Faults of the JSON parser and of the reader come back through the same error, so a table row
// whose text is not valid JSON would be compared with the parser's message instead of the
// reader's.
base::Result<ToolResult> readText(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return readToolResult(*value);
}

ToolResult mustRead(std::string_view text) {
  auto result = readText(text);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one. The streamed message is evaluated only when the check
  // fails, which is the only time there is an error to ask for.
  EXPECT_TRUE(result.has_value()) << result.error().message();
  // After a failed read the test goes on with an empty result. Callers that index into content
  // therefore assert its size first.
  return result.value_or(ToolResult{});
}

std::string envelopeOf(std::string_view text) {
  auto envelope = writeEnvelope(mustRead(text));
  EXPECT_TRUE(envelope.has_value()) << envelope.error().message();
  // A refused write gives an empty string, which equals no expected envelope, since even the
  // smallest one has its braces and a content member.
  return envelope.value_or("");
}

std::string golden(const std::string& name) {
  // Binary mode keeps line endings as they are in the file, because the comparison is byte for
  // byte. A file that cannot be opened yields an empty string, and the comparison with an envelope
  // then fails.
  std::ifstream file(std::string(GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// ---------------------------------------------------------------------------
// Reading

struct ReadFailure {
  // Also used as the gtest parameter name, so it must be unique within its suite and hold only
  // letters, digits and underscores.
  std::string name;
  std::string result;
  // The complete message, not a part of it: a changed prefix, path or quote fails the case.
  std::string message;
  // Test listings show the case by name rather than by its bytes.
  friend void PrintTo(const ReadFailure& c, std::ostream* os) { *os << c.name; }
};

// Carries no state of its own; it exists so that the two tables below can feed the same test body.
class ReadToolResultFailure : public testing::TestWithParam<ReadFailure> {};

TEST_P(ReadToolResultFailure, DescribesTheFault) {
  auto result = readText(GetParam().result);
  // ASSERT ends the case here when the read succeeded, as there would be no error for the next
  // line to look at.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), GetParam().message);
}

// Faults in what an entry is, reported without a path. Order matters: NullEntry puts a valid item
// before the null and gets as far as the null, while FirstFailureWins puts an unknown type before
// it and reports that type. Inside a tool_result the messages gain a prefix, and there tool_use
// and tool_result, though known kinds, are refused in the same words as the unknown "video".
INSTANTIATE_TEST_SUITE_P(
    ContentKinds, ReadToolResultFailure,
    testing::Values(
        ReadFailure{"UnknownType", R"({"content":[{"type":"video"}]})",
                    R"(unrecognized content type "video")"},
        ReadFailure{"TypeIsCaseSensitive", R"({"content":[{"type":"Text","text":"x"}]})",
                    R"(unrecognized content type "Text")"},
        ReadFailure{"MissingType", R"({"content":[{"text":"x"}]})",
                    R"(unrecognized content type "")"},
        ReadFailure{"TypeQuotedWithEscapes", R"({"content":[{"type":"a\n\"b"}]})",
                    R"(unrecognized content type "a\n\"b")"},
        ReadFailure{"NullEntry", R"({"content":[{"type":"text"},null]})", "nil content"},
        ReadFailure{"FirstFailureWins", R"({"content":[{"type":"video"},null]})",
                    R"(unrecognized content type "video")"},
        ReadFailure{"NestedToolUse",
                    R"({"content":[{"type":"tool_result","content":[{"type":"tool_use"}]}]})",
                    R"(tool_result nested content: invalid content type "tool_use")"},
        ReadFailure{"NestedToolResult",
                    R"({"content":[{"type":"tool_result","content":[{"type":"tool_result"}]}]})",
                    R"(tool_result nested content: invalid content type "tool_result")"},
        ReadFailure{"NestedUnknown",
                    R"({"content":[{"type":"tool_result","content":[{"type":"video"}]}]})",
                    R"(tool_result nested content: invalid content type "video")"},
        ReadFailure{"NestedNull", R"({"content":[{"type":"tool_result","content":[null]}]})",
                    "tool_result nested content: nil content"}),
    [](const auto& info) { return info.param.name; });

// Faults in the JSON type or the value of a member, reported with the path to it. Indexes count
// from zero: in the Icon case the {} at icons[0] passes and the 5 at icons[1] is named.
// 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. In "a-b=" the "-" at
// offset 1 is outside the standard base64 alphabet, and "AAA" ends at offset 3 without its
// padding.
INSTANTIATE_TEST_SUITE_P(
    WrongKinds, ReadToolResultFailure,
    testing::Values(
        ReadFailure{"ResultNotObject", "[]", "result: expected an object, found an array"},
        ReadFailure{"ContentNotArray", R"({"content":{}})",
                    "content: expected an array, found an object"},
        ReadFailure{"EntryNotObject", R"({"content":[5]})",
                    "content[0]: expected an object, found a number"},
        ReadFailure{"TypeNotString", R"({"content":[{"type":1}]})",
                    "content[0].type: expected a string, found a number"},
        ReadFailure{"Text", R"({"content":[{"type":"text","text":5}]})",
                    "content[0].text: expected a string, found a number"},
        ReadFailure{"IsError", R"({"isError":"yes"})",
                    "isError: expected a boolean, found a string"},
        ReadFailure{"Meta", R"({"_meta":[]})", "_meta: expected an object, found an array"},
        ReadFailure{"Input", R"({"content":[{"type":"tool_use","input":[]}]})",
                    "content[0].input: expected an object, found an array"},
        ReadFailure{"Priority",
                    R"({"content":[{"type":"text","annotations":{"priority":"high"}}]})",
                    "content[0].annotations.priority: expected a number, found a string"},
        ReadFailure{"AudienceEntry",
                    R"({"content":[{"type":"text","annotations":{"audience":[true]}}]})",
                    "content[0].annotations.audience[0]: expected a string, found a boolean"},
        ReadFailure{"Icon", R"({"content":[{"type":"resource_link","icons":[{},5]}]})",
                    "content[0].icons[1]: expected an object, found a number"},
        ReadFailure{"NestedText",
                    R"({"content":[{"type":"tool_result","content":[{"type":"text","text":[]}]}]})",
                    "content[0].content[0].text: expected a string, found an array"},
        ReadFailure{"SizeText", R"({"content":[{"type":"resource_link","size":"5"}]})",
                    "content[0].size: expected a number, found a string"},
        ReadFailure{"SizeFraction", R"({"content":[{"type":"resource_link","size":1.5}]})",
                    "content[0].size: expected a 64-bit integer"},
        ReadFailure{"SizeBeyondInt64",
                    R"({"content":[{"type":"resource_link","size":9223372036854775808}]})",
                    "content[0].size: expected a 64-bit integer"},
        ReadFailure{"Data", R"({"content":[{"type":"image","data":"a-b="}]})",
                    "content[0].data: illegal base64 data at input byte 1"},
        ReadFailure{"Blob",
                    R"({"content":[{"type":"resource","resource":{"uri":"u","blob":"AAA"}}]})",
                    "content[0].resource.blob: illegal base64 data at input byte 3"}),
    [](const auto& info) { return info.param.name; });

// A null result, a result without members and a result whose members are all null must be
// indistinguishable once read. The text is streamed into each check to tell which of the three
// inputs failed.
TEST(ReadToolResult, NullAndMissingMembersAreEmpty) {
  for (std::string_view text :
       {"{}", "null", R"({"_meta":null,"content":null,"structuredContent":null,"isError":null})"}) {
    ToolResult result = mustRead(text);
    EXPECT_TRUE(result.meta.empty()) << text;
    EXPECT_TRUE(result.content.empty()) << text;
    EXPECT_FALSE(result.structuredContent.has_value()) << text;
    EXPECT_FALSE(result.isError) << text;
  }
}

// Members are matched with case, and a member that the item's kind does not name is
// ignored even when its value would not fit the field of another kind.
TEST(ReadToolResult, IgnoresMembersItsKindDoesNotName) {
  // Each stray member would show if it were used: "Content" holds a number where an object is
  // expected, "data" is no string and "size" is no number, so any of them would fail the read, and
  // "Text" would leave "no" in the text.
  ToolResult result = mustRead(
      R"({"Content":[1],"extra":{},"content":[{"type":"text","Text":"no","data":5,"size":"x","text":"yes"}]})");
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(result.content[0].text, "yes");
  EXPECT_TRUE(result.content[0].data.empty());
  EXPECT_FALSE(result.content[0].size.has_value());
}

// Pairs of sent and unsent members that a plain default value would merge. The writer decides by
// these differences whether to show a size, a blob, annotations or structured content.
TEST(ReadToolResult, KeepsWhatWasSentApartFromWhatWasNot) {
  ToolResult result = mustRead(R"({"structuredContent":false,"content":[
      {"type":"resource","resource":{"uri":"a","blob":""}},
      {"type":"resource","resource":{"uri":"b"}},
      {"type":"resource_link","size":0,"annotations":{}},
      {"type":"resource_link"}]})");
  ASSERT_EQ(result.content.size(), 4u);
  // Compares against an optional, so the check fails both when false was read as something else
  // and when it was taken for absent.
  EXPECT_EQ(result.structuredContent, json::Value(false));
  // An empty Bytes inside the optional means a blob was sent without content; the next item sent
  // none, so its optional is empty.
  EXPECT_EQ(result.content[0].resource->blob, Bytes());
  EXPECT_FALSE(result.content[1].resource->blob.has_value());
  EXPECT_EQ(result.content[2].size, 0);
  EXPECT_TRUE(result.content[2].annotations.has_value());
  EXPECT_FALSE(result.content[3].size.has_value());
  EXPECT_FALSE(result.content[3].annotations.has_value());
}

// Read through a double, the first size would come back as 9007199254740992. The second shows that
// a negative size is accepted as it stands.
TEST(ReadToolResult, SizeIsAnExactInteger) {
  // 2^53 + 1 has no double of its own; a size must not lose it.
  ToolResult result = mustRead(
      R"({"content":[{"type":"resource_link","size":9007199254740993},{"type":"resource_link","size":-1}]})");
  ASSERT_EQ(result.content.size(), 2u);
  EXPECT_EQ(result.content[0].size, 9007199254740993);
  EXPECT_EQ(result.content[1].size, -1);
}

TEST(ReadToolResult, DecodesBase64) {
  ToolResult result =
      mustRead(R"({"content":[{"type":"audio","mimeType":"audio/wav","data":"AP8="}]})");
  ASSERT_EQ(result.content.size(), 1u);
  // The four characters "AP8=" stand for the values 0, 15 and 60 plus one padding sign, which
  // gives the bits 00000000 11111111. The leading zero byte also shows that the data is not cut at
  // a NUL.
  EXPECT_EQ(result.content[0].data, (Bytes{0x00, 0xFF}));
}

// ---------------------------------------------------------------------------
// The envelope

constexpr std::string_view kEveryFieldSet = R"({
  "_meta": {"z": 1, "a": {"y": true, "b": null}},
  "content": [
    {"type": "text", "text": "hello", "_meta": {"k": "v"},
     "annotations": {"priority": 0.5, "lastModified": "2025-01-02T03:04:05Z", "audience": ["user", "assistant"]}},
    {"type": "image", "data": "iVBORw0KGgo=", "mimeType": "image/png", "_meta": {"k": 1},
     "annotations": {"priority": 1}},
    {"type": "audio", "mimeType": "audio/wav", "data": "UklGRg==", "_meta": {"k": 2},
     "annotations": {"audience": ["user"]}},
    {"icons": [{"theme": "dark", "sizes": ["16x16", "32x32"], "mimeType": "image/png", "src": "https://example.com/i.png"}],
     "size": 9007199254740993, "description": "Monthly report", "title": "Report", "name": "report",
     "uri": "https://example.com/report.csv", "mimeType": "text/csv", "type": "resource_link",
     "_meta": {"k": 3}, "annotations": {"lastModified": "2025-01-01T00:00:00Z"}},
    {"type": "resource", "annotations": {"priority": 0.25}, "_meta": {"k": 4},
     "resource": {"_meta": {"r": 1}, "blob": "AAEC", "text": "body", "mimeType": "text/plain", "uri": "file:///a.txt"}},
    {"type": "tool_use", "_meta": {"k": 5}, "input": {"q": "x", "n": 2}, "name": "lookup", "id": "call-1"},
    {"type": "tool_result", "_meta": {"k": 6}, "isError": true, "structuredContent": {"ok": true},
     "toolUseId": "call-1",
     "content": [
       {"type": "text", "text": "inner", "_meta": {"n": 1}, "annotations": {"priority": 2}},
       {"type": "image", "mimeType": "image/gif", "data": "R0lG"},
       {"type": "audio", "mimeType": "audio/mpeg", "data": "SUQz"},
       {"type": "resource_link", "mimeType": "text/plain", "uri": "https://example.com/n.txt", "name": "n",
        "title": "N", "description": "nested link", "size": 0, "icons": [{"src": "https://example.com/n.png"}]},
       {"type": "resource", "resource": {"uri": "file:///n.txt", "text": "nested"}}
     ]}
  ],
  "structuredContent": {"b": [1, 2.5], "a": "x"},
  "isError": true
})";

// All seven kinds at the top level and the five content blocks inside a tool_result, with members
// missing, null or empty. The same emptiness is written differently by place: a top-level text
// item shows "text": "", while a nested one is reduced to its type.
constexpr std::string_view kEveryFieldEmpty = R"({
  "_meta": {},
  "content": [
    {"type": "text"},
    {"type": "image", "data": null},
    {"type": "audio", "mimeType": ""},
    {"type": "resource_link", "icons": [], "annotations": null},
    {"type": "resource", "_meta": null},
    {"type": "tool_use", "input": null},
    {"type": "tool_result", "content": [
      {"type": "text"}, {"type": "image"}, {"type": "audio"}, {"type": "resource_link"}, {"type": "resource"}
    ]},
    {"type": "tool_result"}
  ],
  "structuredContent": null,
  "isError": false
})";

// The input lists many members out of order, such as a resource_link with icons first and type
// near the end, so the golden file pins the writer's own order and not the input's.
TEST(WriteEnvelope, EveryFieldSet) {
  EXPECT_EQ(envelopeOf(kEveryFieldSet), golden("envelope_every_field_set.json"));
}

TEST(WriteEnvelope, EveryFieldEmpty) {
  EXPECT_EQ(envelopeOf(kEveryFieldEmpty), golden("envelope_every_field_empty.json"));
}

// What the envelope shows must read back as the same result.
TEST(WriteEnvelope, ReadsBackUnchanged) {
  // The first pass brings the text into the envelope's form; the second must then change nothing.
  // A member lost already in the first pass would go unnoticed here, which is what the golden
  // files are for.
  for (std::string_view text : {kEveryFieldSet, kEveryFieldEmpty}) {
    const std::string envelope = envelopeOf(text);
    EXPECT_EQ(envelopeOf(envelope), envelope);
  }
}

// The content member is written even when empty, unlike the other top-level members. An empty
// array stays on one line, and no newline follows the closing brace.
TEST(WriteEnvelope, OnlyContentWhenNothingElseWasSent) {
  EXPECT_EQ(envelopeOf(R"({"content":[]})"), "{\n  \"content\": []\n}");
}

// Pins two spaces per level and the top-level order of content, structuredContent, isError, with
// no trace of the _meta that was not sent.
TEST(WriteEnvelope, TheExample) {
  EXPECT_EQ(
      envelopeOf(
          R"({"content":[{"type":"text","text":"ok"}],"structuredContent":{"a":1,"b":[true,null]},"isError":true})"),
      R"({
  "content": [
    {
      "type": "text",
      "text": "ok"
    }
  ],
  "structuredContent": {
    "a": 1,
    "b": [
      true,
      null
    ]
  },
  "isError": true
})");
}

// Size and blob are optionals and can tell zero or empty from absent. Priority is a plain number
// inside the annotations, so 0 and not sent are the same value there.
TEST(WriteEnvelope, PresenceRules) {
  // A size of 0 and a blob without bytes were sent and are shown; a priority of 0 is
  // not, which leaves annotations sent as {} written as {}.
  EXPECT_EQ(envelopeOf(R"({"content":[
      {"type":"resource_link","size":0,"annotations":{"priority":0}},
      {"type":"resource","resource":{"uri":"u","blob":""}}]})"),
            R"({
  "content": [
    {
      "type": "resource_link",
      "size": 0,
      "annotations": {}
    },
    {
      "type": "resource",
      "resource": {
        "uri": "u",
        "blob": ""
      }
    }
  ]
})");
}

// Numbers in structured content pass through a double and come out in their shortest form. Plain
// digits are used up to 1e20 and down to 0.000001, an exponent at 1e21 and 1e-7. The last input
// has more digits than a double keeps, so it ends in zeros; minus zero keeps its sign.
TEST(WriteEnvelope, Numbers) {
  EXPECT_EQ(
      envelopeOf(R"({"structuredContent":[1.0, 100, 2.50, 1e20, 1e21, 1e-7, 0.0000001, 0.000001,
                 -0, 5e-324, 1.7976931348623157e308, 12345678901234567890]})"),
      R"({
  "content": [],
  "structuredContent": [
    1,
    100,
    2.5,
    100000000000000000000,
    1e+21,
    1e-7,
    1e-7,
    0.000001,
    -0,
    5e-324,
    1.7976931348623157e+308,
    12345678901234567000
  ]
})");
}

TEST(WriteEnvelope, StringsAndMapKeys) {
  // Keys of maps in byte order ("<" before "B" before "a"), escapes in keys as in values, U+007F
  // and other non-ASCII characters as their bytes.
  EXPECT_EQ(envelopeOf(R"({"_meta":{"b":1,"a":2,"B":3,"<k>":4},"content":[{"type":"text",
                 "text":"\u0001\u001f\u007f\b\f\n\r\t\"\\<&>\u2028\u2029é"}]})"),
            "{\n"
            "  \"_meta\": {\n"
            "    \"\\u003ck\\u003e\": 4,\n"
            "    \"B\": 3,\n"
            "    \"a\": 2,\n"
            "    \"b\": 1\n"
            "  },\n"
            "  \"content\": [\n"
            "    {\n"
            "      \"type\": \"text\",\n"
            "      \"text\": \"\\u0001\\u001f\x7f\\b\\f\\n\\r\\t\\\"\\\\\\u003c\\u0026\\u003e"
            "\\u2028\\u2029\xc3\xa9\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// Only a result built by hand can hold these; the reader never makes one.
TEST(WriteEnvelope, RefusesNumbersJsonCannotHold) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The three results hide the number at different depths: in an array, in an object within _meta,
  // and in the annotations of an item nested in a tool_result. Together they make the search
  // descend through values, maps and items.
  ToolResult inStructuredContent;
  inStructuredContent.structuredContent = json::Value(json::Array{std::nan("")});
  ToolResult inMeta;
  inMeta.meta.set("a", json::Object{{"b", kInf}});
  ToolResult inNestedPriority;
  ContentItem nested;
  // The optional must be filled before the priority inside it can be set.
  nested.annotations = Annotations();
  nested.annotations->priority = -kInf;
  ContentItem toolResult;
  toolResult.kind = ContentKind::toolResult;
  toolResult.content.push_back(nested);
  inNestedPriority.content.push_back(toolResult);

  for (const auto& [result, message] : {std::pair{inStructuredContent, "cannot write NaN as JSON"},
                                        std::pair{inMeta, "cannot write +Inf as JSON"},
                                        std::pair{inNestedPriority, "cannot write -Inf as JSON"}}) {
    auto envelope = writeEnvelope(result);
    // Nothing may be written for such a result, so the call has to return an error; the message
    // streamed here names the failing case.
    ASSERT_FALSE(envelope.has_value()) << message;
    EXPECT_EQ(envelope.error().message(), message);
  }
}

}  // namespace
}  // namespace mcp
