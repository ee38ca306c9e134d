# The Debian package (`make package`, or `cmake --build build --target package`). It holds
# exactly what `cmake --install` installs, under /usr.

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian wants a changelog in every package's documentation, compressed.
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(BRINDLECOVE_MAINTAINER "Brindle Cove <cli@brindlecove.com>" CACHE STRING
    "maintainer named in the Debian package")

# The Debian version names the build it holds as well.
set(BRINDLECOVE_DEB_VERSION ${BRINDLECOVE_PACKAGE_VERSION}+${BRINDLECOVE_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz
                   COMMAND gzip -9nkf ${changelog}
                   DEPENDS ${changelog}
                   VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlecove)
set(CPACK_PACKAGE_VERSION ${BRINDLECOVE_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${BRINDLECOVE_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT ${BRINDLECOVE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Brindle Cove publisher service")
set(CPACK_PACKAGE_DESCRIPTION
    "brindlecove calls the tools of the Brindle Cove publisher service from the\n"
    "command line: applying for ad monetisation, installing the script tag and ad\n"
    "units, reporting, payouts, account and ad settings. It is written for website\n"
    "publishers and for the software agents that act for them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brindlecove.com/cli")
# libc from the binary's own links; libcurl is loaded at run time, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${BRINDLECOVE_CURL_MIN_VERSION})")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/node_modules/" "/\\\\.git/")
include(CPack)
