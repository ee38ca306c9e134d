// Lexical path handling in the platform's syntax. Nothing here touches the file system.
//
// POSIX paths use '/' alone. Windows paths accept '/' and '\', are written with '\',
// and may start with a volume: a drive ("C:") or a UNC share ("\\server\share"). Both
// syntaxes are available everywhere, so each can be tested on any system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

enum class PathSyntax { posix, windows };

#ifdef _WIN32
inline constexpr PathSyntax kNativePathSyntax = PathSyntax::windows;
#else
inline constexpr PathSyntax kNativePathSyntax = PathSyntax::posix;
#endif

// The shortest path naming the same file as `path` by lexical rules alone: repeated
// separators collapsed, "." elements dropped, each ".." removed together with the
// element before it (".." at the root stays at the root), and no trailing separator.
// An empty result is "." (after a Windows drive: "C:."); a volume is kept as written
// apart from its separators.
std::string cleanPath(std::string_view path, PathSyntax syntax = kNativePathSyntax);

// The non-empty elements joined with the separator and cleaned; "" when every element
// is empty.
std::string joinPath(std::initializer_list<std::string_view> elements,
                     PathSyntax syntax = kNativePathSyntax);

// The path without its last element: the root (or volume root) for an element at the
// root, "" for a relative path of one element.
std::string parentPath(std::string_view path, PathSyntax syntax = kNativePathSyntax);

}  // namespace base
