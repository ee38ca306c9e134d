# The documents that ship beside the program: the manual page, the shell completions and
# catalogue.json. tools/docgen writes them from the command catalogue; a cross build of
# the program cannot run docgen, so it takes them from a native build of the same sources
# (BRINDLECOVE_DOCS_FROM, that build's share/ directory). Either way they are named by the
# same variables and installed by the same rules.

# Names the documents under SHARE, for the install rules and the tests.
function(brindlecove_documents_in share)
  set(BRINDLECOVE_MAN_PAGE ${share}/man/brindlecove.1 CACHE INTERNAL "")
  set(BRINDLECOVE_COMPLETIONS ${share}/completions CACHE INTERNAL "")
  set(BRINDLECOVE_CATALOGUE ${share}/catalogue.json CACHE INTERNAL "")
endfunction()

# The same places as Debian's own packages use; the PowerShell completion belongs to the
# Windows zip only.
function(brindlecove_install_documents)
  install(FILES ${BRINDLECOVE_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${BRINDLECOVE_COMPLETIONS}/brindlecove.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME brindlecove)
  install(FILES ${BRINDLECOVE_COMPLETIONS}/_brindlecove
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${BRINDLECOVE_COMPLETIONS}/brindlecove.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  # Beside the README, for software that drives the program (docs/agents.md).
  install(FILES ${BRINDLECOVE_CATALOGUE} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()

# A cross build's documents: those of the native build named by BRINDLECOVE_DOCS_FROM,
# which must have been built first (`make build`).
function(brindlecove_documents_from_native_build)
  set(BRINDLECOVE_DOCS_FROM "" CACHE PATH
      "share/ directory of a native build of the same sources: the documents of a cross build")
  if(NOT EXISTS "${BRINDLECOVE_DOCS_FROM}/man/brindlecove.1.gz")
    message(FATAL_ERROR "a cross build takes its manual page, completions and catalogue.json "
                        "from a native build: build one (make build) and pass its share "
                        "directory as -DBRINDLECOVE_DOCS_FROM=.../build/share")
  endif()
  brindlecove_documents_in(${BRINDLECOVE_DOCS_FROM})
  brindlecove_install_documents()
endfunction()
