# What trelvan installs and how it is packaged. Included by the top-level CMakeLists.txt
# after the targets are made.
#
# A plain `cmake --install` gives what any user expects: the program, its manual, its bash
# completion, the README and the licence (component "docs"). Debian's own files, the DEP-5
# copyright file and the compressed changelog (component "debian"), go only into CPack's
# Debian package (cpack -G DEB), which leaves the README and the licence out, as Debian's
# copyright file already holds the licence; dpkg-buildpackage (debian/rules) installs its
# own. The Windows download (cpack -G ZIP) holds the program, the
# manual as text, the README and the licence.
#
# Packages are reproducible: the archives' times come from SOURCE_DATE_EPOCH, and where
# that is not set, from the changelog's date (packaging/cpack_options.cmake.in).
include(GNUInstallDirs)
set(TRELVAN_MAN_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/trelvan.1)
configure_file(doc/trelvan.1.in ${TRELVAN_MAN_SOURCE} @ONLY)
find_program(GZIP gzip)
find_program(GROFF groff)

if(WIN32)
  install(TARGETS trelvan RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION . COMPONENT docs)
  if(GROFF)
    # Plain text: no overstriking or escape sequences for a Windows reader.
    set(TRELVAN_MAN_TEXT ${CMAKE_CURRENT_BINARY_DIR}/trelvan.txt)
    add_custom_command(OUTPUT ${TRELVAN_MAN_TEXT}
      COMMAND ${GROFF} -man -Tutf8 -P-cbou ${TRELVAN_MAN_SOURCE} > ${TRELVAN_MAN_TEXT}
      DEPENDS ${TRELVAN_MAN_SOURCE})
    add_custom_target(man_text ALL DEPENDS ${TRELVAN_MAN_TEXT})
    install(FILES ${TRELVAN_MAN_TEXT} DESTINATION .)
  endif()
else()
  install(TARGETS trelvan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Compressed, as Debian keeps them; -n leaves the build time out of the files.
  if(GZIP)
    set(TRELVAN_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/trelvan.1.gz)
    set(TRELVAN_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    add_custom_command(OUTPUT ${TRELVAN_MAN_PAGE}
      COMMAND ${GZIP} -9nc ${TRELVAN_MAN_SOURCE} > ${TRELVAN_MAN_PAGE}
      DEPENDS ${TRELVAN_MAN_SOURCE})
    add_custom_command(OUTPUT ${TRELVAN_CHANGELOG}
      COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/debian/changelog > ${TRELVAN_CHANGELOG}
      DEPENDS debian/changelog)
    add_custom_target(compressed_docs ALL DEPENDS ${TRELVAN_MAN_PAGE} ${TRELVAN_CHANGELOG})
  else()
    set(TRELVAN_MAN_PAGE ${TRELVAN_MAN_SOURCE})
    set(TRELVAN_CHANGELOG debian/changelog)
  endif()
  install(FILES ${TRELVAN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES doc/trelvan.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME trelvan)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
  install(FILES debian/copyright ${TRELVAN_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# The package's facts are written once, in debian/control, which Debian's own tools read;
# the packages made here (the cross .debs, the Windows .zip) take them from there.
file(READ ${PROJECT_SOURCE_DIR}/debian/control trelvan_control)
foreach(field Maintainer Section Priority)
  if(NOT trelvan_control MATCHES "\n${field}: ([^\n]+)")
    message(FATAL_ERROR "debian/control has no ${field} field")
  endif()
  set(trelvan_control_${field} "${CMAKE_MATCH_1}")
endforeach()
if(NOT trelvan_control MATCHES "\nDescription: ([^\n]+)((\n [^\n]*)*)")
  message(FATAL_ERROR "debian/control has no Description field")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_MATCH_1}")
# The long description's lines, without the space that begins each; " ." is an empty one.
string(REGEX REPLACE "^\n " "" trelvan_description "${CMAKE_MATCH_2}")
string(REPLACE "\n " "\n" trelvan_description "${trelvan_description}")
string(REGEX REPLACE "(^|\n)\\.(\n|$)" "\\1\\2" CPACK_PACKAGE_DESCRIPTION "${trelvan_description}")
set(CPACK_PACKAGE_NAME trelvan)
set(CPACK_PACKAGE_VENDOR "trelvan developers")
set(CPACK_PACKAGE_CONTACT "${trelvan_control_Maintainer}")
set(CPACK_STRIP_FILES ON)
# One package of the components named, whatever the generator.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_COMPONENTS_ALL Unspecified docs)
  # Unpacked, the download is one folder named after it, as without components.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME trelvan)
set(CPACK_DEBIAN_PACKAGE_SECTION "${trelvan_control_Section}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "${trelvan_control_Priority}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A cross build is packaged for its target: dpkg would name the machine's own
# architecture, and the dependency on the C library is worked out from the target's
# libc6, unpacked in TRELVAN_TARGET_ROOT by tools/target-root.sh with its package
# information. Without it, packaging stops and says so (cpack_options.cmake.in).
set(TRELVAN_PACKAGE_NEEDS_TARGET_ROOT "")
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_program(DPKG_ARCHITECTURE dpkg-architecture)
  if(DPKG_ARCHITECTURE)
    execute_process(COMMAND ${DPKG_ARCHITECTURE} -t${TRELVAN_TRIPLET} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    # The folder of the target's libraries: the compiler's triplet but for i386, whose
    # compiler is i686's.
    execute_process(COMMAND ${DPKG_ARCHITECTURE} -t${TRELVAN_TRIPLET} -qDEB_HOST_MULTIARCH
      OUTPUT_VARIABLE trelvan_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT trelvan_multiarch)
    set(trelvan_multiarch ${TRELVAN_TRIPLET})
  endif()
  if(TRELVAN_TARGET_ROOT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      ${TRELVAN_TARGET_ROOT}/lib/${trelvan_multiarch} ${TRELVAN_TARGET_ROOT}/usr/lib/${trelvan_multiarch})
  else()
    set(TRELVAN_PACKAGE_NEEDS_TARGET_ROOT
      "bash tools/target-root.sh ${TRELVAN_TRIPLET} ${CMAKE_BINARY_DIR}/target-root")
  endif()
endif()
configure_file(packaging/cpack_options.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake)
include(CPack)
