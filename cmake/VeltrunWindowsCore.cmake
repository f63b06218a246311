# The Windows cross build, for now: the records module and the platform layer, and their tests
# (which run through CMAKE_CROSSCOMPILING_EMULATOR where the toolchain found one). Neither
# target sysroot has packages for the libraries below, so they come from Debian's sources.

# nlohmann/json is header-only and target-neutral. Its headers are exposed through a directory
# of their own, so the build machine's /usr/include never reaches the cross compiler.
find_path(VELTRUN_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
file(CREATE_LINK "${VELTRUN_NLOHMANN_JSON_INCLUDE}/nlohmann" "${host_headers}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${host_headers}")

if(VELTRUN_TESTS)
  enable_testing()
  set(VELTRUN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest's source tree, built for the target (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # SYSTEM: our warning flags do not apply to GoogleTest's headers.
  add_subdirectory("${VELTRUN_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)
endif()

add_subdirectory(src/records)
add_subdirectory(src/platform)
if(VELTRUN_TESTS)
  add_subdirectory(tests/fixtures)
  add_subdirectory(tests)
endif()
