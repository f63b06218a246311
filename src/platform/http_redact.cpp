#include "platform/http.hpp"

namespace veltrun {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string redact_url_query(std::string text, std::string_view url) {
  const auto cut = url.find_first_of("?#");
  if (cut == std::string_view::npos) return text;
  replace_all(text, url, url.substr(0, cut));
  if (url[cut] == '?') {
    // A library may also quote the request target alone ("/path?query"): the query goes
    // wherever it still appears.
    const auto query = url.substr(cut + 1, url.find('#', cut) - (cut + 1));
    if (!query.empty()) {
      replace_all(text, "?" + std::string(query), "");
      replace_all(text, query, "");
    }
  }
  return text;
}

}  // namespace veltrun
