// Throughput and memory of lib/json on a large tool result.
//
//   json_bench [--dump=PATH] [--mib=N] [--keep-heap] [benchmark flags]
//
// The document is generated, the same bytes on every run: an object shaped like a
// tools/call result, {"content":[{"type":"text","text":...}],"structuredContent":{...}},
// whose structured content is a report of rows with nested objects, arrays, numbers,
// booleans, nulls and strings of mixed lengths (some non-ASCII, some with escapes).
// --dump writes the document to PATH and exits, for the comparison with jq.
// --keep-heap makes malloc keep the memory it gets (no mmap, no trimming), so that
// after the first iteration no run pays for first-touch page faults: the figures then
// show the code's own cost rather than the kernel's.
//
// Rates are per CPU second, which on a shared machine says more than wall time.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "lib/json/json.h"

namespace {

std::size_t documentMib = 64;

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

const std::string& document() {
  static const std::string doc = DocumentGenerator().generate(documentMib << 20, false);
  return doc;
}

const std::string& mirroredDocument() {
  static const std::string doc = DocumentGenerator().generate(documentMib << 20, true);
  return doc;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// Reading alone: tearing the value down again is timed by `destroy`.
void parse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto value = json::parse(doc);
    if (!value) state.SkipWithError(value.error().message().c_str());
    benchmark::DoNotOptimize(value);
    state.PauseTiming();
    value = json::Value();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void destroy(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    state.PauseTiming();
    auto value = json::parse(doc);
    state.ResumeTiming();
    value = json::Value();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// Bytes counted are the bytes written, indentation included. The Writer appends to
// one buffer that keeps its capacity, so this is the writer's own speed.
void writeValue(benchmark::State& state, json::WriteOptions options) {
  const json::Value value = *json::parse(document());
  std::string out;
  std::size_t written = 0;
  for (auto _ : state) {
    out.clear();
    json::Writer(out, options).value(value);
    written += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

void writeIndented(benchmark::State& state) {
  writeValue(state, {.indent = true, .escapeHtml = true});
}
void writeCompact(benchmark::State& state) {
  writeValue(state, {.indent = false, .escapeHtml = false});
}

// json::write() as the program calls it: each call grows a new string from nothing, so
// this adds the cost of fresh memory (page faults) to the writer's own.
void writeIndentedFresh(benchmark::State& state) {
  const json::Value value = *json::parse(document());
  std::size_t written = 0;
  for (auto _ : state) {
    const std::string out = json::write(value, {.indent = true, .escapeHtml = true});
    written += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

// The heap that the parsed value holds (malloc's own overhead included), as a multiple
// of the document's size.
void parsedMemory(benchmark::State& state, const std::string& (*documentOf)()) {
  const std::string& doc = documentOf();
  double ratio = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    auto value = json::parse(doc);
    const std::size_t after = heapInUse();
    ratio = static_cast<double>(after - before) / static_cast<double>(doc.size());
    benchmark::DoNotOptimize(value);
  }
  state.counters["doc_MiB"] = static_cast<double>(doc.size()) / (1 << 20);
  state.counters["value_per_doc_byte"] = ratio;
}

BENCHMARK(parse)->Unit(benchmark::kMillisecond);
BENCHMARK(destroy)->Unit(benchmark::kMillisecond);
BENCHMARK(writeIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(writeCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(writeIndentedFresh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parsedMemory, report, document)->Iterations(1);
BENCHMARK_CAPTURE(parsedMemory, mirrored, mirroredDocument)->Iterations(1);

bool dumpDocument(const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const std::string& doc = document();
  const bool ok = std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  const char* dumpPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--dump=")) {
      dumpPath = argv[i] + 7;
    } else if (arg == "--keep-heap") {
      mallopt(M_MMAP_MAX, 0);
      mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    } else if (arg.starts_with("--mib=")) {
      documentMib = std::stoul(std::string(arg.substr(6)));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (dumpPath != nullptr) {
    if (dumpDocument(dumpPath)) return 0;
    std::perror(dumpPath);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
