# Run by cpack once the files of a package are staged: dates each of them at
# SOURCE_DATE_EPOCH when a release sets it. rpmbuild only lowers the dates that are newer
# (clamp_mtime_to_source_date_epoch), so a document that the build tree had made before
# the commit kept its own date, and the .rpm built there differed from a fresh clone's.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  if(staged)
    execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${staged}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
