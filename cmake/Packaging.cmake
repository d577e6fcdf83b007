# Installation and Debian packaging of lumbra2.
#
# Included from the top CMakeLists.txt after the executable target `lumbra2`
# has been defined:
#
#   include(cmake/Packaging.cmake)
#
# Installs the executable and the compressed manual page, and sets up CPack
# to build a .deb (`cpack -G DEB` in the build directory).

if(NOT TARGET lumbra2)
  message(FATAL_ERROR
    "cmake/Packaging.cmake must be included after the lumbra2 target is defined")
endif()

include(GNUInstallDirs)

install(TARGETS lumbra2
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual page: compressed at build time with `gzip -9n` (no file name and no
# time stamp in the header, so the result depends on the page alone).
find_program(LUMBRA2_GZIP gzip REQUIRED)

set(LUMBRA2_MAN_PAGE ${CMAKE_CURRENT_LIST_DIR}/../man/lumbra2.1)
cmake_path(NORMAL_PATH LUMBRA2_MAN_PAGE)
set(LUMBRA2_MAN_STAGE ${CMAKE_BINARY_DIR}/man-stage/lumbra2.1)
set(LUMBRA2_MAN_GZ ${CMAKE_BINARY_DIR}/lumbra2.1.gz)

# The page is copied next to its destination and compressed there, so no
# shell redirection is needed and every generator runs the same commands.
add_custom_command(
  OUTPUT ${LUMBRA2_MAN_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man-stage
  COMMAND ${CMAKE_COMMAND} -E copy ${LUMBRA2_MAN_PAGE} ${LUMBRA2_MAN_STAGE}
  COMMAND ${LUMBRA2_GZIP} -9nf ${LUMBRA2_MAN_STAGE}
  COMMAND ${CMAKE_COMMAND} -E rename ${LUMBRA2_MAN_STAGE}.gz ${LUMBRA2_MAN_GZ}
  DEPENDS ${LUMBRA2_MAN_PAGE}
  COMMENT "Compressing manual page lumbra2.1"
  VERBATIM)

add_custom_target(lumbra2_man ALL DEPENDS ${LUMBRA2_MAN_GZ})

install(FILES ${LUMBRA2_MAN_GZ}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumbra2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "lumbra2 developers")
set(CPACK_PACKAGE_CONTACT "lumbra2 developers <lumbra2@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "file listing compiler for Waffle bulletin-board systems")
set(CPACK_PACKAGE_DESCRIPTION
  "lumbra2 walks the file areas of a Waffle bulletin-board system and writes
one plain-text listing of every file in them, with sizes, dates and the
descriptions from each directory's descriptions file. It honours the
board's per-directory access files, so that the listing shows only what a
chosen class of caller (access level, privilege level, groups, passworded
areas) may see. The listing can be offered for download or sent out by a
mail archive server.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME lumbra2)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
