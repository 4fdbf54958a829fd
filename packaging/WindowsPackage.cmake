# What a Windows user downloads: build-windows/orvella-VERSION-win64.zip,
# made by `cpack` in the build tree (`make windows`). It unpacks into a
# folder of its own holding the programs, the licence and a short README in
# Japanese and English. A program joins it with one line where it is built:
# install(TARGETS NAME RUNTIME DESTINATION .).

# The README in Windows' line breaks, for any editor that opens it there.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_BINARY_DIR}/packaging/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvella)
set(CPACK_PACKAGE_FILE_NAME orvella-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
