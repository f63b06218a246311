// libcurl behind http_get. One easy handle per call, never shared, so calls are independent
// and safe to run at once; CURLOPT_NOSIGNAL keeps libcurl's time-outs off SIGALRM, which would
// not be safe with threads.
#include <cstring>
#include <exception>

#include <curl/curl.h>

#include "platform/http.hpp"

namespace veltrun {
namespace {

bool curl_ready() {
  // curl_global_init is not itself thread-safe; a function-local static runs it exactly once.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct Transfer {
  std::string body;
  int status = 0;               // the code of the latest status line
  bool head_complete = false;   // a final (non-1xx) response head ended
  bool body_skipped = false;    // ended by us after a final head outside 2xx
  bool body_too_large = false;  // ended by us once the body passed the limit
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (size * count > kMaxResponseBodyBytes - transfer.body.size()) {
    transfer.body_too_large = true;
    return 0;
  }
  try {
    transfer.body.append(data, size * count);
  } catch (const std::exception&) {
    return 0;  // curl turns a short count into CURLE_WRITE_ERROR
  }
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200": the code follows the first space.
    transfer.head_complete = false;
    transfer.status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      for (auto at = space + 1; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
        transfer.status = transfer.status * 10 + (line[at] - '0');
        if (transfer.status > 999) break;
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    if (transfer.status >= 200) transfer.head_complete = true;
    if (transfer.head_complete && transfer.status > 299) {
      transfer.body_skipped = true;
      return 0;  // the status says it all: the body is never read
    }
  }
  return size * count;
}

class EasyHandle {
 public:
  EasyHandle() : handle_(curl_easy_init()) {}
  ~EasyHandle() {
    if (handle_) curl_easy_cleanup(handle_);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

long milliseconds(std::chrono::milliseconds duration) {
  return static_cast<long>(duration.count() > 0 ? duration.count() : 1);
}

std::string failure_text(CURLcode code, const char* error_buffer, std::string_view url) {
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return redact_url_query(std::move(text), url);
}

// libcurl calls this at least once a second, also while it resolves and connects.
int on_progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load(std::memory_order_acquire) ? 1 : 0;
}

}  // namespace

std::expected<HttpResponse, std::string> http_get(std::string_view url,
                                                  const HttpRequestOptions& options) {
  if (auto allowed = check_request_url(url); !allowed) return std::unexpected(allowed.error());
  if (!curl_ready()) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  EasyHandle easy;
  CURL* curl = easy.get();
  if (!curl) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));

  const std::string target(url);
  const std::string ca_file = options.ca_file.string();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;

  // Nothing but https, for a redirect too should one ever be followed.
  if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK) {
    return std::unexpected(std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)));
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options.connect_timeout));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(options.total_timeout));
  // A proxy's CONNECT reply is not the response head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (options.cancel != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    // libcurl's callback data is non-const; on_progress only reads through it.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.cancel));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (!ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }

  const CURLcode result = curl_easy_perform(curl);
  if (transfer.body_too_large) return std::unexpected(std::string(kResponseBodyTooLarge));
  if (result != CURLE_OK && !transfer.head_complete) {
    return std::unexpected(failure_text(result, error_buffer, url));
  }

  HttpResponse response;
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
    response.status = static_cast<int>(status);
  } else {
    response.status = transfer.status;
  }
  response.body = std::move(transfer.body);
  if (result != CURLE_OK && !transfer.body_skipped)
    response.body_error = failure_text(result, error_buffer, url);
  return response;
}

}  // namespace veltrun
