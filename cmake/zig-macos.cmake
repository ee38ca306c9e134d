# What both macOS slices share (cmake/zig-macos-arm64.cmake, zig-macos-x86_64.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
# No SDK: Zig carries the headers and the libSystem stubs, and the lowest macOS version is
# part of its target, so CMake passes no -isysroot or -mmacosx-version-min of its own.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
