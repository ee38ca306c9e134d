// The one source of the target that owns the test programs' precompiled header
// (CMakeLists.txt: gtest_pch); the header itself is all it is for.
