# The packages (`make package`, or `cmake --build build --target package`), all made from
# the one static executable:
#   brindlecove_<version>_amd64.deb, brindlecove-<version>-1.x86_64.rpm, and
#   brindlecove-<version>-linux-x86_64.tar.gz;
# from the arm64 cross build (`make arm64-package`) the same with arm64, aarch64 and
# linux-arm64;
# from the macOS build, only brindlecove-<version>-macos-universal.tar.gz (macos.cmake).
# The .deb and the .rpm hold exactly what `cmake --install` installs, under /usr. The
# tarball holds the same, laid out the same way under one top directory, less the files
# that only a distribution's package carries (component "distribution").

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT distribution)
# lintian's reasons to object to a static executable, and why they do not apply.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME brindlecove
        COMPONENT distribution)
# Debian wants a changelog in every package's documentation, compressed.
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
# SOURCE_DATE_EPOCH, when set, fixes the date (CMake reads it), so a release rebuilds the same.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)

# The Debian version names the build it holds as well.
set(BRINDLECOVE_DEB_VERSION ${BRINDLECOVE_PACKAGE_VERSION}+${BRINDLECOVE_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz
                   COMMAND gzip -9nkf ${changelog}
                   DEPENDS ${changelog}
                   VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT distribution)

# Each system's names for the processor, for the .deb, the .rpm and the tarball; the
# macOS build makes the tarball of the universal program alone (packaging/macos.cmake).
set(CPACK_GENERATOR DEB RPM TGZ)
if(APPLE)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_BRINDLECOVE_ARCHIVE_SYSTEM macos-universal)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE aarch64)
  set(CPACK_BRINDLECOVE_ARCHIVE_SYSTEM linux-arm64)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE x86_64)
  set(CPACK_BRINDLECOVE_ARCHIVE_SYSTEM linux-x86_64)
endif()
set(CPACK_PACKAGE_NAME brindlecove)
set(CPACK_PACKAGE_VERSION ${BRINDLECOVE_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Brindle Cove")
set(CPACK_PACKAGE_CONTACT ${BRINDLECOVE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Brindle Cove publisher service")
set(CPACK_PACKAGE_DESCRIPTION
    "brindlecove calls the tools of the Brindle Cove publisher service from the\n"
    "command line: applying for ad monetisation, installing the script tag and ad\n"
    "units, reporting, payouts, account and ad settings. It is written for website\n"
    "publishers and for the software agents that act for them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The macOS program is linked without its debug map already; a strip afterwards would
# void the arm64 slice's signature.
if(NOT APPLE)
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${BRINDLECOVE_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brindlecove.com/cli")
# The executable is static: it needs no shared library, only the system's CA certificates
# for https.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_URL "https://brindlecove.com/cli")
set(CPACK_RPM_PACKAGE_REQUIRES "ca-certificates")
# Nothing to find: the executable links no shared library.
set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
# The completion folders belong to the shells' packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man/man1 /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/zsh /usr/share/zsh/vendor-completions /usr/share/fish
    /usr/share/fish/vendor_completions.d)
# A release is rebuilt from SOURCE_DATE_EPOCH: the build time and file times come from it,
# and no build host is recorded.
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _build_id_links none")

set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/date_staged_files.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/per_generator.cmake)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/node_modules/" "/\\\\.git/")
include(CPack)
