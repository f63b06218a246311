#pragma once
// One call of the front end as the dispatcher sees it: a plain value that the shell builds
// from its message and tests build by hand.
//
//   CommandCall call{.name = "config_list", .args = nlohmann::json::object(),
//                    .respond = Responder([](CommandReply reply) { ... }),
//                    .window_label = "main"};
//
// The reply carries JSON text: on success the answer (compact; "null" for no value), on
// rejection the error text as a JSON string. A Responder settles once; later settles are
// dropped, so a call can never be answered twice.
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace veltrun {

// The IPC call carried raw bytes instead of a JSON argument object.
struct BytesPayload {
  std::string bytes;
};

using CommandArgs = std::variant<nlohmann::json, BytesPayload>;

struct CommandReply {
  bool ok = false;
  std::string json;  // the answer, or the rejection's error text as a JSON string
};

class Responder {
 public:
  using Sink = std::function<void(CommandReply)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Settles the call successfully with this compact JSON text.
  void resolve(std::string answer_json);
  // Settles the call as a rejection whose value is `error_text` as a JSON string.
  void reject(std::string_view error_text);

  bool settled() const { return settled_; }

 private:
  void settle(CommandReply reply);

  Sink sink_;
  bool settled_ = false;
};

struct CommandCall {
  std::string name;
  CommandArgs args = nlohmann::json::object();
  Responder respond;
  std::string window_label;
};

// The shell's own rejection of a name that no command has.
std::string command_not_found_text(std::string_view name);

}  // namespace veltrun
