#include "api_client/client_list.hpp"

#include "api_client/api_base_url.hpp"
#include "api_client/client_list_url.hpp"
#include "api_client/http_status.hpp"

namespace veltrun {
namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The HTTP layer already keeps the query out of its texts; this also covers a token that a
// reply echoes, into its `msg` or into a body the JSON reader then quotes.
std::string without_token(std::string text, std::string_view token) {
  replace_all(text, token, "***");
  replace_all(text, percent_encode_query_value(token), "***");
  return text;
}

}  // namespace

std::expected<std::vector<ApiFrpClient>, std::string> fetch_client_list(
    std::string_view base_url, std::string_view token, const HttpRequestOptions& options) {
  auto reply = http_get(client_list_url(base_url, token), options);
  if (!reply) return std::unexpected("API 请求失败: " + without_token(reply.error(), token));

  if (reply->status < 200 || reply->status > 299)
    return std::unexpected("API 请求失败，状态码: " + http_status_text(reply->status));

  if (reply->body_error)
    return std::unexpected("解析响应失败: " + without_token(*reply->body_error, token));
  auto result = api_result_from_text(reply->body);
  if (!result) return std::unexpected("解析响应失败: " + without_token(result.error(), token));

  // The service's own words, except for the user's token should it echo it back.
  if (result->code != 0) return std::unexpected(without_token(std::move(result->msg), token));
  if (!result->data) return std::unexpected(std::string("无数据返回"));
  return std::move(*result->data);
}

std::expected<std::vector<ApiFrpClient>, std::string> api_fetch_clients(
    std::string_view token, const std::atomic<bool>* cancel) {
  HttpRequestOptions options;
  options.cancel = cancel;
  return fetch_client_list(api_base_url(), token, options);
}

}  // namespace veltrun
