#include "api_client/token_mask.hpp"

#include <array>

#include "api_client/client_list_url.hpp"
#include "records/json_reader.hpp"

namespace veltrun {
namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string json_escaped(std::string_view token) {
  std::string quoted;
  write_json_string(token, quoted);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

// Inside a quoted value every quote is escaped, so `string "` followed by the quoted token
// and an unescaped closing quote can only be a whole value, never part of a longer one.
std::string mask_token_values(std::string text, std::string_view token) {
  if (token.empty()) return text;
  const std::string masked = describe_string("***");
  const std::array forms{std::string(token), percent_encode_query_value(token),
                         json_escaped(token)};
  for (const auto& form : forms) replace_all(text, describe_string(form), masked);
  return text;
}

}  // namespace veltrun
