# The WebView2 SDK for the Windows shell, restored from NuGet by scripts/webview2-sdk.sh into
# the cache directory below (never into the tree): webview2::sdk gives its headers (SYSTEM, so
# our warning flags stay out of them) and VELTRUN_WEBVIEW2_LOADER names the target's
# WebView2Loader.dll, which ships beside veltrun.exe.
file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/webview2-sdk/webview2-sdk.csproj" pinned
     REGEX "Include=\"Microsoft.Web.WebView2\" Version=")
string(REGEX REPLACE ".*Version=\"\\[([^]]*)\\]\".*" "\\1" webview2_version "${pinned}")
set(VELTRUN_WEBVIEW2_SDK "${VELTRUN_FETCH_CACHE}/nuget/microsoft.web.webview2/${webview2_version}"
    CACHE PATH
    "The restored Microsoft.Web.WebView2 package (scripts/webview2-sdk.sh)")
if(NOT EXISTS "${VELTRUN_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "The WebView2 SDK is not at ${VELTRUN_WEBVIEW2_SDK}: "
                      "run scripts/webview2-sdk.sh, or set VELTRUN_WEBVIEW2_SDK")
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(webview2_arch x64)
else()
  set(webview2_arch x86)
endif()
set(VELTRUN_WEBVIEW2_LOADER "${VELTRUN_WEBVIEW2_SDK}/build/native/${webview2_arch}/WebView2Loader.dll")

add_library(webview2::sdk INTERFACE IMPORTED)
set_target_properties(webview2::sdk PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VELTRUN_WEBVIEW2_SDK}/build/native/include"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VELTRUN_WEBVIEW2_SDK}/build/native/include")
