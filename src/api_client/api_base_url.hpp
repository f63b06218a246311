#pragma once
// The cloud API base this program was built for (the API_BASE_URL build setting).
#include <string_view>

namespace veltrun {

std::string_view api_base_url();

}  // namespace veltrun
