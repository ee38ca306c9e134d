/*
 * Works on path text in either syntax without asking the file system. volumeLength() first
 * measures the Windows prefix, which the other functions then treat as one unit that ".." and
 * parent steps cannot cut into. cleanPath() splits the remainder into elements, keeps the
 * surviving ones on a stack and joins them again; joinPath() glues its elements together and
 * leaves the tidying to cleanPath().
 */
#include "lib/base/path.h"

#include <vector>

namespace base {
namespace {

bool isSeparator(char c, PathSyntax syntax) {
  return c == '/' || (syntax == PathSyntax::windows && c == '\\');
}

char separatorOf(PathSyntax syntax) { return syntax == PathSyntax::windows ? '\\' : '/'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the volume a Windows path starts with: 2 for a drive ("C:"), the whole
// "\\server\share" for a UNC path, else 0.
std::size_t volumeLength(std::string_view path, PathSyntax syntax) {
  if (syntax != PathSyntax::windows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  const auto sep = [&](std::size_t i) { return isSeparator(path[i], syntax); };
  // The shortest share is five characters, such as "\\s\x". A third separator or a '.' in the
  // server's place means that this is no share.
  if (path.size() < 5 || !sep(0) || !sep(1) || sep(2) || path[2] == '.') return 0;
  std::size_t i = 3;
  while (i < path.size() && !sep(i)) ++i;  // the server
  // A share name must follow the server: for "\\server" the scan ends at 8, the full size, and the
  // volume is 0.
  if (i + 1 >= path.size() || sep(i + 1)) return 0;
  ++i;
  while (i < path.size() && !sep(i)) ++i;  // the share
  return i;
}

std::string withSeparator(std::string_view text, PathSyntax syntax) {
  std::string out(text);
  for (char& c : out) {
    if (isSeparator(c, syntax)) c = separatorOf(syntax);
  }
  return out;
}

}  // namespace

std::string cleanPath(std::string_view path, PathSyntax syntax) {
  const std::size_t volume = volumeLength(path, syntax);
  std::string out = withSeparator(path.substr(0, volume), syntax);
  path.remove_prefix(volume);
  // A drive is exactly 2 long and a share at least 5, so the length alone tells them apart.
  const bool unc = volume > 2;
  if (path.empty() && unc) return out;

  const bool rooted = !path.empty() && isSeparator(path.front(), syntax);
  std::vector<std::string_view> kept;
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !isSeparator(path[end], syntax)) ++end;
    const std::string_view element = path.substr(0, end);
    path.remove_prefix(end == path.size() ? end : end + 1);

    if (element.empty() || element == ".") continue;
    if (element != "..") {
      kept.push_back(element);
    } else if (!kept.empty() && kept.back() != "..") {
      // Only a real name can be cancelled. In "../a/../../b" the second ".." removes "a", but the
      // third finds ".." on top and is kept, giving "../../b".
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(element);  // a relative path may climb above its start
    }
  }

  if (rooted) out += separatorOf(syntax);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += separatorOf(syntax);
    out += kept[i];
  }
  // The path cancelled out completely, as "a/b/../.." does; an empty string would not name the
  // current directory.
  if (kept.empty() && !rooted) out += '.';
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> elements, PathSyntax syntax) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += separatorOf(syntax);
    joined += element;
  }
  return joined.empty() ? "" : cleanPath(joined, syntax);
}

std::string parentPath(std::string_view path, PathSyntax syntax) {
  const std::size_t volume = volumeLength(path, syntax);
  // A trailing separator counts as the start of an empty last element, so "/a/" gives "/a" and not
  // "/".
  std::size_t last = path.size();
  while (last > volume && !isSeparator(path[last - 1], syntax)) --last;
  if (last == volume) return std::string(path.substr(0, volume));    // "" when relative
  // Here the separator is the root itself and has to stay: "C:\a" gives last = 3 with a volume of
  // 2, so the result is "C:\" and not "C:", which means something else.
  if (last == volume + 1) return std::string(path.substr(0, last));  // the root
  return std::string(path.substr(0, last - 1));
}

}  // namespace base
