# Windows builds, cross-built with mingw-w64 (cmake/toolchains/) and run under
# wine here. Included before any target or compile option exists, so that
# googletest is built without the project's warning flags and every target gets
# the emulator.

# lumivo_windows_resources(TARGET DESCRIPTION [DESKTOP]): the manifest (UTF-8
# code page, Windows 10), the icon and the version of TARGET's .exe. Nothing
# elsewhere. DESKTOP: a program with windows, whose manifest also asks for the
# common controls 6 and per-monitor DPI awareness.
function(lumivo_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(arg "DESKTOP" "" "" ${ARGN})
  set(LUMIVO_RC_TARGET ${target})
  set(LUMIVO_RC_DESCRIPTION "${description}")
  set(LUMIVO_RC_ICON ${LUMIVO_WINDOWS_ICON})
  if(arg_DESKTOP)
    set(LUMIVO_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/lumivo-desktop.manifest)
  else()
    set(LUMIVO_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/lumivo.manifest)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
    ${LUMIVO_RC_ICON} ${LUMIVO_RC_MANIFEST})
  add_dependencies(${target} lumivo_windows_icon)
endfunction()

if(NOT WIN32)
  return()
endif()
if(NOT MINGW)
  message(FATAL_ERROR "Windows builds of Lumivo use the mingw-w64 toolchain files in cmake/toolchains/")
endif()
enable_language(RC)

# The programs' icon (16, 32, 48 and 256 pixels) is drawn by the same code as
# the Linux icons, which paints with Qt: lumivo-icons is built for the host,
# from this source tree in a build folder of its own, and writes the .ico.
include(ExternalProject)
set(LUMIVO_HOST_TOOLS_DIR ${PROJECT_BINARY_DIR}/host-tools)
set(LUMIVO_HOST_ICONS_TOOL ${LUMIVO_HOST_TOOLS_DIR}/desktop/ui/qt/lumivo-icons)
ExternalProject_Add(lumivo_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${LUMIVO_HOST_TOOLS_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DLUMIVO_UI=qt -DLUMIVO_BUILD_GUI=ON -DLUMIVO_BUILD_TESTS=OFF
             -DLUMIVO_BUILD_BENCH=OFF -DLUMIVO_WERROR=${LUMIVO_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target lumivo-icons
  # Follows changes of the drawings; the .ico is only made again when the tool changed.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${LUMIVO_HOST_ICONS_TOOL}
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
set(LUMIVO_WINDOWS_ICON ${PROJECT_BINARY_DIR}/generated/lumivo.ico)
add_custom_command(OUTPUT ${LUMIVO_WINDOWS_ICON}
  COMMAND ${LUMIVO_HOST_ICONS_TOOL} --ico ${LUMIVO_WINDOWS_ICON} 16 32 48 256
  DEPENDS lumivo_host_tools ${LUMIVO_HOST_ICONS_TOOL}
  COMMENT "Drawing the programs' icon"
  VERBATIM)
add_custom_target(lumivo_windows_icon DEPENDS ${LUMIVO_WINDOWS_ICON})

# Windows 10 is the oldest system the programs ask for (GetFinalPathNameByHandleW,
# the UTF-8 code page in the manifest).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# Asio picks its thread type by whether winpthreads' _POSIX_THREADS is defined
# when its config is read, that is by which standard headers came first
# (<memory>, <chrono>, <atomic> bring it in; <string> does not). Files that
# differ there build two layouts of the io_context's timer thread into one
# program, which corrupts the heap. One choice for every file: winpthreads,
# which std::thread uses anyway.
add_compile_definitions(ASIO_HAS_PTHREADS=1)
# Asio's templates make more sections than a plain object file holds.
add_compile_options(-Wa,-mbig-obj)
# One .exe without the compiler's DLLs (libstdc++, libgcc, winpthread).
add_link_options(-static)

# Header-only host packages (Asio, CLI11) through a folder of their own: the
# host's /usr/include also holds glibc's headers.
set(LUMIVO_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's Asio and CLI11 headers are")
set(LUMIVO_STAGING_INCLUDE_DIR ${PROJECT_BINARY_DIR}/staging/include)
file(MAKE_DIRECTORY ${LUMIVO_STAGING_INCLUDE_DIR})
foreach(entry asio asio.hpp CLI)
  if(NOT EXISTS ${LUMIVO_HOST_INCLUDE_DIR}/${entry})
    message(FATAL_ERROR "${LUMIVO_HOST_INCLUDE_DIR}/${entry} is missing: run scripts/deps windows")
  endif()
  file(CREATE_LINK ${LUMIVO_HOST_INCLUDE_DIR}/${entry} ${LUMIVO_STAGING_INCLUDE_DIR}/${entry} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${LUMIVO_STAGING_INCLUDE_DIR})

# OpenSSL: Debian ships none for mingw-w64, so scripts/openssl-windows builds
# Debian's source package of the Linux build's version, static, into
# <build>/openssl, once per build folder (it returns at once when that install
# is there). FindOpenSSL searches below the cross root only, hence the prefix
# joins the roots.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(LUMIVO_OPENSSL_ARCH x64)
else()
  set(LUMIVO_OPENSSL_ARCH x86)
endif()
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/openssl-windows ${LUMIVO_OPENSSL_ARCH} ${PROJECT_BINARY_DIR}
  RESULT_VARIABLE openssl_result)
if(NOT openssl_result EQUAL 0)
  message(FATAL_ERROR "scripts/openssl-windows ${LUMIVO_OPENSSL_ARCH} ${PROJECT_BINARY_DIR} failed (${openssl_result})")
endif()
set(OPENSSL_ROOT_DIR ${PROJECT_BINARY_DIR}/openssl)
set(OPENSSL_USE_STATIC_LIBS ON)
list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})

# Test programs run under wine, through ctest and at discovery; discovery waits
# for ctest, so that a build needs no wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(LUMIVO_WINE NAMES wine REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${LUMIVO_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# googletest from Debian's sources (libgtest-dev ships them), built by this
# toolchain.
if(LUMIVO_BUILD_TESTS)
  set(LUMIVO_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "googletest's sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${LUMIVO_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(library gtest gtest_main gmock)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()
