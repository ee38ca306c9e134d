// The large tool result of the benchmarks: the same bytes on every run, an object
// shaped like a tools/call result, {"content":[{"type":"text","text":...}],
// "structuredContent":{...}}, whose structured content is a report of rows with
// nested objects, arrays, numbers, booleans, nulls and strings of mixed lengths (some
// non-ASCII, some with escapes). json_bench parses and writes it; mcp_server sends it.
#pragma once

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace bench {

class DocumentGenerator {
 public:
  // `mirrored` puts the compact structured content into the text item as well, as MCP
  // advises tools to do for clients that do not read structured content.
  std::string generate(std::size_t targetBytes, bool mirrored) {
    const std::string structured = structuredContent(mirrored ? targetBytes / 2 : targetBytes);
    const std::string text = mirrored ? structured : summaryText();
    std::string out = R"({"content":[{"type":"text","text":)";
    json::appendString(out, text, false);
    out += R"(}],"structuredContent":)";
    out += structured;
    out += '}';
    return out;
  }

 private:
  std::string structuredContent(std::size_t targetBytes) {
    std::string out;
    out.reserve(targetBytes + (1 << 20));
    json::Writer w(out, {.indent = false, .escapeHtml = false});
    w.beginObject();
    w.key("site");
    w.string("news.example.com");
    w.key("period");
    w.beginObject();
    w.key("start");
    w.string("2026-01-01");
    w.key("end");
    w.string("2026-12-31");
    w.endObject();
    w.key("rows");
    w.beginArray();
    for (int i = 0; out.size() < targetBytes; ++i) row(w, i);
    w.endArray();
    w.key("truncated");
    w.boolean(false);
    w.endObject();
    return out;
  }

  std::string summaryText() {
    std::string text;
    for (int i = 0; i < 400; ++i) {
      text += "Row " + std::to_string(i) + ": " + words(4 + pick(30)) + "\n";
    }
    return text;
  }

  void row(json::Writer& w, int i) {
    w.beginObject();
    w.key("date");
    w.string("2026-" + twoDigits(1 + i % 12) + "-" + twoDigits(1 + i % 28));
    w.key("impressions");
    w.integer(pick(5'000'000));
    w.key("clicks");
    w.integer(pick(20'000));
    w.key("ctr");
    w.number(pick(10'000) / 1e6);
    w.key("revenue");
    w.number(pick(100'000'000) / 100.0);
    w.key("country");
    w.string(kCountries[pick(std::size(kCountries))]);
    w.key("device");
    w.string(pick(2) ? "mobile" : "desktop");
    w.key("placements");
    w.beginArray();
    for (int p = 0, n = 1 + pick(3); p < n; ++p) placement(w, p);
    w.endArray();
    w.key("tags");
    w.beginArray();
    for (int t = 0, n = pick(4); t < n; ++t) w.string(kTags[pick(std::size(kTags))]);
    w.endArray();
    w.key("note");
    w.string(words(pick(3) == 0 ? 0 : pick(40)));
    w.key("meta");
    w.beginObject();
    w.key("source");
    w.string("warehouse");
    w.key("revision");
    w.integer(pick(100));
    w.key("verified");
    w.boolean(pick(2) == 0);
    w.key("parent");
    w.null();
    w.endObject();
    w.endObject();
  }

  void placement(json::Writer& w, int p) {
    w.beginObject();
    w.key("id");
    w.string("unit-" + std::to_string(p) + "-" + std::to_string(pick(1000)));
    w.key("type");
    w.string(kPlacementTypes[pick(std::size(kPlacementTypes))]);
    w.key("enabled");
    w.boolean(pick(4) != 0);
    w.key("fillRate");
    w.number(pick(10'000) / 1e4);
    w.key("ecpm");
    w.number(pick(100'000) / 1e3);
    w.endObject();
  }

  std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ' ';
      text += kWords[pick(std::size(kWords))];
    }
    return text;
  }

  static std::string twoDigits(int n) {
    return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  }

  int pick(std::size_t bound) { return static_cast<int>(random_() % bound); }

  static constexpr std::string_view kCountries[] = {"US", "DE", "FR", "GB", "JP", "BR", "IN"};
  static constexpr std::string_view kTags[] = {"video", "display", "native", "anchor", "sticky"};
  static constexpr std::string_view kPlacementTypes[] = {"anchor", "sidebar", "in-content", "video",
                                                         "interstitial"};
  static constexpr std::string_view kWords[] = {
      "revenue",   "traffic",   "impressions", "viewability", "<b>bold</b>", "café",
      "naïve",     "Zürich",    "东京",        "\"quoted\"",  "line\nbreak", "a&b",
      "publisher", "advertise", "placement",   "sessions",    "readers",     "🙂"};

  std::mt19937_64 random_{20260101};
};

}  // namespace bench
