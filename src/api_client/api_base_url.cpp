/*
 * Fixes the API base at compile time; building without it fails.
 */
#include "api_client/api_base_url.hpp"

#ifndef VELTRUN_API_BASE_URL
#error "VELTRUN_API_BASE_URL must be defined by the build"
#endif

namespace veltrun {

std::string_view api_base_url() { return VELTRUN_API_BASE_URL; }

}  // namespace veltrun
