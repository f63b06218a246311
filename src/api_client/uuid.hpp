#pragma once
// Random identifiers for new tunnels.
#include <array>
#include <cstdint>
#include <string>

namespace veltrun {

// A random UUID, version 4 (RFC 4122 variant), as 36 characters: lower-case hex digits in
// groups of 8, 4, 4, 4 and 12 joined by "-". The bytes come from the OS random source.
std::string random_uuid_v4();

// The same text form for 16 given bytes, with the version and variant bits set.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

}  // namespace veltrun
