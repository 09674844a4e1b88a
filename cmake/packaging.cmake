# What a user installs, made by CPack from the install rules here (see
# tools/release.sh): on Windows a zip of the DLL, the host and the user guide
# in one folder; on Linux a tarball and a Debian package of the same tree,
# the host in bin/ and the module in lib/levelscope/, where the host looks
# for it (host/CMakeLists.txt). Only the library and the host are shipped:
# release builds leave the tests out.
if(NOT TARGET levelscope-host)
  return()
endif()

# The module only: its import library (Windows) is for linking, which no
# host does.
install(TARGETS levelscope
  RUNTIME DESTINATION ${LEVELSCOPE_INSTALL_MODULE_DIR}
  LIBRARY DESTINATION ${LEVELSCOPE_INSTALL_MODULE_DIR}
  ARCHIVE DESTINATION lib COMPONENT link_library EXCLUDE_FROM_ALL)
install(TARGETS levelscope-host RUNTIME DESTINATION ${LEVELSCOPE_INSTALL_BIN_DIR})
# The user guide. On Linux it goes beside the copyright as README.md: a
# Debian documentation folder holds no installation notes by that name.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/INSTALL.md DESTINATION ${LEVELSCOPE_INSTALL_DOC_DIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/INSTALL.md DESTINATION ${LEVELSCOPE_INSTALL_DOC_DIR} RENAME README.md)
endif()

if(NOT WIN32)
  # What a Debian system expects beside the programs: the licence as
  # debian/copyright, the changelog (compressed, the package being native),
  # the manual page, generated from the host's help, and bash completion.
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${LEVELSCOPE_INSTALL_DOC_DIR})
  set(levelscope_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${levelscope_changelog}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/debian/changelog > ${levelscope_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog VERBATIM)
  find_program(LEVELSCOPE_HELP2MAN help2man)
  set(levelscope_man ${PROJECT_BINARY_DIR}/levelscope-host.1.gz)
  if(LEVELSCOPE_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    add_custom_command(OUTPUT ${levelscope_man}
      COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:levelscope-host> -DHELP2MAN=${LEVELSCOPE_HELP2MAN}
              -DOUTPUT=${levelscope_man} -DWORK=${PROJECT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      DEPENDS levelscope-host ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake VERBATIM)
    add_custom_target(levelscope_man_page ALL DEPENDS ${levelscope_man} ${levelscope_changelog})
    install(FILES ${levelscope_man} DESTINATION share/man/man1)
  else()
    add_custom_target(levelscope_man_page ALL DEPENDS ${levelscope_changelog})
    message(STATUS "help2man not found: the packages will have no manual page (Debian: help2man)")
  endif()
  install(FILES ${levelscope_changelog} DESTINATION ${LEVELSCOPE_INSTALL_DOC_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/host/completion/levelscope-host.bash
          DESTINATION share/bash-completion/completions RENAME levelscope-host)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(levelscope_arch x86_64)
  set(levelscope_windows_arch x64)
else()
  set(levelscope_arch x86)
  set(levelscope_windows_arch x86)
endif()

set(CPACK_PACKAGE_NAME levelscope)
set(CPACK_PACKAGE_VENDOR Levelscope)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Audio level meter module and its reference host")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME levelscope-${PROJECT_VERSION}-windows-${levelscope_windows_arch})
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME levelscope-${PROJECT_VERSION}-linux-${levelscope_arch})
  # The Debian package: levelscope_VERSION_ARCH.deb, installed under /usr.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGE_CONTACT "Levelscope developers <levelscope@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "levelscope-host meters audio files or a built-in test signal through the
Levelscope module (or any module of its format), writes CSV, WAV and PNG
plots, and validates module libraries as a strict host would.")
  # The libraries the host and the module link (libc6, libstdc++6,
  # libsndfile1, ...) as dpkg-shlibdeps finds them, and gnuplot, which the
  # host runs for --plot.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnuplot-nox | gnuplot")
endif()
include(CPack)
