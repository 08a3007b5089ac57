# Cross-compiles pakex for 64-bit Windows with Debian's mingw-w64 and runs what it builds under
# wine. The posix flavour of the compiler is the one whose std::thread works (the encoder searches
# large inputs on several threads). Everything links statically, so the .exe files need nothing
# beside them on a bare Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PAKEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PAKEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PAKEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PAKEX_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PAKEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only libraries built for Windows (Debian has libpng and libimagequant for the
# host only), never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The programs run under wine, in a prefix of the build directory's own (created on first use,
# without dialogs), so that a build never touches the user's ~/.wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine-prefix")
endif()
# Wine shows the host's root directory as drive Z:, so a program under it reaches a host path
# such as the test binaries' own under this prefix.
set(PAKEX_HOST_PATH_PREFIX "Z:")
