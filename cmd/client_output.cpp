// Printing a tool's result: its text items, or the whole envelope as JSON.
#include <ostream>
#include <string_view>

#include "cmd/client.h"

namespace brindlecove {
namespace {

// Hands `sink` the text items and the line feeds between them, in the order one
// joined string would hold them: a line feed goes before an item only once some text
// has come, so empty leading items add none. The pieces can then be written out
// without first being joined into a copy of them all.
template <typename Sink>
void forEachTextPiece(const mcp::ToolResult& result, Sink sink) {
  bool anyText = false;
  for (const mcp::ContentItem& item : result.content) {
    if (item.kind != mcp::ContentKind::text) continue;
    if (anyText) sink(std::string_view("\n"));
    sink(std::string_view(item.text));
    anyText = anyText || !item.text.empty();
  }
}

}  // namespace

std::string resultText(const mcp::ToolResult& result) {
  std::string text;
  forEachTextPiece(result, [&text](std::string_view piece) { text += piece; });
  return text;
}

int printResult(std::ostream& out, std::ostream& err, const mcp::ToolResult& result, bool json) {
  if (!json) {
    std::ostream& stream = result.isError ? err : out;
    forEachTextPiece(result, [&stream](std::string_view piece) { stream << piece; });
    stream << '\n';
  } else {
    // Written in pieces: a large result is never held whole as text.
    auto written = mcp::writeEnvelope(result, [&out](std::string_view piece) { out << piece; });
    if (!written) {
      err << "marshal result: " << written.error().message() << '\n';
      return 1;
    }
    out << '\n';
  }
  return result.isError ? 1 : 0;
}

}  // namespace brindlecove
