# Compiling with Zig 0.11.0 (tools/zig) and its libc++, for the target that the including
# toolchain file names in zig_target: the two macOS slices and their Linux twin. Zig
# compiles and links (scripts/zig-cc.sh, which scripts/build-deps.sh uses too, so the
# libraries and the program are built alike); LLVM's archiver writes archives in the
# format of the target's objects.
set(BRINDLECOVE_ZIG_TARGET ${zig_target})
set(zig_cc ${CMAKE_CURRENT_LIST_DIR}/../scripts/zig-cc.sh)
set(CMAKE_C_COMPILER ${zig_cc} ${zig_target} cc)
set(CMAKE_CXX_COMPILER ${zig_cc} ${zig_target} c++)
find_program(CMAKE_AR llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB llvm-ranlib-14 REQUIRED)

# Nothing of the build machine: Zig brings the target's headers and libraries.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
