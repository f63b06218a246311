#pragma once
// One HTTPS GET per call, each with a fresh client: no connection pool, no cookies, no
// headers of ours (no User-Agent), TLS verified against the system's certificate store,
// redirects not followed, proxies and compression at the library's defaults.
//
//   auto reply = http_get(url);
//   if (!reply) return "API 请求失败: " + reply.error();
//   if (reply->status < 200 || reply->status > 299) ...;
//   if (reply->body_error) return "解析响应失败: " + *reply->body_error;
//
// Rules every back end keeps (libcurl here, WinHTTP on Windows):
// - https only. check_request_url refuses any other URL before anything is sent, and the
//   library itself is limited to https, for redirects too should one ever be followed.
// - The status comes first: a final status outside 200..299 is answered with an empty body,
//   which is never read, however large the server says it is.
// - A 2xx body longer than kMaxResponseBodyBytes fails with kResponseBodyTooLarge as soon as
//   more than that has arrived; the rest is not read.
// - Error texts are the HTTP library's own description of the failure, or the texts here.
//   Where a library text names the request URL, the URL appears without its query and
//   fragment (redact_url_query), so a secret carried in the query never reaches an error.
//   WinHTTP's are its message for the error code in the " (os error N)" form (os_error.hpp);
//   a cancel gives the system's text for ERROR_OPERATION_ABORTED there.
// Safe to call from any number of threads at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrun {

// A real reply of the cloud API is a few kilobytes; this bounds what a broken or hostile
// server can make the program hold and the page show.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{8} << 20;
inline constexpr std::string_view kResponseBodyTooLarge = "response body larger than 8 MiB";

// The longest URL a request takes. libcurl builds the whole request head in a buffer of at
// most 1 MiB (and parses no URL of 8,000,000 bytes or more); a longer one would fail there
// with "Out of memory" or "No URL set", so it is refused before, with a text that says why.
inline constexpr std::size_t kMaxUrlBytes = 1'000'000;

struct HttpRequestOptions {
  std::chrono::milliseconds connect_timeout{15'000};  // until the connection is made
  std::chrono::milliseconds total_timeout{60'000};    // the whole request, body included
  // Tests only: trust the certificate authorities of this PEM file instead of the system's.
  // libcurl only: WinHTTP verifies against the system's store alone, so the Windows tests put
  // their CA into the current user's Root store instead.
  std::filesystem::path ca_file;
  // When set and it turns true, the request ends within about a second with the library's
  // "aborted" error: the program is quitting and nobody waits for the answer any more. Already
  // true when the request begins: the same error at once.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  int status = 0;    // the final status code
  std::string body;  // the body bytes as received; empty for a status outside 200..299
  // Set when a 2xx response head arrived but the body could not be read to its end; `body`
  // then holds what arrived.
  std::optional<std::string> body_error;
};

// The error is the text of a request that was refused (check_request_url), could not be
// sent or got no complete response head (name look-up, connection, TLS, protocol failure,
// time-out), or whose 2xx body was too large (kResponseBodyTooLarge).
std::expected<HttpResponse, std::string> http_get(std::string_view url,
                                                  const HttpRequestOptions& options = {});

// Shared by the HTTP back ends, before a request: the URL must begin with "https://" (in any
// letter case) and be at most kMaxUrlBytes long. The texts never quote the URL.
std::expected<void, std::string> check_request_url(std::string_view url);

// `text` with every occurrence of `url` replaced by the URL without its query and fragment,
// and any remaining occurrence of the query itself removed. Shared by the HTTP back ends.
std::string redact_url_query(std::string text, std::string_view url);

}  // namespace veltrun
