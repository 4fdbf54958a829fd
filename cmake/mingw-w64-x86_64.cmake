# Cross-building for 64-bit Windows with Debian's MinGW-w64 GCC. The posix
# thread model gives std::thread and std::mutex through winpthread; the win32
# model has neither in GCC 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVELLA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVELLA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVELLA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVELLA_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW-w64 tree (zlib among them) and
# from the dependencies built with this same file into ORVELLA_WINDOWS_DEPS;
# programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVELLA_MINGW_TRIPLET})
if(ORVELLA_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ORVELLA_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with no DLL beside it: libstdc++, libgcc and winpthread linked in,
# and zlib's archive rather than the import library of its DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

