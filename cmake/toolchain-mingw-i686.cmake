# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (the -posix compilers, whose
# standard library has std::thread) and runs the built programs under Wine
# (scripts/install-win32-deps installs both).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(AUDCAP_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${AUDCAP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AUDCAP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${AUDCAP_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${AUDCAP_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${AUDCAP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and add_test run the Windows programs through Wine, in a prefix of the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
