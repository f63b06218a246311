/*
 * Builds the client list URL by stripping slashes from the end of the base, so the joined path
 * does not get a doubled one, and percent-encoding the token, so no byte of it can end the query
 * value or begin another parameter.
 */
#include "api_client/client_list_url.hpp"

namespace veltrun {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode_query_value(std::string_view value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Plain char may be signed: without the cast, a UTF-8 byte such as 0xE4 could be negative and
    // index outside kHex. As unsigned it gives 14 and 4, hence "%E4".
    const auto byte = static_cast<unsigned char>(ch);
    if (is_unreserved(byte)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string client_list_url(std::string_view base, std::string_view token) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += "/client/list?frp_token=";
  url += percent_encode_query_value(token);
  return url;
}

}  // namespace veltrun
