// Internal to lib/mcp: the names of the content kinds, which the result's reader
// (result.cpp) and writer (result_write.cpp) share.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "lib/mcp/result.h"

namespace mcp::detail {

struct KindName {
  ContentKind kind;
  std::string_view name;
};
inline constexpr std::array<KindName, 7> kKindNames{{
    {ContentKind::text, "text"},
    {ContentKind::image, "image"},
    {ContentKind::audio, "audio"},
    {ContentKind::resourceLink, "resource_link"},
    {ContentKind::resource, "resource"},
    {ContentKind::toolUse, "tool_use"},
    {ContentKind::toolResult, "tool_result"},
}};

inline std::optional<ContentKind> kindNamed(std::string_view name) {
  for (const auto& entry : kKindNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

inline std::string_view nameOf(ContentKind kind) {
  for (const auto& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return {};
}

// The kinds a tool's own result is made of, as opposed to the tool_use and tool_result
// items of a conversation. Only they carry annotations, and only they may sit inside a
// tool_result item.
inline bool isContentBlock(ContentKind kind) {
  return kind != ContentKind::toolUse && kind != ContentKind::toolResult;
}

}  // namespace mcp::detail
