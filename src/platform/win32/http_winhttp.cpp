// WinHTTP behind http_get, used asynchronously: the calling thread drives its one request step
// by step and waits for each step in short periods, so a cancel or a deadline ends the request
// within a fraction of a second. A blocking WinHTTP call cannot be ended like that: closing its
// handle from another thread does not abort it everywhere, and its own receive time-out does
// not always end a stalled read.
//
// Error texts are WinHTTP's messages for its 12xxx codes (from winhttp.dll's table) in the
// " (os error N)" form every other system error takes here.
#include "platform/http.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "platform/win32/error_text.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel flag; well under the second a cancel may take.
constexpr auto kPollPeriod = std::chrono::milliseconds(50);
// How long a closed request may take to say it is gone before the call returns regardless
// (the callback keeps what it uses alive). Closing cancels what is pending on Windows; Wine
// lets a pending receive run to its own time-out first.
constexpr auto kCloseWait = std::chrono::milliseconds(500);

// Wine's WinHTTP lets a socket's own time-out through (WSAETIMEDOUT) where Windows reports
// ERROR_WINHTTP_TIMEOUT, and it may beat the deadline kept here: a time-out reads the same
// whichever of the two ends the wait.
DWORD step_error(DWORD code) {
  if (code == static_cast<DWORD>(WSAETIMEDOUT)) return ERROR_WINHTTP_TIMEOUT;
  return code;
}

std::string winhttp_error_text(DWORD code) {
  return win32::module_error_text(GetModuleHandleW(L"winhttp.dll"), code);
}

// What the status callback hands the calling thread: the completion of the one operation in
// flight, and whether the request handle has gone. The callback owns a reference until the
// handle's last notification, so a call that stops waiting early leaves nothing dangling.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  bool completed = false;
  DWORD status = 0;   // WINHTTP_CALLBACK_STATUS_* of the completion
  DWORD value = 0;    // bytes read, or the error code of a failed step
  bool sent = false;  // the request went out: the connection and its handshake are done
  bool closed = false;
  char buffer[64 * 1024];  // WinHttpReadData's target
};

struct Completion {
  DWORD status;
  DWORD value;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;
  auto* owner = reinterpret_cast<std::shared_ptr<Channel>*>(context);
  Channel& channel = **owner;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    {
      std::lock_guard lock(channel.mutex);
      channel.closed = true;
    }
    channel.changed.notify_all();
    delete owner;  // the handle's last notification
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT) {
    std::lock_guard lock(channel.mutex);
    channel.sent = true;
    return;
  }
  DWORD value = 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      value = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      value = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    default:
      return;
  }
  {
    std::lock_guard lock(channel.mutex);
    channel.completed = true;
    channel.status = status;
    channel.value = value;
  }
  channel.changed.notify_all();
}

