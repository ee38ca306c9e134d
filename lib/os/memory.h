// Large buffers. On the machines this program runs on, the first touch of a fresh
// page costs about as much as decoding the bytes that fill it, so a multi-megabyte
// answer is best held in as few fresh pages as possible, and in huge ones. The
// calls that only Linux offers stay in memory.cpp; elsewhere they do nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// Buffers from this size on are worth huge pages (one fault per 2 MiB instead of
// one per 4 KiB).
inline constexpr std::size_t kLargeBuffer = std::size_t{2} << 20;

// Asks the kernel for transparent huge pages on the whole pages of the range. Does
// nothing for ranges smaller than kLargeBuffer.
void adviseHugePages(void* data, std::size_t size);

// Gives the whole pages inside the range back to the kernel, for memory whose bytes
// are no longer needed but which stays allocated for a while; reading the range
// afterwards gives unspecified bytes. Does nothing off Linux.
void releasePages(void* data, std::size_t size);

// Makes room for at least `capacity` bytes, as std::string::reserve does. A large
// buffer gets huge pages; when a large text has to move, it is copied block by block
// and the pages of each copied block are given back at once, so that growing never
// holds the text twice.
void reserveLarge(std::string& text, std::size_t capacity);

// Appends `bytes`, doubling the capacity with reserveLarge when it runs out.
void appendGrowing(std::string& text, std::string_view bytes);

}  // namespace os
