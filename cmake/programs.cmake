# Checks that the programs this build runs from outside the repository are installed,
# before anything is built: a missing one would otherwise stop the build much later, in the
# middle of a step that runs it. scripts/programs.txt lists each program with its Debian
# package and the kinds of build that need it.
#
#   brindlecove_require_programs(KIND...)   every program needed by one of the KINDs
#
# Each program found is kept in the cache variable BRINDLECOVE_PROGRAM_<program>.
function(brindlecove_require_programs)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/programs.txt rows REGEX "^[^#]")
  set(missing "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(POP_FRONT fields program packages kinds)
    string(REPLACE "," ";" kinds "${kinds}")
    string(REPLACE "|" " or " packages "${packages}")
    set(needed FALSE)
    foreach(kind IN LISTS ARGN)
      if(kind IN_LIST kinds)
        set(needed TRUE)
      endif()
    endforeach()
    if(NOT needed)
      continue()
    endif()
    # What is left of the row are directories outside PATH to look in; relative ones are
    # in the repository.
    list(TRANSFORM fields PREPEND ${PROJECT_SOURCE_DIR}/ REGEX "^[^/]")
    find_program(BRINDLECOVE_PROGRAM_${program} NAMES ${program} PATHS ${fields})
    if(NOT BRINDLECOVE_PROGRAM_${program})
      # One plain line each, as CMake would wrap and indent a long error message.
      if(packages MATCHES "^npm:(.*)")
        message(NOTICE "missing program ${program}: run npm ci in ${CMAKE_MATCH_1} (make does)")
      else()
        message(NOTICE "missing program ${program}: install the Debian package ${packages} (scripts/setup.sh does)")
      endif()
      set(missing TRUE)
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "programs are missing (see above)")
  endif()
endfunction()
