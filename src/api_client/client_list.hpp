#pragma once
// The user's cloud client records, fetched anew with every call: nothing is cached or kept.
#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"
#include "records/records.hpp"

namespace veltrun {

// One GET of client_list_url(base_url, token), judged in this order, each failure its text:
//   URL too long for the client     "API 请求失败: the token is too long for a URL"
//   no response head, or a body
//   over the HTTP client's limit    "API 请求失败: <HTTP client's text>"
//   status outside 200..299         "API 请求失败，状态码: <code> <reason phrase>"
//   body unreadable / not a reply   "解析响应失败: <HTTP client's or JSON reader's text>"
//   `code` not 0                    the reply's `msg`, unchanged (possibly empty)
//   `code` 0 without `data`         "无数据返回"
// otherwise the clients in the service's order. `success` is never consulted. The texts of
// our own steps never contain the token: the HTTP client's never carry the URL's query, and
// where the JSON reader quotes a value that is the token, it reads "***" (mask_token_values).
// The service's `msg` is its own words and stays as it is.
std::expected<std::vector<ApiFrpClient>, std::string> fetch_client_list(
    std::string_view base_url, std::string_view token, const HttpRequestOptions& options);

// The command's work: fetch_client_list against the built-in API base with default options;
// `cancel` (may be null) ends the request early when the program quits.
std::expected<std::vector<ApiFrpClient>, std::string> api_fetch_clients(
    std::string_view token, const std::atomic<bool>* cancel = nullptr);

}  // namespace veltrun
