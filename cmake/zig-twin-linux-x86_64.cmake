# The Linux twin of the macOS build: Linux x86-64, compiled by the same Zig with the same
# libc++, its libraries from the same recipe (scripts/build-deps.sh twin-linux-x86_64), so
# that what libc++ does differently from libstdc++ shows in the tests here, before a Mac
# user meets it. musl, which Zig links fully static, lets the tests that run the program
# in an empty root or another distribution's root run it too.
#
# It runs on this machine, so it is no cross build: it makes its own documents and runs
# every test. GoogleTest is compiled from Debian's sources, as the packaged one is built
# for libstdc++.
set(BRINDLECOVE_DEPS_TARGET twin-linux-x86_64)
set(BRINDLECOVE_GTEST_FROM_SOURCE ON)
set(zig_target x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
