# Libraries of the Windows cross-build, under the same target names the Linux build gets
# from pkg-config and find_package, so the modules' CMakeLists stay free of OS branches.
#   PkgConfig::SODIUM     libsodium from Debian's source, static (portable C code paths)
#   PkgConfig::BROTLIDEC  Brotli decoder from Debian's source, static
#   PkgConfig::LIBZIP     libzip from Debian's source (its own CMake build), static, over
#                         Debian's zlib for mingw-w64 (libz-mingw-w64-dev), static
#   PkgConfig::ICU        nothing to link: IDNA goes through the system (see support/)
#   nlohmann_json, fmt    Debian's headers (header-only)
#   GTest::*              GoogleTest built from Debian's source (/usr/src/googletest)
#   corvella::webview2    WebView2 SDK headers and WebView2Loader.dll (NuGet)
set(CORVELLA_WIN_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Downloaded Windows dependencies")
execute_process(
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/prepare-deps.sh" "${CORVELLA_WIN_DEPS}"
  RESULT_VARIABLE _prep)
if(NOT _prep EQUAL 0)
  message(FATAL_ERROR "Preparing the Windows dependencies failed (see above)")
endif()
set(_src "${CORVELLA_WIN_DEPS}/src")

# Third-party C code: its own warnings are not ours to fix.
function(_corvella_third_party target)
  target_compile_options(${target} PRIVATE -w)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# --- libsodium: every source, as its MSVC project builds it. sodium.h includes
# sodium/version.h, which only the MSVC tree has pre-generated.
file(COPY "${_src}/libsodium/builds/msvc/version.h" DESTINATION "${_src}/libsodium/src/libsodium/include/sodium")
file(GLOB_RECURSE _sodium_sources "${_src}/libsodium/src/libsodium/*.c")
add_library(corvella_sodium STATIC ${_sodium_sources})
target_include_directories(corvella_sodium
  PUBLIC "${_src}/libsodium/src/libsodium/include"
  PRIVATE "${_src}/libsodium/src/libsodium/include/sodium")
target_compile_definitions(corvella_sodium PUBLIC SODIUM_STATIC PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1 HAVE_TI_MODE=1)
target_link_libraries(corvella_sodium PUBLIC advapi32)
_corvella_third_party(corvella_sodium)
add_library(PkgConfig::SODIUM ALIAS corvella_sodium)

# --- Brotli decoder.
file(GLOB _brotli_sources "${_src}/brotli/c/common/*.c" "${_src}/brotli/c/dec/*.c")
add_library(corvella_brotlidec STATIC ${_brotli_sources})
target_include_directories(corvella_brotlidec PUBLIC "${_src}/brotli/c/include")
_corvella_third_party(corvella_brotlidec)
add_library(PkgConfig::BROTLIDEC ALIAS corvella_brotlidec)

# --- libzip: reading plain zip packages is all the updater does, so no encryption
# backends, no bzip2/lzma, no tools.
set(ZLIB_USE_STATIC_LIBS ON)
foreach(_opt ENABLE_COMMONCRYPTO ENABLE_GNUTLS ENABLE_MBEDTLS ENABLE_OPENSSL ENABLE_WINDOWS_CRYPTO
             ENABLE_BZIP2 ENABLE_LZMA BUILD_TOOLS BUILD_REGRESS BUILD_EXAMPLES BUILD_DOC
             BUILD_SHARED_LIBS LIBZIP_DO_INSTALL)
  set(${_opt} OFF CACHE BOOL "" FORCE)
endforeach()
set(CMAKE_POLICY_DEFAULT_CMP0063 NEW)
add_subdirectory("${_src}/libzip" "${CMAKE_BINARY_DIR}/libzip" EXCLUDE_FROM_ALL SYSTEM)
_corvella_third_party(zip)
target_compile_definitions(zip PUBLIC ZIP_STATIC)
add_library(PkgConfig::LIBZIP ALIAS zip)

add_library(corvella_no_icu INTERFACE)
add_library(PkgConfig::ICU ALIAS corvella_no_icu)

# --- Header-only libraries from Debian (the same headers for any target). They sit
# straight in /usr/include, which must not reach a mingw build: link them into a folder.
set(_headers "${CORVELLA_WIN_DEPS}/include")
file(MAKE_DIRECTORY "${_headers}")
foreach(_dir nlohmann fmt)
  if(NOT EXISTS "${_headers}/${_dir}")
    file(CREATE_LINK "/usr/include/${_dir}" "${_headers}/${_dir}" SYMBOLIC)
  endif()
endforeach()
add_library(corvella_json INTERFACE)
target_include_directories(corvella_json SYSTEM INTERFACE "${_headers}")
add_library(nlohmann_json::nlohmann_json ALIAS corvella_json)
add_library(corvella_fmt INTERFACE)
target_compile_definitions(corvella_fmt INTERFACE FMT_HEADER_ONLY=1)
target_include_directories(corvella_fmt SYSTEM INTERFACE "${_headers}")
add_library(fmt::fmt ALIAS corvella_fmt)

# --- WebView2 SDK.
file(GLOB _wv2 LIST_DIRECTORIES true "${CORVELLA_WIN_DEPS}/nuget/microsoft.web.webview2/*")
list(SORT _wv2)
list(GET _wv2 -1 _wv2)
add_library(corvella_webview2 INTERFACE)
# NOTE: WebView2.h includes "EventToken.h"; mingw-w64 ships it as eventtoken.h, and
# this file system tells the two apart.
set(_wv2_shim "${CORVELLA_WIN_DEPS}/webview2-shim")
file(MAKE_DIRECTORY "${_wv2_shim}")
file(WRITE "${_wv2_shim}/EventToken.h" "#pragma once\n#include <eventtoken.h>\n")
target_include_directories(corvella_webview2 SYSTEM INTERFACE "${_wv2}/build/native/include" "${_wv2_shim}")
set(CORVELLA_WEBVIEW2_LOADER "${_wv2}/runtimes/win-x64/native/WebView2Loader.dll" CACHE INTERNAL "")
add_library(corvella::webview2 ALIAS corvella_webview2)

# --- GoogleTest.
if(CORVELLA_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own CMake already names them GTest::gtest, GTest::gmock...
  foreach(_t gtest gtest_main gmock gmock_main)
    set_target_properties(${_t} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endforeach()
endif()
