# What a Windows user downloads: build-windows/orvella-VERSION-win64.zip,
# made by `cpack` in the build tree (`make windows`). It unpacks into a
# folder of its own holding the programs, the licence and a short README in
# Japanese and English. A program joins it with one line where it is built:
# install(TARGETS NAME RUNTIME DESTINATION .).

# The README in Windows' line breaks, for any editor that opens it there.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_BINARY_DIR}/packaging/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# The programs link expat, libzip, zlib, musl's memchr and the MinGW-w64 and
# GCC runtimes statically, so the zip carries their notices: the licence
# files of the sources the dependencies were built from, and Debian's
# copyright files of the cross toolchain's packages.
set(thirdParty ${PROJECT_BINARY_DIR}/packaging/THIRD-PARTY.txt)
set(notices
    "expat (XML parser)|${ORVELLA_WINDOWS_DEPS}/share/doc/expat/COPYING"
    "libzip (ZIP archives)|${ORVELLA_WINDOWS_DEPS}/share/doc/libzip/LICENSE"
    "zlib (deflate)|/usr/share/doc/libz-mingw-w64-dev/copyright"
    "musl (memchr)|${ORVELLA_WINDOWS_DEPS}/share/doc/musl/COPYRIGHT"
    "MinGW-w64 runtime and winpthreads|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
    "GCC runtime libraries (libstdc++, libgcc, libquadmath)|/usr/share/doc/gcc-mingw-w64-base/copyright")
set(text "Orvella for Windows contains the following software, linked into its programs.\n")
foreach(notice IN LISTS notices)
  string(REPLACE "|" ";" parts "${notice}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "No licence notice for ${name} at ${file}: run tools/build-windows-deps (make deps-windows) again")
  endif()
  file(READ "${file}" body)
  string(APPEND text "\n==============================================================================\n${name}\n==============================================================================\n\n${body}")
endforeach()
# Windows' line breaks, as README.txt has them; the texts are written as read.
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${thirdParty} "${text}")
install(FILES ${thirdParty} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvella)
set(CPACK_PACKAGE_FILE_NAME orvella-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
