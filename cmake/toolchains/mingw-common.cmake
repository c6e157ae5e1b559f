# Shared part of the two mingw-w64 toolchain files; they set LUMIVO_MINGW_TRIPLE
# and include this. The posix-thread flavour of the compilers is the one whose
# libstdc++ has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

set(CMAKE_C_COMPILER ${LUMIVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMIVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMIVO_MINGW_TRIPLE}-windres)

# Libraries and headers only from the cross root: the host's /usr/include holds
# glibc's headers, which must never reach this compiler. Header-only host
# packages come through the staging folder that cmake/Windows.cmake lays out.
set(CMAKE_FIND_ROOT_PATH /usr/${LUMIVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
