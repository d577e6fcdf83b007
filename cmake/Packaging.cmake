# Installation and Debian packaging of lumbra2.
#
# Included from the top CMakeLists.txt after the executable target `lumbra2`
# has been defined:
#
#   include(cmake/Packaging.cmake)
#
# `cmake --install` puts the program, its manual page, its bash completion,
# and under share/doc/lumbra2 the README, the licence, the changelog, the
# sample board and the examples of scheduled runs. `cpack -G DEB` in the build directory makes the Debian package of
# the same files, with the Debian copyright file in place of the licence.

if(NOT TARGET lumbra2)
  message(FATAL_ERROR
    "cmake/Packaging.cmake must be included after the lumbra2 target is defined")
endif()

include(GNUInstallDirs)

# Folders made by the install get 0755 (less the umask, which the package
# undoes: cmake/CPackFolderModes.cmake).
set(LUMBRA2_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${LUMBRA2_DIRECTORY_PERMISSIONS})

set(LUMBRA2_UPSTREAM_CONTACT "lumbra2 maintainers <maintainers@lumbra2.org>")
set(LUMBRA_MAINTAINER "${LUMBRA2_UPSTREAM_CONTACT}" CACHE STRING
  "Maintainer field of the Debian package: \"Name <address>\"")
if(NOT LUMBRA_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<> ]+\\.[^<> ]+>$")
  message(FATAL_ERROR
    "LUMBRA_MAINTAINER is '${LUMBRA_MAINTAINER}'; it must read \"Name <user@host.domain>\"")
endif()

set(LUMBRA2_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH LUMBRA2_SOURCE_ROOT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${LUMBRA2_SOURCE_ROOT}/CHANGELOG ${LUMBRA2_SOURCE_ROOT}/LICENSE)

