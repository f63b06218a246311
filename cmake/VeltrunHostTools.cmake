# In a cross build the generators must run on the build machine. This same source tree is
# configured a second time with the build machine's compiler and VELTRUN_HOST_TOOLS_ONLY, and
# its programs come back as imported executables under the names a native build gives them,
# so the rules that run them read the same in both builds.
include(ExternalProject)

set(host_tools_dir "${CMAKE_BINARY_DIR}/host-tools")
set(embed_assets "${host_tools_dir}/tools/veltrun_embed_assets")
ExternalProject_Add(veltrun_host_tools
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${host_tools_dir}"
  CMAKE_ARGS -DVELTRUN_HOST_TOOLS_ONLY=ON -DCMAKE_BUILD_TYPE=Release
  # The sub-build decides itself whether a generator source changed.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${embed_assets}"
  INSTALL_COMMAND "")

add_executable(veltrun_embed_assets IMPORTED GLOBAL)
set_target_properties(veltrun_embed_assets PROPERTIES IMPORTED_LOCATION "${embed_assets}")
add_dependencies(veltrun_embed_assets veltrun_host_tools)
