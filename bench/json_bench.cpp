// Throughput and memory of lib/json on a large tool result.
//
//   json_bench [--dump=PATH] [--mib=N] [--keep-heap] [benchmark flags]
//
// The document is bench/report_document.h's large tool result.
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

#include "bench/report_document.h"
#include "lib/json/json.h"

namespace {

std::size_t documentMib = 64;

const std::string& document() {
  static const std::string doc = bench::DocumentGenerator().generate(documentMib << 20, false);
  return doc;
}

const std::string& mirroredDocument() {
  static const std::string doc = bench::DocumentGenerator().generate(documentMib << 20, true);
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
