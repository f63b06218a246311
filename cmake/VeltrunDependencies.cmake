# The outside libraries, found once for the whole tree. On Linux they are Debian's development
# packages. Neither mingw-w64 sysroot has packages for them, so a Windows build takes each from
# Debian's sources instead: nlohmann/json's headers, GoogleTest's source tree, Brotli's decoder
# (see VeltrunBrotli.cmake). asio (header-only, only its thread pool is used) comes from the
# build machine's headers in both. Libcurl and libsodium have Windows counterparts in the
# system, so only the Linux sources that use them look for them.
# Imported targets' headers are SYSTEM headers: our warning flags do not reach them.
find_package(Threads REQUIRED)

find_path(VELTRUN_ASIO_INCLUDE asio/thread_pool.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(asio::asio INTERFACE IMPORTED)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  set_target_properties(asio::asio PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VELTRUN_ASIO_INCLUDE}")
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
  add_library(brotli::decoder ALIAS PkgConfig::BROTLIDEC)
  if(VELTRUN_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(VELTRUN_BENCH)
    find_package(benchmark REQUIRED)
    # The peers the records benchmark measures ours against. RapidJSON is header-only and its
    # headers sit in /usr/include; the check only says which package is missing.
    find_package(simdjson REQUIRED)
    find_path(VELTRUN_RAPIDJSON_INCLUDE rapidjson/reader.h REQUIRED)
  endif()
  return()
endif()

# nlohmann/json and asio are header-only and target-neutral. Their headers are exposed through
# a directory of their own, so the build machine's /usr/include never reaches the cross compiler.
find_path(VELTRUN_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
file(CREATE_LINK "${VELTRUN_NLOHMANN_JSON_INCLUDE}/nlohmann" "${host_headers}/nlohmann" SYMBOLIC)
file(CREATE_LINK "${VELTRUN_ASIO_INCLUDE}/asio" "${host_headers}/asio" SYMBOLIC)
file(CREATE_LINK "${VELTRUN_ASIO_INCLUDE}/asio.hpp" "${host_headers}/asio.hpp" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${host_headers}")
# asio's Windows scheduler runs on an I/O completion port of Winsock's.
set_target_properties(asio::asio PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${host_headers}"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# Where the scripts put what they fetch for a Windows build (Brotli's source, the WebView2 SDK).
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(VELTRUN_FETCH_CACHE "$ENV{XDG_CACHE_HOME}/veltrun")
else()
  set(VELTRUN_FETCH_CACHE "$ENV{HOME}/.cache/veltrun")
endif()

include(VeltrunBrotli)

if(VELTRUN_TESTS)
  set(VELTRUN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest's source tree, built for the target (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # SYSTEM: our warning flags do not apply to GoogleTest's headers.
  add_subdirectory("${VELTRUN_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)
endif()
