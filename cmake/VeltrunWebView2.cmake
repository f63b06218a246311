# The WebView2 SDK for the Windows shell, restored from NuGet by scripts/webview2-sdk.sh into
# the cache directory below (never into the tree): webview2::sdk gives its headers (SYSTEM, so
# our warning flags stay out of them) and VELTRUN_WEBVIEW2_LOADER names the target's
# WebView2Loader.dll, which ships beside veltrun.exe.
set(webview2_version 1.0.2903.40)  # as pinned in cmake/webview2-sdk/webview2-sdk.csproj
set(default_webview2_sdk "$ENV{HOME}/.cache/veltrun/nuget/microsoft.web.webview2/${webview2_version}")
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(default_webview2_sdk "$ENV{XDG_CACHE_HOME}/veltrun/nuget/microsoft.web.webview2/${webview2_version}")
endif()
set(VELTRUN_WEBVIEW2_SDK "${default_webview2_sdk}" CACHE PATH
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
