#include "api_client/uuid.hpp"

#include <cstddef>

#include "platform/random.hpp"

namespace veltrun {

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random_bytes(bytes);
  return format_uuid_v4(bytes);
}

}  // namespace veltrun
