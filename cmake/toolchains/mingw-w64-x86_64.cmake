# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX-threads variant, so
# std::thread, std::mutex and std::condition_variable work). Test executables run under
# wine: headless, silent, in a prefix of their own inside the build tree.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_plinth_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_plinth_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_plinth_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_plinth_mingw}-windres)

# Headers, libraries and packages come from the target's sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_plinth_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything we link is self-contained: the C++ runtime, libgcc and winpthreads go in
# statically, so neither a test executable nor the plug-in DLL needs a MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# add_test(NAME .. COMMAND <target>) and gtest discovery run executables through this
# (scripts/wine-run.sh: headless, silent, a start that wine itself fails is tried again).
# The prefix lives in the build tree (created on first use; scripts/run-windows-tests.sh
# prepares it with `wineboot -i` first); mono and gecko are never offered.
set(PLINTH_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "wine prefix for running tests")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh" "${PLINTH_WINEPREFIX}")

# pkg-config must not hand the Linux system's .pc files (engine, libsndfile) to a Windows
# build: search only the target's sysroot, which has none.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_plinth_mingw}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
