# Cross-compiling for Linux on arm64 with Debian's cross compiler (g++-aarch64-linux-gnu)
# and the arm64 C library that comes with it. The program is linked fully static, as on
# x86-64 (cmd/CMakeLists.txt). The tests run under qemu-aarch64: CMakeLists.txt sets it as
# the emulator once it has found it with the other programs, and scripts/test-arm64.sh
# lets the kernel start arm64 programs through it, so that the tests' own children run too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(arm64_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${arm64_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${arm64_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${arm64_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib, OpenSSL, c-ares and libcurl, built by scripts/build-deps.sh with the same compiler.
set(BRINDLECOVE_DEPS_TARGET linux-arm64)
