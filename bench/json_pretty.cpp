// `jq .` with lib/json: reads one JSON file and writes it indented to standard output,
// so that the two can be timed end to end on the same document.
//
//   json_pretty FILE
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "lib/json/json.h"

namespace {

std::optional<std::string> readFile(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  // Sized up front: growing a string of many megabytes by doubling costs as much as
  // the parse.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) text.resize(static_cast<std::size_t>(size));
    std::rewind(f);
  }
  const std::size_t got = std::fread(text.data(), 1, text.size(), f);
  text.resize(got);
  char chunk[1 << 16];  // whatever the size did not announce
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return std::nullopt;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: json_pretty FILE\n";
    return 2;
  }
  const std::optional<std::string> text = readFile(argv[1]);
  if (!text) {
    std::perror(argv[1]);
    return 1;
  }
  const auto value = json::parse(*text);
  if (!value) {
    std::cerr << argv[1] << ": " << value.error().message() << "\n";
    return 1;
  }
  std::string out = json::write(*value, {.indent = true, .escapeHtml = true});
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
