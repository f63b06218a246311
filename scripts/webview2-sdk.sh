#!/usr/bin/env bash
# Restores the WebView2 SDK package from NuGet, once, into the cache directory the Windows
# builds read it from (CMake's VELTRUN_WEBVIEW2_SDK defaults to the same place): its headers
# compile the WebView2 shell, its WebView2Loader.dll ships beside veltrun.exe. The package's
# files never enter the source tree.
# Usage: scripts/webview2-sdk.sh   (prints the package directory)
set -euo pipefail
cd "$(dirname "$0")/.."

project=cmake/webview2-sdk/webview2-sdk.csproj
version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\[\([^]]*\)\]".*/\1/p' "$project")
[[ -n $version ]] || { echo "webview2-sdk.sh: no pinned version in $project" >&2; exit 1; }
packages="${XDG_CACHE_HOME:-$HOME/.cache}/veltrun/nuget"
package_dir="$packages/microsoft.web.webview2/$version"
if [[ -f $package_dir/build/native/include/WebView2.h ]]; then
  echo "$package_dir"
  exit 0
fi

# dotnet writes its restore outputs (obj/) beside the project: keep them out of the tree.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$project" "$scratch/"
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
  dotnet restore "$scratch/webview2-sdk.csproj" --packages "$packages" >&2
[[ -f $package_dir/build/native/include/WebView2.h ]] || {
  echo "webview2-sdk.sh: the restore left no WebView2.h under $package_dir" >&2
  exit 1
}
echo "$package_dir"
