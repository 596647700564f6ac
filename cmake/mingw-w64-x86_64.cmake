# Cross-builds static 64-bit Windows programs with Debian's MinGW-w64 compilers and runs them
# under Wine. The libraries come from the prefix scripts/windows-deps prints:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DZOLVANE_MINGW_PREFIX="$(scripts/windows-deps | tail -1)"
# ZOLVANE_MINGW_PREFIX may come from the environment instead.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# The -posix variants: the -win32 thread model has no std::thread, std::mutex or
# std::condition_variable in this GCC.
set(_zolvane_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_zolvane_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zolvane_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_zolvane_triple}-windres)
set(CMAKE_AR ${_zolvane_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_zolvane_triple}-ranlib CACHE FILEPATH "")

if(NOT ZOLVANE_MINGW_PREFIX AND DEFINED ENV{ZOLVANE_MINGW_PREFIX})
  set(ZOLVANE_MINGW_PREFIX "$ENV{ZOLVANE_MINGW_PREFIX}")
endif()
if(NOT EXISTS "${ZOLVANE_MINGW_PREFIX}/.complete")
  message(FATAL_ERROR "Set ZOLVANE_MINGW_PREFIX to the prefix scripts/windows-deps prints "
                      "(now \"${ZOLVANE_MINGW_PREFIX}\")")
endif()
# try_compile projects read this file again, and see only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOLVANE_MINGW_PREFIX)

# Libraries, headers and packages only from the Windows side, never the Linux ones in /usr;
# programs (pkg-config, the compilers) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${ZOLVANE_MINGW_PREFIX}" /usr/${_zolvane_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg_check_modules sees only the prefix's .pc files; they list the static libraries' own
# dependencies (ws2_32, crypt32, bcrypt, ...) under Libs, as the prefix has no DLLs.
set(ENV{PKG_CONFIG_LIBDIR} "${ZOLVANE_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# One .exe with no DLLs beside it: libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests, gtest_discover_tests and add_test(COMMAND <target>) run the .exe through Wine in the
# project's own Wine prefix (scripts/wine-env).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
