# macOS on Intel, cross-built with Zig (cmake/zig.cmake). macOS 11 and newer, as on Apple
# silicon: Zig 0.11 builds its C library headers and libc++ for macOS 11 at the lowest.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRINDLECOVE_DEPS_TARGET macos-x86_64)
set(zig_target x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
