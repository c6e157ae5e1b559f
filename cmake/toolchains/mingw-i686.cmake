# 32-bit Windows programs with Debian's mingw-w64 cross compiler.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(LUMIVO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