# The changelog's newest entry is the version being built.
file(STRINGS ${LUMBRA2_SOURCE_ROOT}/CHANGELOG LUMBRA2_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT LUMBRA2_CHANGELOG_TOP MATCHES "^lumbra2 \\(([^)]+)\\) ")
  message(FATAL_ERROR "CHANGELOG does not begin with an entry 'lumbra2 (VERSION) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR
    "CHANGELOG's newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()

install(TARGETS lumbra2
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed program carries no .comment section: the compilers' notes
# of their versions are of no use to it and would differ from one build
# machine to the next.
if(CMAKE_OBJCOPY)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumbra2\"
    COMMAND_ERROR_IS_FATAL ANY)")
else()
  message(STATUS "objcopy not found: the installed lumbra2 keeps its .comment section")
endif()

# Manual page and changelog: compressed at build time with `gzip -9n` (no
# file name and no time stamp in the header, so the result depends on the
# text alone). Each is copied next to its destination and compressed there,
# so no shell redirection is needed and every generator runs the same
# commands.
find_program(LUMBRA2_GZIP gzip REQUIRED)

function(lumbra2_gzip target source stage_name output)
  set(stage_dir ${CMAKE_BINARY_DIR}/${target}-stage)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${stage_dir}/${stage_name}
    COMMAND ${LUMBRA2_GZIP} -9nf ${stage_dir}/${stage_name}
    COMMAND ${CMAKE_COMMAND} -E rename ${stage_dir}/${stage_name}.gz ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${stage_name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

set(LUMBRA2_MAN_GZ ${CMAKE_BINARY_DIR}/lumbra2.1.gz)
lumbra2_gzip(lumbra2_man ${LUMBRA2_SOURCE_ROOT}/man/lumbra2.1 lumbra2.1 ${LUMBRA2_MAN_GZ})
install(FILES ${LUMBRA2_MAN_GZ}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(LUMBRA2_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
lumbra2_gzip(lumbra2_changelog ${LUMBRA2_SOURCE_ROOT}/CHANGELOG changelog ${LUMBRA2_CHANGELOG_GZ})

# Documentation and the sample board. The board's static file names its
# file area relative to the current folder, so it is tried from the doc
# folder: cd /usr/share/doc/lumbra2 && WAFFLE=examples/static lumbra2 ...
install(FILES ${LUMBRA2_SOURCE_ROOT}/README.md ${LUMBRA2_CHANGELOG_GZ}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${LUMBRA2_SOURCE_ROOT}/examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS ${LUMBRA2_DIRECTORY_PERMISSIONS})

# Completion of the option words for bash, where bash-completion looks
# for it when lumbra2 is first completed.
install(FILES ${LUMBRA2_SOURCE_ROOT}/completions/lumbra2
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

# The licence as it stands: for a plain install only. The package carries
# the same text in Debian's copyright file instead.
install(FILES ${LUMBRA2_SOURCE_ROOT}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

# Debian's machine-readable copyright file, made from LICENSE so that the
# licence text exists once.
file(STRINGS ${LUMBRA2_SOURCE_ROOT}/LICENSE LUMBRA2_LICENSE_LINES)
set(LUMBRA2_COPYRIGHT_HOLDER "")
set(LUMBRA2_LICENSE_BODY "")
set(LUMBRA2_LICENSE_STARTED OFF)
foreach(line IN LISTS LUMBRA2_LICENSE_LINES)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(LUMBRA2_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Permission is hereby granted")
    set(LUMBRA2_LICENSE_STARTED ON)
  endif()
  if(LUMBRA2_LICENSE_STARTED)
    if(line STREQUAL "")
      string(APPEND LUMBRA2_LICENSE_BODY " .\n")
    else()
      string(APPEND LUMBRA2_LICENSE_BODY " ${line}\n")
    endif()
  endif()
endforeach()
if(LUMBRA2_COPYRIGHT_HOLDER STREQUAL "" OR LUMBRA2_LICENSE_BODY STREQUAL "")
  message(FATAL_ERROR "LICENSE holds no 'Copyright (c)' line or no permission text")
endif()
set(LUMBRA2_COPYRIGHT ${CMAKE_BINARY_DIR}/debian/copyright)
file(WRITE ${LUMBRA2_COPYRIGHT}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: lumbra2
Upstream-Contact: ${LUMBRA2_UPSTREAM_CONTACT}

Files: *
Copyright: ${LUMBRA2_COPYRIGHT_HOLDER}
License: Expat

License: Expat
${LUMBRA2_LICENSE_BODY}")

# Files of the package alone: not part of a plain `cmake --install`.
install(FILES ${LUMBRA2_COPYRIGHT}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${LUMBRA2_SOURCE_ROOT}/cmake/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME lumbra2 COMPONENT deb EXCLUDE_FROM_ALL)

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumbra2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the lumbra2 authors")
set(CPACK_PACKAGE_CONTACT "${LUMBRA_MAINTAINER}")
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
# Everything but the plain licence, and the package's own files.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};lumbra2;Unspecified;/"
  "${CMAKE_BINARY_DIR};lumbra2;deb;/")

set(CPACK_DEBIAN_PACKAGE_NAME lumbra2)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMBRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Every time stamp in the package is SOURCE_DATE_EPOCH: as the caller set
# it, else the time of the last commit, else the date of the newest
# changelog entry. So two packages of one commit are the same bytes.
file(STRINGS ${LUMBRA2_SOURCE_ROOT}/CHANGELOG LUMBRA2_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" LUMBRA2_CHANGELOG_DATE "${LUMBRA2_CHANGELOG_TRAILER}")
execute_process(COMMAND date -d "${LUMBRA2_CHANGELOG_DATE}" +%s
  OUTPUT_VARIABLE LUMBRA2_CHANGELOG_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
find_package(Git QUIET)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CPackFolderModes.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceDate.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [=[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "")
  if(NOT "@GIT_EXECUTABLE@" STREQUAL "")
    execute_process(COMMAND "@GIT_EXECUTABLE@" -C "@LUMBRA2_SOURCE_ROOT@" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    set(epoch "@LUMBRA2_CHANGELOG_EPOCH@")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
]=])

include(CPack)
