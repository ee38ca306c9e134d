# The macOS program, included by CMakeLists.txt for a macOS build. Each build is one slice
# (arm64 or x86_64); the x86_64 one, given the arm64 slice's program in
# BRINDLECOVE_MACOS_OTHER_SLICE, joins the two into one universal file with llvm-lipo and
# installs and packages that (`make macos`):
#   brindlecove-<version>-macos-universal.tar.gz: the program, the man page, the completions,
#   the README and catalogue.json, laid out as in the Linux tarball.
# lipo copies each slice whole, so the ad-hoc signature that Zig's linker gives the arm64
# program, which Apple silicon requires, stays valid (tests/macos/check_universal.py).
set(BRINDLECOVE_MACOS_OTHER_SLICE "" CACHE FILEPATH
    "the other macOS slice's brindlecove, joined with this one into the universal program")
if(NOT BRINDLECOVE_MACOS_OTHER_SLICE)
  install(TARGETS brindlecove RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  return()
endif()

find_program(BRINDLECOVE_LIPO llvm-lipo-14 REQUIRED)
set(universal ${PROJECT_BINARY_DIR}/universal/brindlecove)
add_custom_command(
  OUTPUT ${universal}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/universal
  COMMAND ${BRINDLECOVE_LIPO} -create $<TARGET_FILE:brindlecove> ${BRINDLECOVE_MACOS_OTHER_SLICE}
          -output ${universal}
  DEPENDS brindlecove ${BRINDLECOVE_MACOS_OTHER_SLICE}
  VERBATIM)
add_custom_target(universal ALL DEPENDS ${universal})
install(PROGRAMS ${universal} DESTINATION ${CMAKE_INSTALL_BINDIR})
