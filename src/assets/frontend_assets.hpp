#pragma once
// The program's own front end, generated from the front-end build output when the program is
// built (target veltrun_frontend_assets).
#include "assets/asset_set.hpp"

namespace veltrun {

extern const AssetSet FRONTEND_ASSETS;

}  // namespace veltrun
