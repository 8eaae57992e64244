# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, which std::thread
# needs). The libraries come from scripts/windows-deps: pass its prefix as
# -DZALVO_WINDOWS_PREFIX=... or in the environment variable of the same name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZALVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZALVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZALVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZALVO_MINGW_TRIPLE}-windres)

if(NOT ZALVO_WINDOWS_PREFIX AND DEFINED ENV{ZALVO_WINDOWS_PREFIX})
    set(ZALVO_WINDOWS_PREFIX "$ENV{ZALVO_WINDOWS_PREFIX}")
endif()
# The compiler checks read this file again in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZALVO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ZALVO_MINGW_TRIPLE})
if(ZALVO_WINDOWS_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${ZALVO_WINDOWS_PREFIX}/qt" "${ZALVO_WINDOWS_PREFIX}")
    list(PREPEND CMAKE_PREFIX_PATH "${ZALVO_WINDOWS_PREFIX}/qt" "${ZALVO_WINDOWS_PREFIX}")
    set(OPENSSL_ROOT_DIR "${ZALVO_WINDOWS_PREFIX}")
    # pkg-config must not answer with the build machine's own libraries.
    set(ENV{PKG_CONFIG_LIBDIR} "${ZALVO_WINDOWS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
endif()
# Programs (moc, rcc...) are the build machine's; everything else is Windows'.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
