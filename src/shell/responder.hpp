#pragma once
// The answer channel of one page call. A responder settles its call exactly once, from any
// thread: resolved with a JSON value, or rejected with an error value (for the program's own
// commands a plain text). One that is dropped unsettled rejects its call, so no page promise
// is left waiting forever.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltrun::shell {

struct CallOutcome {
  bool ok = false;
  std::string json;  // the value (ok) or the error value (not ok) as JSON text
};

class Responder {
 public:
  using Sink = std::function<void(CallOutcome)>;  // must accept a call from any thread

  Responder() = default;
  Responder(Sink sink, std::string command);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // `json_value` is JSON text; "null" for a command without a value.
  void resolve_json(std::string json_value);
  void resolve(const nlohmann::json& value);
  // The page receives `error_text` as a string.
  void reject(std::string_view error_text);
  void reject_value(const nlohmann::json& error);

  // False once settled (or moved from).
  explicit operator bool() const { return static_cast<bool>(sink_); }
  const std::string& command() const { return command_; }

 private:
  void settle(CallOutcome outcome);

  Sink sink_;
  std::string command_;
};

// JSON text of a value as the page receives it: compact, invalid UTF-8 replaced (outside text,
// such as process output, must never make the answer unreadable).
std::string to_page_json(const nlohmann::json& value);

}  // namespace veltrun::shell
