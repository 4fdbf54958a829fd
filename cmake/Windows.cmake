# Orvella for 64-bit Windows, cross-built with MinGW-w64 (the windows preset)
# and tested here under wine. The core is the same source as on Linux; its
# CMake file picks the Windows implementations of the platform services.

add_subdirectory(core)
# The tests read and set the x87 control word through glibc's names.
target_include_directories(orvella_core PUBLIC core/platform/windows)
# memchr from musl (tools/build-windows-deps), ahead of msvcrt.dll's, which
# under wine compares a byte at a time: every program that links the core
# takes it, since the archive comes before the C runtime on the link line.
find_library(ORVELLA_MUSL_MEMCHR musl-memchr)
if(NOT ORVELLA_MUSL_MEMCHR)
  message(FATAL_ERROR "No musl memchr in ${ORVELLA_WINDOWS_DEPS}: dependencies built before it came; "
                      "run tools/build-windows-deps (make deps-windows) again")
endif()
target_link_libraries(orvella_core PUBLIC ${ORVELLA_MUSL_MEMCHR})
add_subdirectory(cli)

# The window: its commands, and the Win32 view over them.
enable_language(RC)
add_subdirectory(app/commands)
add_subdirectory(app/win32)

if(NOT ORVELLA_BUILD_TESTS)
  return()
endif()
enable_testing()

# GoogleTest from Debian's source of it (/usr/src/googletest, package
# googletest), built with the same compiler as the tests.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(orvella_test_support STATIC tests/support/ExactValue.cpp tests/support/Lines.cpp)
add_library(orvella::test_support ALIAS orvella_test_support)
target_include_directories(orvella_test_support PUBLIC tests/support)
target_link_libraries(orvella_test_support PUBLIC orvella::core GTest::gtest)
orvella_warnings(orvella_test_support)

# Each test program runs under wine as one test: a wine process per case
# would cost more than the cases themselves. The prefix is made on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/run-wine ${CMAKE_BINARY_DIR}/wineprefix)

# The core's tests that need no POSIX test support (temporary folders,
# permissions, signals), and the Windows save.
add_executable(core_tests
  tests/core/BatchPlanWindowsTest.cpp
  tests/core/CoordinateTextTest.cpp
  tests/core/ExtendedFloatTest.cpp
  tests/core/FileNamesWindowsTest.cpp
  tests/core/OwnLineSetTest.cpp
  tests/core/PackedLengthsTest.cpp
  tests/core/ProcessorsTest.cpp
  tests/core/ProcessorsWindowsTest.cpp
  tests/core/SafeSaveWindowsTest.cpp
  tests/core/ShiftCoordinatesTest.cpp
  tests/core/ShiftFromPointsTest.cpp
  tests/core/StrLstUtlTest.cpp
  tests/core/UnitCmdRspTest.cpp
)
target_link_libraries(core_tests PRIVATE orvella::test_support GTest::gtest_main)
orvella_warnings(core_tests)
add_test(NAME core_tests COMMAND core_tests)
# Wine takes the character set of the names it gives Linux from the locale,
# and the save tests use names beyond ASCII: the test does not depend on the
# caller's locale (none at all on a fresh system).
set_tests_properties(core_tests PROPERTIES ENVIRONMENT LC_ALL=C.UTF-8)

# orvella-shift.exe against the Linux build's orvella-shift, and the zip.
add_subdirectory(tests/cli)
add_subdirectory(tests/packaging)

# The window's end-to-end run: Orvella.exe under wine on an X server of its
# own, worked with the keyboard; its files are compared with the Linux
# build's orvella-shift's too. hold-file.exe is the other program that keeps
# a file open; window-controls.exe reads the places and texts of the
# window's controls, which wine draws into one X window.
add_executable(hold_file tests/app/win32/HoldFile.cpp)
set_target_properties(hold_file PROPERTIES OUTPUT_NAME hold-file)
target_link_options(hold_file PRIVATE -municode)
orvella_warnings(hold_file)
add_executable(window_controls tests/app/win32/WindowControls.cpp)
set_target_properties(window_controls PROPERTIES OUTPUT_NAME window-controls)
target_link_options(window_controls PRIVATE -municode)
orvella_warnings(window_controls)
add_test(NAME app_win32_end_to_end
         COMMAND ${PROJECT_SOURCE_DIR}/tests/app/win32/end-to-end.sh $<TARGET_FILE:Orvella> $<TARGET_FILE:hold_file>
                 ${CMAKE_BINARY_DIR}/wineprefix ${CMAKE_BINARY_DIR}/tests/app/win32
                 ${ORVELLA_LINUX_BUILD}/cli/orvella-shift $<TARGET_FILE:window_controls>)
set_tests_properties(app_win32_end_to_end PROPERTIES TIMEOUT 300)
