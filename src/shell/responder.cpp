#include "shell/responder.hpp"

#include <utility>

namespace veltrun::shell {
namespace {

std::string unanswered_text(std::string_view command) {
  return "Command " + std::string(command) + " ended without an answer";
}

}  // namespace

Responder::Responder(Sink sink, std::string command)
    : sink_(std::move(sink)), command_(std::move(command)) {}

Responder::Responder(Responder&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)), command_(std::move(other.command_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) {
      reject(unanswered_text(command_));
    }
    sink_ = std::exchange(other.sink_, nullptr);
    command_ = std::move(other.command_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) {
    reject(unanswered_text(command_));
  }
}

void Responder::resolve_json(std::string json_value) { settle({true, std::move(json_value)}); }

void Responder::resolve(const nlohmann::json& value) { settle({true, to_page_json(value)}); }

void Responder::reject(std::string_view error_text) {
  settle({false, to_page_json(nlohmann::json(std::string(error_text)))});
}

void Responder::reject_value(const nlohmann::json& error) { settle({false, to_page_json(error)}); }

void Responder::settle(CallOutcome outcome) {
  if (!sink_) {
    return;
  }
  Sink sink = std::exchange(sink_, nullptr);
  try {
    sink(std::move(outcome));
  } catch (...) {
    // The sink only queues the answer; a failure there (out of memory) leaves the call
    // unanswered rather than unwinding into a worker that does not expect it.
  }
}

std::string to_page_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veltrun::shell
