/*
 * Grows strings into buffers advised for huge pages and hands copied-out pages back to the kernel.
 * appendGrowing picks the capacity, reserveLarge moves the text there, and both madvise wrappers
 * first narrow their range to whole pages.
 */
#include "lib/os/memory.h"

#include <algorithm>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace os {

#ifdef __linux__
namespace {

constexpr std::uintptr_t kPageSize = 4096;

struct PageRange {
  char* begin;
  std::size_t size;
};

// The whole pages inside [data, data + size).
PageRange wholePagesIn(void* data, std::size_t size) {
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down: data at 5000 with size 10000 gives begin 8192 and end
  // 12288, one page.
  const std::uintptr_t begin = (first + kPageSize - 1) & ~(kPageSize - 1);
  const std::uintptr_t end = (first + size) & ~(kPageSize - 1);
  // A range that covers no whole page can put end below begin, and the unsigned difference would
  // wrap to a huge size.
  if (end <= begin) return {nullptr, 0};
  return {reinterpret_cast<char*>(begin), end - begin};
}

}  // namespace
#endif

void releasePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#ifdef __linux__
  const PageRange pages = wholePagesIn(data, size);
  if (pages.size > 0) madvise(pages.begin, pages.size, MADV_DONTNEED);
#endif
}

void adviseHugePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#ifdef __linux__
  if (size < kLargeBuffer) return;
  const PageRange pages = wholePagesIn(data, size);
  if (pages.size > 0) madvise(pages.begin, pages.size, MADV_HUGEPAGE);
#endif
}

void reserveLarge(std::string& text, std::size_t capacity) {
  if (capacity <= text.capacity()) return;
  if (capacity < kLargeBuffer) {
    text.reserve(capacity);
    return;
  }
  std::string grown;
  grown.reserve(capacity);
  // Has to come before the first append, since the advice is meant for pages not yet touched.
  adviseHugePages(grown.data(), grown.capacity());
  constexpr std::size_t kBlock = kLargeBuffer;
  for (std::size_t copied = 0; copied < text.size();) {
    const std::size_t length = std::min(kBlock, text.size() - copied);
    grown.append(text.data() + copied, length);
    // The old buffer is dropped right after the loop; a page that straddles two blocks
    // is kept until then.
    releasePages(text.data() + copied, length);
    copied += length;
  }
  text = std::move(grown);
}

void appendGrowing(std::string& text, std::string_view bytes) {
  const std::size_t needed = text.size() + bytes.size();
  // The larger of the two covers an append that doubling cannot hold: 10 bytes in a capacity of 15
  // plus 100 more need 110, not 30.
  if (needed > text.capacity()) reserveLarge(text, std::max(needed, 2 * text.capacity()));
  text.append(bytes);
}

}  // namespace os