class Handle {
 public:
  explicit Handle(HINTERNET handle) : handle_(handle) {}
  ~Handle() {
    if (handle_) WinHttpCloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// The request handle with its status callback. Closing it aborts whatever is in flight; the
// destructor closes it and waits (a bounded time) for WinHTTP to let go of the channel.
class Request {
 public:
  Request(HINTERNET connection, const std::wstring& object)
      : channel_(std::make_shared<Channel>()) {
    handle_ = WinHttpOpenRequest(connection, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!handle_) return;
    auto* owner = new std::shared_ptr<Channel>(channel_);
    auto context = reinterpret_cast<DWORD_PTR>(owner);
    if (!WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(handle_, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                     WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                     WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      const DWORD error = GetLastError();
      delete owner;
      WinHttpCloseHandle(handle_);
      handle_ = nullptr;
      SetLastError(error);
    }
  }
  ~Request() {
    if (!handle_) return;
    WinHttpCloseHandle(handle_);
    std::unique_lock lock(channel_->mutex);
    channel_->changed.wait_for(lock, kCloseWait, [&] { return channel_->closed; });
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET get() const { return handle_; }
  char* buffer() { return channel_->buffer; }

  // The completion of the step in flight, or the code that ended the wait: the step's own
  // error, ERROR_OPERATION_ABORTED on cancel, ERROR_WINHTTP_TIMEOUT at the deadline, which is
  // `connect_deadline` until the request has gone out and `deadline` from then on.
  std::expected<Completion, DWORD> await(Clock::time_point deadline,
                                         Clock::time_point connect_deadline,
                                         const std::atomic<bool>* cancel) {
    std::unique_lock lock(channel_->mutex);
    for (;;) {
      const auto now = Clock::now();
      const auto until = channel_->sent ? deadline : connect_deadline;
      if (channel_->completed) {
        channel_->completed = false;
        if (channel_->status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
          return std::unexpected(step_error(channel_->value));
        return Completion{channel_->status, channel_->value};
      }
      if (cancel != nullptr && cancel->load(std::memory_order_acquire))
        return std::unexpected(static_cast<DWORD>(ERROR_OPERATION_ABORTED));
      if (now >= until) return std::unexpected(static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
      channel_->changed.wait_for(lock, std::min<Clock::duration>(until - now, kPollPeriod));
    }
  }

 private:
  std::shared_ptr<Channel> channel_;
  HINTERNET handle_ = nullptr;
};

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query, without the fragment
};

std::expected<Target, DWORD> crack(std::string_view url) {
  const std::wstring wide = win32::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    return std::unexpected(GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS)
    return std::unexpected(static_cast<DWORD>(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  if (parts.dwHostNameLength == 0)
    return std::unexpected(static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  if (parts.lpszUrlPath) target.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  target.object = target.object.substr(0, target.object.find(L'#'));
  return target;
}

int clamp_ms(std::chrono::milliseconds duration) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, INT_MAX));
}

std::optional<DWORD> query_number(HINTERNET request, DWORD what) {
  DWORD number = 0;
  DWORD size = sizeof number;
  if (!WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &number, &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return number;
}

bool has_header(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// The announced body length, when the body is delimited by one. WinHTTP ends a body whose
// connection closed early as if it were complete; this tells the two apart.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  if (has_header(request, WINHTTP_QUERY_TRANSFER_ENCODING)) return std::nullopt;
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  const std::string digits = win32::to_utf8(std::wstring_view(text, size / sizeof(wchar_t)));
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

// Reads a 2xx body to its end into `response`. Fails only when the body passes the limit.
std::expected<void, std::string> read_body(Request& request, HttpResponse& response,
                                           Clock::time_point deadline,
                                           const std::atomic<bool>* cancel) {
  const auto announced = content_length(request.get());
  for (;;) {
    if (!WinHttpReadData(request.get(), request.buffer(), sizeof(Channel::buffer), nullptr)) {
      response.body_error = winhttp_error_text(GetLastError());
      return {};
    }
    const auto read = request.await(deadline, deadline, cancel);
    if (!read) {
      response.body_error = winhttp_error_text(read.error());
      return {};
    }
    if (read->value == 0) break;
    if (read->value > kMaxResponseBodyBytes - response.body.size())
      return std::unexpected(std::string(kResponseBodyTooLarge));
    try {
      response.body.append(request.buffer(), read->value);
    } catch (const std::bad_alloc&) {
      response.body_error = winhttp_error_text(ERROR_NOT_ENOUGH_MEMORY);
      return {};
    }
  }
  if (announced && response.body.size() < *announced)
    response.body_error = winhttp_error_text(ERROR_WINHTTP_CONNECTION_ERROR);
  return {};
}

std::expected<HttpResponse, std::string> get(std::string_view url,
                                             const HttpRequestOptions& options) {
  const auto start = Clock::now();
  const auto total_deadline = start + options.total_timeout;
  const auto connect_deadline = std::min(total_deadline, start + options.connect_timeout);
  auto fail = [](DWORD code) { return std::unexpected(winhttp_error_text(code)); };

  // Cancelled before it began (a request that waited its turn while the program quit): a
  // connection opened now would only be closed again, which Wine lets take its time.
  if (options.cancel != nullptr && options.cancel->load(std::memory_order_acquire))
    return fail(ERROR_OPERATION_ABORTED);
  const auto target = crack(url);
  if (!target) return fail(target.error());

  // No agent: WinHTTP then sends no User-Agent header.
  Handle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session.get()) return fail(GetLastError());
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
    return fail(GetLastError());
  // The deadlines are kept here; WinHTTP's own time-outs only back them up.
  const int connect_ms = clamp_ms(options.connect_timeout);
  const int total_ms = clamp_ms(options.total_timeout);
  DWORD receive_ms = static_cast<DWORD>(total_ms);
  if (!WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, total_ms, total_ms) ||
      !WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_ms,
                        sizeof receive_ms))
    return fail(GetLastError());

  Handle connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
  if (!connection.get()) return fail(GetLastError());
  Request request(connection.get(), target->object);
  if (!request.get()) return fail(GetLastError());
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
    return fail(GetLastError());

  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0))
    return fail(GetLastError());
  // Under Wine the send completes only once the reply begins, so the connection deadline
  // ends with the request's going out, not with the send's completion.
  auto sent = request.await(total_deadline, connect_deadline, options.cancel);
  if (!sent) return fail(sent.error());
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail(GetLastError());
  auto head = request.await(total_deadline, total_deadline, options.cancel);
  if (!head) return fail(head.error());

  const auto status = query_number(request.get(), WINHTTP_QUERY_STATUS_CODE);
  if (!status) return fail(GetLastError());
  HttpResponse response;
  response.status = static_cast<int>(*status);
  if (response.status < 200 || response.status > 299) return response;  // the body is not read
  if (auto read = read_body(request, response, total_deadline, options.cancel); !read)
    return std::unexpected(read.error());
  return response;
}

}  // namespace

std::expected<HttpResponse, std::string> http_get(std::string_view url,
                                                  const HttpRequestOptions& options) {
  if (auto allowed = check_request_url(url); !allowed) return std::unexpected(allowed.error());
  auto response = get(url, options);
  // WinHTTP's messages name no URL today; should one ever, the query stays out of it.
  if (!response) return std::unexpected(redact_url_query(std::move(response.error()), url));
  if (response->body_error) response->body_error = redact_url_query(*response->body_error, url);
  return response;
}

}  // namespace veltrun
