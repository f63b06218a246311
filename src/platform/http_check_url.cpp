/*
 * Judges a URL by its text alone, scheme before length, without parsing the rest.
 */
#include <algorithm>
#include <cctype>

#include "platform/http.hpp"

namespace veltrun {

std::expected<void, std::string> check_request_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  const bool https = url.size() >= scheme.size() &&
                     std::ranges::equal(url.substr(0, scheme.size()), scheme, [](char a, char b) {
                       // Only the URL's side needs lowering, as the scheme is lower case already;
                       // the cast keeps bytes above 127 from reaching tolower as negative values.
                       return std::tolower(static_cast<unsigned char>(a)) == b;
                     });
  if (!https) return std::unexpected(std::string("only https:// URLs are allowed"));
  if (url.size() > kMaxUrlBytes)
    return std::unexpected("URL longer than " + std::to_string(kMaxUrlBytes) + " bytes");
  return {};
}

}  // namespace veltrun
