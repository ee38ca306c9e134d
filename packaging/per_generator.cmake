# What differs between CPack's generators, read by cpack once per generator.
if(CPACK_GENERATOR STREQUAL "TGZ")
  # brindlecove-<version>-<system>/{bin,share/...}: the program component alone.
  set(CPACK_PACKAGE_FILE_NAME
      "brindlecove-${CPACK_PACKAGE_VERSION}-${CPACK_BRINDLECOVE_ARCHIVE_SYSTEM}")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_ARCHIVE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
