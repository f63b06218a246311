#pragma once
// One HTTP(S) GET per call, each with a fresh client: no connection pool, no cookies, no
// headers of ours (no User-Agent), TLS verified against the system's certificate store,
// redirects not followed, proxies and compression at the library's defaults.
//
//   auto reply = http_get(url);
//   if (!reply) return "API 请求失败: " + reply.error();
//   if (reply->status < 200 || reply->status > 299) ...;
//   if (reply->body_error) return "解析响应失败: " + *reply->body_error;
//
// Error texts are the HTTP library's own description of the failure (libcurl here, WinHTTP on
// Windows). Where such a text names the request URL, the URL appears without its query and
// fragment, so a secret carried in the query never reaches an error text.
// Safe to call from any number of threads at once.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrun {

struct HttpRequestOptions {
  std::chrono::milliseconds connect_timeout{15'000};  // until the connection is made
  std::chrono::milliseconds total_timeout{60'000};    // the whole request, body included
  // Tests only: trust the certificate authorities of this PEM file instead of the system's.
  std::filesystem::path ca_file;
  // When set and it turns true, the request ends within about a second with the library's
  // "aborted" error: the program is quitting and nobody waits for the answer any more.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  int status = 0;    // the final status code
  std::string body;  // the body bytes as received
  // Set when the response head arrived but the body could not be read to its end; `body`
  // then holds what arrived.
  std::optional<std::string> body_error;
};

// The error is the text of a request that could not be sent or got no complete response
// head (name look-up, connection, TLS, protocol failure, time-out, a URL that is not
// http:// or https://).
std::expected<HttpResponse, std::string> http_get(std::string_view url,
                                                  const HttpRequestOptions& options = {});

// `text` with every occurrence of `url` replaced by the URL without its query and fragment,
// and any remaining occurrence of the query itself removed. Shared by the HTTP back ends.
std::string redact_url_query(std::string text, std::string_view url);

}  // namespace veltrun
