/*
 * Fetches the account's client list over HTTP and reduces each way it can fail to one message. The
 * checks run from the outside in: URL length, transport, status, body, JSON, then the API's own
 * result code.
 */
#include "api_client/client_list.hpp"

#include "api_client/api_base_url.hpp"
#include "api_client/client_list_url.hpp"
#include "api_client/http_status.hpp"
#include "api_client/token_mask.hpp"

namespace veltrun {

std::expected<std::vector<ApiFrpClient>, std::string> fetch_client_list(
    std::string_view base_url, std::string_view token, const HttpRequestOptions& options) {
  const std::string url = client_list_url(base_url, token);
  if (url.size() > kMaxUrlBytes)
    return std::unexpected(std::string("API 请求失败: the token is too long for a URL"));
  auto reply = http_get(url, options);
  if (!reply) return std::unexpected("API 请求失败: " + reply.error());

  if (reply->status < 200 || reply->status > 299)
    return std::unexpected("API 请求失败，状态码: " + http_status_text(reply->status));

  // Checked after the status, so an HTTP error is reported as such even if its body was
  // unreadable.
  if (reply->body_error) return std::unexpected("解析响应失败: " + *reply->body_error);
  auto result = read_record<ApiResult>(reply->body);
  // A parse error may quote the reply, so token values are masked first.
  if (!result)
    return std::unexpected("解析响应失败: " + mask_token_values(std::move(result.error()), token));

  if (result->code != 0) return std::unexpected(std::move(result->msg));
  // Missing data is an error, but an empty list is a valid result.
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
