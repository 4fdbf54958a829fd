# What a distribution package holds beyond the programs, the desktop entry
# and the icons: the manual pages (English and Japanese), the bash completion,
# the AppStream metainfo, the licence and the changelog. And the Debian
# package itself: `make deb`, or `cpack -G DEB` in a build tree.

set(packagingDir ${PROJECT_SOURCE_DIR}/packaging)
set(packagingBinaryDir ${PROJECT_BINARY_DIR}/packaging)
set(orvellaDocDir ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvella)

# Manual pages and the changelog are installed compressed as Debian wants
# them: gzip -9, without a name or time stamp, so that builds are reproducible.
# The source's @PROJECT_VERSION@ is replaced; `name` is its path below the
# packaging folder, and it is installed under its own file name with .gz.
function(orvella_install_gzipped source destination name)
  set(plain ${packagingBinaryDir}/${name})
  configure_file(${source} ${plain} @ONLY)
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND sh -c "gzip -9nc \"$1\" > \"$1.gz\"" sh ${plain}
    DEPENDS ${plain}
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(orvella-gzip-${target} ALL DEPENDS ${plain}.gz)
  install(FILES ${plain}.gz DESTINATION ${destination})
endfunction()

# The English pages name the window's controls in ASCII, so they read in any
# locale; the Japanese ones, UTF-8, name them as the window shows them and are
# what man shows in a Japanese locale.
set(manDir ${CMAKE_INSTALL_MANDIR}/man1)
set(japaneseManDir ${CMAKE_INSTALL_MANDIR}/ja/man1)
orvella_install_gzipped(${packagingDir}/orvella-shift.1 ${manDir} orvella-shift.1)
orvella_install_gzipped(${packagingDir}/ja/orvella-shift.1 ${japaneseManDir} ja/orvella-shift.1)
if(ORVELLA_BUILD_APP)
  orvella_install_gzipped(${packagingDir}/Orvella.1 ${manDir} Orvella.1)
  orvella_install_gzipped(${packagingDir}/ja/Orvella.1 ${japaneseManDir} ja/Orvella.1)
  install(FILES ${packagingDir}/io.github.orvella.Orvella.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
endif()
# bash-completion loads a command's completion on demand from this folder.
install(FILES ${packagingDir}/orvella-shift.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME orvella-shift)
install(FILES ${packagingDir}/copyright DESTINATION ${orvellaDocDir})
install(FILES ${packagingDir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME orvella)
# Debian's name for the packaging changelog, which is what this file is.
orvella_install_gzipped(${packagingDir}/changelog ${orvellaDocDir} changelog.Debian)

# The Debian package. Orvella's arithmetic is x87 80-bit, so it is built for
# amd64 only.
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  return()
endif()
file(STRINGS ${packagingDir}/changelog changelogHead LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)-]+)-([^)]+)\\)" _ "${changelogHead}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog starts with version ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvella)
set(CPACK_PACKAGE_VENDOR "The Orvella authors")
set(CPACK_PACKAGE_CONTACT "The Orvella authors <orvella@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shift the coordinates of a KML file by a ground distance")
# Debian wants the lines of the description within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
Orvella moves the geometry of a KML file by a fixed ground distance: a
survey, a drone track or a digitised map that sits a few metres off is
moved exactly and losslessly, without re-exporting it through a GIS package.

Only the coordinate tuples change, by up to 999.9 m towards north and east
in 10 cm steps; every other line of the file is written back byte for byte.
The arithmetic is done in x87 80-bit extended precision, so the result is
the same on every machine, and a save never destroys a file.

The package holds the window Orvella (Qt 6, Japanese texts) and the command
orvella-shift for batch work, whose messages are in English or Japanese.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps. Qt's window-system plugins and a
# font with Japanese glyphs are only recommended by Qt, yet without them the
# window cannot open or shows empty boxes for its texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-ipafont-gothic | fonts-noto-cjk")
include(CPack)
