# The Windows release files, included by cmd/CMakeLists.txt for a Windows build:
#   - brindlecove.exe's version resource and application manifest;
#   - brindlecove-<version>-windows-x86_64.zip: the executable stripped of its debugging
#     symbols, the README, the PowerShell completion and catalogue.json;
#   - brindlecove-<version>-windows-x86_64.msi, which installs the same four files under
#     Program Files\Brindle Cove\brindlecove and puts that folder on PATH.
# With BRINDLECOVE_SIGN_PFX the executable (before it goes into either) and the MSI are
# Authenticode-signed.

# The documents that brindlecove-docgen writes come from a native build.
set(BRINDLECOVE_POWERSHELL_COMPLETION "" CACHE FILEPATH "brindlecove.ps1 from a native build")
set(BRINDLECOVE_CATALOGUE_JSON "" CACHE FILEPATH "catalogue.json from a native build")
foreach(document POWERSHELL_COMPLETION CATALOGUE_JSON)
  if(NOT EXISTS "${BRINDLECOVE_${document}}")
    message(FATAL_ERROR "BRINDLECOVE_${document} must name the file of a native build")
  endif()
endforeach()
# Release settings: cache variables, which a variable of the same name in the environment
# of each configure replaces (`BRINDLECOVE_SIGN_PFX=... make release`).
function(brindlecove_release_setting name type default help)
  set(${name} "${default}" CACHE ${type} "${help}")
  if(DEFINED ENV{${name}})
    set(${name} "$ENV{${name}}" CACHE ${type} "${help}" FORCE)
  endif()
endfunction()
brindlecove_release_setting(BRINDLECOVE_SIGN_PFX FILEPATH ""
  "PKCS#12 file with the code-signing certificate; empty: the Windows files are not signed")
brindlecove_release_setting(BRINDLECOVE_SIGN_PASSWORD_FILE FILEPATH ""
  "file holding the password of BRINDLECOVE_SIGN_PFX")
brindlecove_release_setting(BRINDLECOVE_SIGN_TIMESTAMP_URL STRING ""
  "RFC 3161 time-stamping service for the signatures (optional)")
brindlecove_release_setting(BRINDLECOVE_RELEASE_URL STRING "https://brindlecove.com/cli/releases/{version}/"
  "where the release files are downloaded from; {version} stands for the package version")
if(BRINDLECOVE_SIGN_PFX)
  message(STATUS "Windows release files: signed with ${BRINDLECOVE_SIGN_PFX}")
else()
  message(STATUS "Windows release files: not signed (BRINDLECOVE_SIGN_PFX is not set)")
endif()

set(windows_dir ${PROJECT_SOURCE_DIR}/packaging/windows)
set(windows_out ${CMAKE_CURRENT_BINARY_DIR}/windows)
file(MAKE_DIRECTORY ${windows_out})

# Windows versions have four numbers; the package version has three.
set(BRINDLECOVE_FILE_VERSION ${BRINDLECOVE_PACKAGE_VERSION}.0)
string(REPLACE "." "," BRINDLECOVE_FILE_VERSION_COMMAS ${BRINDLECOVE_FILE_VERSION})
string(REGEX REPLACE " <.*" "" BRINDLECOVE_PUBLISHER_NAME "${BRINDLECOVE_MAINTAINER}")
set(BRINDLECOVE_MANIFEST ${windows_out}/brindlecove.exe.manifest)
configure_file(${windows_dir}/brindlecove.exe.manifest ${BRINDLECOVE_MANIFEST} @ONLY)
configure_file(${windows_dir}/brindlecove.rc.in ${windows_out}/brindlecove.rc @ONLY)
# Compiled here rather than as an RC source, which would hand windres the C++ compile options.
add_custom_command(
  OUTPUT ${windows_out}/brindlecove_rc.o
  COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff
          -i ${windows_out}/brindlecove.rc -o ${windows_out}/brindlecove_rc.o
  DEPENDS ${windows_out}/brindlecove.rc ${BRINDLECOVE_MANIFEST}
  VERBATIM)
target_sources(brindlecove PRIVATE ${windows_out}/brindlecove_rc.o)

set(release_name brindlecove-${BRINDLECOVE_PACKAGE_VERSION}-windows-x86_64)
set(stage ${windows_out}/stage)
set(staged ${stage}/brindlecove.exe ${stage}/README.md ${stage}/brindlecove.ps1
  ${stage}/catalogue.json)
