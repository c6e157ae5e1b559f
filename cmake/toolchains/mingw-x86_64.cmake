# 64-bit Windows programs with Debian's mingw-w64 cross compiler.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(LUMIVO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
