/*
 * Builds and examines addresses by plain text search, without decoding or normalising anything.
 * The text from request_path_of is a view into the address it was given, so it is valid only as
 * long as that address.
 */
#include "shell/app_url.hpp"

#include <algorithm>
#include <cctype>

namespace veltrun::shell {

namespace {

// The casts are needed because std::tolower is undefined for negative values, which a plain char
// may hold.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string start_address(const AppOrigin& origin, std::string_view window_path) {
  std::string address = std::string(origin.scheme) + "://" + std::string(origin.host) + "/";
  if (window_path == "index.html") {
    return address;
  }
  // The root already ends in a slash, so "/a/b.html" and "a/b.html" give the same address.
  while (window_path.starts_with('/')) {
    window_path.remove_prefix(1);
  }
  return address + std::string(window_path);
}

bool is_app_address(const AppOrigin& origin, std::string_view address) {
  auto colon = address.find(':');
  if (colon == std::string_view::npos ||
      !equals_ignoring_case(address.substr(0, colon), origin.scheme)) {
    return false;
  }
  std::string_view rest = address.substr(colon + 1);
  if (!rest.starts_with("//")) {
    return false;
  }
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return equals_ignoring_case(authority, origin.host);
}

std::string_view request_path_of(std::string_view address) {
  auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) {
    return {};
  }
  std::string_view rest = address.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos || rest[path_start] != '/') {
    return {};
  }
  rest.remove_prefix(path_start);
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace veltrun::shell