add_custom_command(
  OUTPUT ${staged}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
  COMMAND ${CMAKE_STRIP} -o ${windows_out}/brindlecove-stripped.exe $<TARGET_FILE:brindlecove>
  COMMAND bash ${windows_dir}/sign.sh ${windows_out}/brindlecove-stripped.exe ${stage}/brindlecove.exe
          "${BRINDLECOVE_SIGN_PFX}" "${BRINDLECOVE_SIGN_PASSWORD_FILE}" "${BRINDLECOVE_SIGN_TIMESTAMP_URL}"
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${stage}/README.md
  COMMAND ${CMAKE_COMMAND} -E copy ${BRINDLECOVE_POWERSHELL_COMPLETION} ${stage}/brindlecove.ps1
  COMMAND ${CMAKE_COMMAND} -E copy ${BRINDLECOVE_CATALOGUE_JSON} ${stage}/catalogue.json
  DEPENDS brindlecove ${windows_dir}/sign.sh ${PROJECT_SOURCE_DIR}/README.md
          ${BRINDLECOVE_POWERSHELL_COMPLETION} ${BRINDLECOVE_CATALOGUE_JSON}
  VERBATIM)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/${release_name}.zip
  COMMAND ${Python3_EXECUTABLE} ${windows_dir}/make_zip.py ${CMAKE_BINARY_DIR}/${release_name}.zip ${staged}
  DEPENDS ${staged} ${windows_dir}/make_zip.py
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${CMAKE_BINARY_DIR}/${release_name}.zip)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/${release_name}.msi
  COMMAND ${Python3_EXECUTABLE} ${windows_dir}/build_msi.py
          --version ${BRINDLECOVE_PACKAGE_VERSION} --publisher ${BRINDLECOVE_PUBLISHER_NAME}
          --contact "${BRINDLECOVE_MAINTAINER}" --stage ${stage}
          --output ${windows_out}/${release_name}-unsigned.msi
  COMMAND bash ${windows_dir}/sign.sh ${windows_out}/${release_name}-unsigned.msi
          ${CMAKE_BINARY_DIR}/${release_name}.msi
          "${BRINDLECOVE_SIGN_PFX}" "${BRINDLECOVE_SIGN_PASSWORD_FILE}" "${BRINDLECOVE_SIGN_TIMESTAMP_URL}"
  DEPENDS ${staged} ${windows_dir}/build_msi.py ${windows_dir}/brindlecove.wxs.in ${windows_dir}/sign.sh
  VERBATIM)
add_custom_target(windows_msi ALL DEPENDS ${CMAKE_BINARY_DIR}/${release_name}.msi)

# The winget manifest set and the Scoop manifest, naming the MSI and the zip by their
# download URL and SHA-256, in windows-manifests/.
set(manifests ${CMAKE_BINARY_DIR}/windows-manifests)
add_custom_command(
  OUTPUT ${manifests}/scoop/brindlecove.json
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${manifests}
  COMMAND ${Python3_EXECUTABLE} ${windows_dir}/release_manifests.py
          --version ${BRINDLECOVE_PACKAGE_VERSION} --publisher ${BRINDLECOVE_PUBLISHER_NAME}
          --msi ${CMAKE_BINARY_DIR}/${release_name}.msi --zip ${CMAKE_BINARY_DIR}/${release_name}.zip
          --url-prefix ${BRINDLECOVE_RELEASE_URL} --output ${manifests}
  DEPENDS ${CMAKE_BINARY_DIR}/${release_name}.msi ${CMAKE_BINARY_DIR}/${release_name}.zip
          ${windows_dir}/release_manifests.py
  VERBATIM)
add_custom_target(windows_manifests ALL DEPENDS ${manifests}/scoop/brindlecove.json)

# For the tests of these files (tests/windows).
set(BRINDLECOVE_WINDOWS_STAGE ${stage} PARENT_SCOPE)
set(BRINDLECOVE_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/${release_name}.zip PARENT_SCOPE)
set(BRINDLECOVE_WINDOWS_MSI ${CMAKE_BINARY_DIR}/${release_name}.msi PARENT_SCOPE)
set(BRINDLECOVE_WINDOWS_MANIFESTS ${manifests} PARENT_SCOPE)
