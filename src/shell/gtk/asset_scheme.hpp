#pragma once
// The custom URI scheme that serves the application's own content to the web views:
// "veltrun://localhost/<path>", answered by the program's asset lookup. The scheme is
// registered as secure (module scripts, history routing and the page's APIs work as on https)
// and CORS-enabled (module scripts load with crossorigin).
#include <functional>
#include <optional>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/engine.hpp"

namespace veltrun::shell::gtk {

using AssetLookup = std::function<std::optional<Asset>(std::string_view request_path)>;

void register_asset_scheme(WebKitWebContext* context, AssetLookup lookup);

}  // namespace veltrun::shell::gtk
